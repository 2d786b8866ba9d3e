/*
 * Turns the API's flag names into the table's bits, and bits back into names or into four hex
 * digits. ApiFlagsOf accepts several JSON shapes and ORs together the bits of the names it finds.
 * A name the table lacks adds nothing, while a shape it cannot read gives nullopt, so a caller can
 * tell "no flags" from "not flags".
 */
#include "ApiFlags.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

bool SameAscii(QStringView A, std::string_view B) {
  if (static_cast<std::size_t>(A.size()) != B.size()) return false;
  for (qsizetype i = 0; i < A.size(); ++i) {
    const char16_t a = A[i].unicode();
    const char b = B[static_cast<std::size_t>(i)];
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    // The byte goes through unsigned char first: where char is signed, a byte above 0x7F would
    // otherwise widen to 0xFFxx.
    if (lower(a) != lower(static_cast<char16_t>(static_cast<unsigned char>(b)))) return false;
  }
  return true;
}

unsigned BitOf(QStringView Name) {
  for (const auto& flag : ApiFlagTable)
    if (SameAscii(Name, flag.Name)) return flag.Bit;
  return 0;
}

// A pair's or an object member's value: set unless it says no.
bool Set(const QJsonValue& Value) {
  if (Value.isBool()) return Value.toBool();
  if (Value.isDouble()) return Value.toDouble() != 0;
  if (Value.isString()) {
    const QString text = Value.toString();
    return text.compare(u"false", Qt::CaseInsensitive) != 0 && text != u"0";
  }
  return true;  // absent or null: the pair names the flag
}

}  // namespace

unsigned ApiFlagBit(std::string_view Name) {
  for (const auto& flag : ApiFlagTable) {
    if (flag.Name.size() != Name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; same && i < Name.size(); ++i) {
      const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
      same = lower(flag.Name[i]) == lower(Name[i]);
    }
    if (same) return flag.Bit;
  }
  return 0;
}

std::string ApiFlagNames(unsigned Bits, std::string_view Separator) {
  std::string out;
  unsigned named = 0;
  for (const auto& flag : ApiFlagTable) {
    // The first name in the table stands for a shared bit: 0x22 gives Moderator and MuteGlobal,
    // and MuteWhisper is passed over because 0x20 is already named.
    if ((Bits & flag.Bit) == 0 || (named & flag.Bit) != 0) continue;
    named |= flag.Bit;
    if (!out.empty()) out += Separator;
    out += flag.Name;
  }
  return out;
}

std::string ApiFlagsWord(unsigned Bits) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string word(4, '0');
  // Fills from the right, one hex digit per four bits. Bits above the lowest sixteen are dropped:
  // 0x12345 gives "2345".
  for (int i = 3; i >= 0; --i, Bits >>= 4) word[static_cast<std::size_t>(i)] = Digits[Bits & 0xFu];
  return word;
}

std::optional<unsigned> ApiFlagsOf(const QJsonValue& Value) {
  unsigned bits = 0;
  if (Value.isArray()) {
    for (const QJsonValue item : Value.toArray()) {
      if (item.isString()) {
        bits |= BitOf(item.toString());
      } else if (item.isObject()) {
        const QJsonObject pair = item.toObject();
        const QJsonValue key = pair.value(QLatin1StringView("key"));
        // One malformed item rejects the whole list, including the bits already gathered; an empty
        // list is valid and gives 0.
        if (!key.isString()) return std::nullopt;
        if (Set(pair.value(QLatin1StringView("value")))) bits |= BitOf(key.toString());
      } else {
        return std::nullopt;
      }
    }
    return bits;
  }
  if (Value.isObject()) {
    const QJsonObject object = Value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it)
      if (Set(it.value())) bits |= BitOf(it.key());
    return bits;
  }
  if (Value.isString()) {
    // The words below are views into this string, so it must outlive both loops.
    const QString text = Value.toString();
    for (const QStringView word : QStringView(text).split(u' ', Qt::SkipEmptyParts))
      for (const QStringView name : word.split(u',', Qt::SkipEmptyParts)) bits |= BitOf(name.trimmed());
    return bits;
  }
  return std::nullopt;
}
