#include "Settings.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "BotText.h"
#include "CodePage.h"

namespace {

// The layout of the file. The first kept one set of settings at the top level; the second keeps
// one group per profile. A file of a later layout is not ours to read.
constexpr int OneWindowFormat = 1;
constexpr int ProfilesFormat = 2;

QSettings::Format Format() { return QSettings::IniFormat; }

QString DamagedText(const QString& FileName) {
  return QStringLiteral(
             "The saved settings in %1 cannot be read. Korvane starts with its default settings and leaves the file "
             "as it is until you save your settings again (Options, Save Settings).")
      .arg(FileName);
}

// --- What is kept, by key ---

struct TWordKey {
  const char* OldEdit;  // the field's name in the one-window layout
  const char* Key;
  std::string TCommandWords::*Word;
};
constexpr std::array<TWordKey, 10> WordKeys{{
    {"Edit5", "Say", &TCommandWords::Say},
    {"Edit7", "Demote", &TCommandWords::Demote},
    {"Edit13", "Info", &TCommandWords::Info},
    {"Edit12", "Seen", &TCommandWords::Seen},
    {"Edit4", "AutoBan", &TCommandWords::AutoBan},
    {"Edit11", "LastSeen", &TCommandWords::LastSeen},
    {"Edit8", "Promote", &TCommandWords::Promote},
    {"Edit6", "From", &TCommandWords::From},
    {"Edit10", "Shutdown", &TCommandWords::Shutdown},
    {"Edit9", "System", &TCommandWords::System},
}};

using TTickField = bool& (*)(TProfile&);
struct TTickKey {
  const char* Key;
  TTickField Field;
};
constexpr std::array<TTickKey, 8> TickKeys{{
    {"EnableAntiIdle", [](TProfile& p) -> bool& { return p.AntiIdle; }},
    {"KeepTrackOfIdles", [](TProfile& p) -> bool& { return p.Bot.KeepTrackOfIdles; }},
    {"EnemiesOnly", [](TProfile& p) -> bool& { return p.Bot.EnemiesOnly; }},
    {"AntiFloodProtection", [](TProfile& p) -> bool& { return p.AntiFlood; }},
    {"DisplayUsersJoinLeave", [](TProfile& p) -> bool& { return p.DisplayJoinLeave; }},
    {"LogAccounts", [](TProfile& p) -> bool& { return p.LogAccounts; }},
    {"SquelchSpammers", [](TProfile& p) -> bool& { return p.Bot.SquelchSpammers; }},
    {"RespondToAllies", [](TProfile& p) -> bool& { return p.Bot.RespondToAllies; }},
}};

struct TOptionKey {
  const char* Key;
  bool TWindowOptions::*Field;
};
constexpr std::array<TOptionKey, 6> OptionKeys{{
    {"Options/ReconnectAutomatically", &TWindowOptions::ReconnectAutomatically},
    {"Options/ConnectAtStart", &TWindowOptions::ConnectAtStart},
    {"Options/TimeStamps", &TWindowOptions::TimeStamps},
    {"Options/KeepLogs", &TWindowOptions::KeepLogs},
    {"Options/Notify", &TWindowOptions::Notify},
    {"Options/RememberPassword", &TWindowOptions::RememberPassword},
}};

QString Key(const char* Text) { return QString::fromLatin1(Text); }

// --- Checks ---

bool IsControl(char32_t C) { return C < 0x20 || C == 0x7F; }

bool TextFits(const QString& Text) {
  return std::none_of(Text.cbegin(), Text.cend(), [](QChar c) { return IsControl(c.unicode()); });
}

// What a byte string read from the file must be.
enum class TKind {
  Text,     // no control byte
  Name,     // a name that goes into a command as it is: no byte at or below a blank
  Channel,  // a channel's name: blanks allowed, no control byte
};

bool BytesFit(const std::string& Bytes, TKind Kind) {
  return std::none_of(Bytes.begin(), Bytes.end(), [Kind](char c) {
    const auto b = static_cast<unsigned char>(c);
    return Kind == TKind::Name ? b <= 0x20 || b == 0x7F : IsControl(b);
  });
}

// --- Bytes in the file ---

// A byte string is kept as text when it is UTF-8 (the file's own encoding, so it reads as it
// is), else as Qt's byte-array value: either way it reads back byte for byte.
QVariant BytesValue(const std::string& Bytes) {
  const QByteArray bytes(Bytes.data(), static_cast<qsizetype>(Bytes.size()));
  const QString text = QString::fromUtf8(bytes);
  if (text.toUtf8() == bytes) return text;
  return bytes;
}

// Reads one profile's values, checking each; a value that fails keeps the field as it is (its
// setting at start) and is named in Bad.
class TReader {
 public:
  // OneWindow: the values are the dialogs' texts as the one-window layout kept them.
  TReader(QSettings& File, bool OneWindow) : FFile(File), FOneWindow(OneWindow) {}

  QStringList Bad;

  void Text(const QString& Key, QString& Field) {
    const std::optional<QVariant> value = Value(Key);
    if (!value) return;
    if (value->typeId() != QMetaType::QString || !TextFits(value->toString())) return Refuse(Key);
    Field = value->toString();
  }

  void Bytes(const QString& Key, std::string& Field, TKind Kind) {
    const std::optional<QVariant> value = Value(Key);
    if (!value) return;
    const std::optional<std::string> bytes = BytesOf(*value, Kind);
    if (!bytes || !BytesFit(*bytes, Kind)) return Refuse(Key);
    Field = *bytes;
  }

  // The file holds text; a value written in this run may still be the one set (a number or a
  // switch) until the file is read afresh.
  void Bool(const QString& Key, bool& Field) {
    const std::optional<QVariant> value = Value(Key);
    if (!value) return;
    const QString text = value->typeId() == QMetaType::QString ? value->toString() : QString();
    if (value->typeId() == QMetaType::Bool)
      Field = value->toBool();
    else if (text == QLatin1String("true"))
      Field = true;
    else if (text == QLatin1String("false"))
      Field = false;
    else
      Refuse(Key);
  }

  void Int(const QString& Key, int& Field, int Low, int High) {
    const std::optional<QVariant> value = Value(Key);
    if (!value) return;
    bool ok = false;
    int number = 0;
    if (value->typeId() == QMetaType::QString)
      number = value->toString().toInt(&ok);
    else if (value->typeId() == QMetaType::Int)
      number = value->toInt(&ok);
    if (!ok || number < Low || number > High) return Refuse(Key);
    Field = number;
  }

  // A list of names: an entry that is no name is left out (and named), one already listed is
  // left out quietly.
  void Names(const QString& Key, std::vector<std::string>& Field, TKind Kind) {
    const int size = FFile.beginReadArray(Key);
    std::vector<std::string> names;
    bool refused = false;
    for (int i = 0; i < size; ++i) {
      FFile.setArrayIndex(i);
      const QVariant value = FFile.value(QStringLiteral("Name"));
      const std::optional<std::string> name = value.isValid() ? BytesOf(value, Kind) : std::nullopt;
      if (name && name->empty()) continue;  // an empty entry stands for nobody
      if (!name || !BytesFit(*name, Kind)) {
        refused = true;
        continue;
      }
      if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return SameName(n, *name); }))
        names.push_back(*name);
    }
    FFile.endArray();
    if (refused) Refuse(Key);
    Field = std::move(names);
  }

 private:
  std::optional<QVariant> Value(const QString& Key) const {
    if (!FFile.contains(Key)) return std::nullopt;  // kept since, or never: the setting at start
    return FFile.value(Key);
  }

  std::optional<std::string> BytesOf(const QVariant& Value, TKind Kind) const {
    if (Value.typeId() == QMetaType::QByteArray) {
      const QByteArray bytes = Value.toByteArray();
      return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    if (Value.typeId() != QMetaType::QString) return std::nullopt;
    const QString text = Value.toString();
    if (!FOneWindow) {
      const QByteArray bytes = text.toUtf8();
      return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    // The one-window layout kept what the dialog showed; its names were trimmed when read.
    return ToBytes(Kind == TKind::Text ? text : text.trimmed());
  }

  void Refuse(const QString& Key) {
    const QString where = FFile.group().isEmpty() ? Key : FFile.group() + QLatin1Char('/') + Key;
    if (!Bad.contains(where)) Bad << where;
  }

  QSettings& FFile;
  bool FOneWindow;
};

void ReadBot(TReader& R, TProfile& P, bool OneWindow) {
  const auto config = [OneWindow](const char* OldEdit, const char* NewKey) {
    return OneWindow ? QStringLiteral("Configuration/") + Key(OldEdit) : QStringLiteral("Configuration/") + Key(NewKey);
  };
  R.Bytes(config("Edit1", "AntiIdleText"), P.Bot.AntiIdleText, TKind::Text);
  R.Bytes(config("Edit14", "Owner"), P.Bot.Owner, TKind::Name);
  R.Text(config("Edit3", "AccountField"), P.AccountField);
  R.Text(config("Edit2", "PrivateChannelField"), P.PrivateChannelField);
  R.Text(config("Edit36", "ChannelField"), P.ChannelField);
  for (const TWordKey& w : WordKeys)
    R.Bytes(OneWindow ? QStringLiteral("Configuration/") + Key(w.OldEdit) : QStringLiteral("Words/") + Key(w.Key),
            P.Bot.Words.*w.Word, TKind::Text);
  P.Bot.Responses.resize(TProfile::ResponseRows);
  for (int row = 0; row < TProfile::ResponseRows; ++row) {
    const QString n = QString::number(row + 1);
    R.Bytes(OneWindow ? QStringLiteral("Configuration/Edit%1").arg(16 + row) : QStringLiteral("Responses/KeyWord") + n,
            P.Bot.Responses[row].first, TKind::Text);
    R.Bytes(OneWindow ? QStringLiteral("Configuration/Edit%1").arg(26 + row) : QStringLiteral("Responses/Response") + n,
            P.Bot.Responses[row].second, TKind::Text);
  }
  for (const TTickKey& tick : TickKeys) R.Bool(QStringLiteral("Configuration/") + Key(tick.Key), tick.Field(P));
  R.Int(QStringLiteral("Configuration/AntiIdleInterval"), P.AntiIdleInterval, 0,
        static_cast<int>(TProfile::AntiIdleMinutes.size()) - 1);
  int autoBan = P.Bot.AutoBan ? 1 : 0;
  R.Int(QStringLiteral("Configuration/AutobanStatus"), autoBan, 0, 1);
  P.Bot.AutoBan = autoBan == 1;
  R.Names(QStringLiteral("Allies"), P.Bot.Allies, TKind::Name);
  R.Names(QStringLiteral("Enemies"), P.Bot.Enemies, TKind::Name);
  R.Names(QStringLiteral("PrivateChannels"), P.Bot.PrivateChannels, TKind::Channel);
  for (const TOptionKey& option : OptionKeys) R.Bool(Key(option.Key), P.Options.*option.Field);
}

// One profile, read from where File stands (the top level, or a profile's group).
TProfile ReadProfile(QSettings& File, bool OneWindow, QStringList& Bad) {
  TReader r(File, OneWindow);
  TProfile p;
  const QString setup = OneWindow ? QStringLiteral("Setup/") : QString();
  r.Text(setup + QStringLiteral("Name"), p.LoginName);
  r.Text(setup + QStringLiteral("Server"), p.Server);
  r.Int(setup + QStringLiteral("Port"), p.Port, 1, 9999);
  r.Text(setup + QStringLiteral("HomeChannel"), p.HomeChannel);
  ReadBot(r, p, OneWindow);
  Bad = r.Bad;
  return p;
}

void WriteNames(QSettings& File, const QString& Name, const std::vector<std::string>& Names) {
  File.beginWriteArray(Name, static_cast<int>(Names.size()));
  for (std::size_t i = 0; i < Names.size(); ++i) {
    File.setArrayIndex(static_cast<int>(i));
    File.setValue(QStringLiteral("Name"), BytesValue(Names[i]));
  }
  File.endArray();
}

// One profile, written where File stands (a profile's group). The password never is.
void WriteProfile(QSettings& File, const TProfile& P) {
  File.setValue(QStringLiteral("Name"), P.LoginName);
  File.setValue(QStringLiteral("Server"), P.Server);
  File.setValue(QStringLiteral("Port"), P.Port);
  File.setValue(QStringLiteral("HomeChannel"), P.HomeChannel);
  File.setValue(QStringLiteral("Configuration/AntiIdleText"), BytesValue(P.Bot.AntiIdleText));
  File.setValue(QStringLiteral("Configuration/Owner"), BytesValue(P.Bot.Owner));
  File.setValue(QStringLiteral("Configuration/AccountField"), P.AccountField);
  File.setValue(QStringLiteral("Configuration/PrivateChannelField"), P.PrivateChannelField);
  File.setValue(QStringLiteral("Configuration/ChannelField"), P.ChannelField);
  for (const TWordKey& w : WordKeys) File.setValue(QStringLiteral("Words/") + Key(w.Key), BytesValue(P.Bot.Words.*w.Word));
  for (int row = 0; row < TProfile::ResponseRows; ++row) {
    const bool given = row < static_cast<int>(P.Bot.Responses.size());
    const QString n = QString::number(row + 1);
    File.setValue(QStringLiteral("Responses/KeyWord") + n, BytesValue(given ? P.Bot.Responses[row].first : ""));
    File.setValue(QStringLiteral("Responses/Response") + n, BytesValue(given ? P.Bot.Responses[row].second : ""));
  }
  TProfile copy = P;  // the ticks' fields are reached through a profile that may be written to
  for (const TTickKey& tick : TickKeys) File.setValue(QStringLiteral("Configuration/") + Key(tick.Key), tick.Field(copy));
  File.setValue(QStringLiteral("Configuration/AntiIdleInterval"), P.AntiIdleInterval);
  File.setValue(QStringLiteral("Configuration/AutobanStatus"), P.Bot.AutoBan ? 1 : 0);
  WriteNames(File, QStringLiteral("Allies"), P.Bot.Allies);
  WriteNames(File, QStringLiteral("Enemies"), P.Bot.Enemies);
  WriteNames(File, QStringLiteral("PrivateChannels"), P.Bot.PrivateChannels);
  for (const TOptionKey& option : OptionKeys) File.setValue(Key(option.Key), P.Options.*option.Field);
}

// --- The file as a whole ---

// The layout of a readable file, or 0 when it cannot be read or is of no layout we know.
int Layout(const QSettings& File) {
  if (File.status() != QSettings::NoError) return 0;
  const QString format = File.value(QStringLiteral("Format")).toString();
  if (format == QString::number(OneWindowFormat)) return OneWindowFormat;
  if (format == QString::number(ProfilesFormat)) return ProfilesFormat;
  return 0;
}

bool SameProfileName(const QString& A, const QString& B) { return A.compare(B, Qt::CaseInsensitive) == 0; }

// The profiles' groups, in the order they were first saved.
QStringList ProfileGroups(const QSettings& File) {
  std::vector<std::pair<int, QString>> numbered;
  const QString prefix = QStringLiteral("Profile");
  for (const QString& group : File.childGroups()) {
    if (!group.startsWith(prefix)) continue;
    bool ok = false;
    const int n = group.mid(prefix.size()).toInt(&ok);
    if (ok && n > 0 && group == prefix + QString::number(n)) numbered.emplace_back(n, group);
  }
  std::sort(numbered.begin(), numbered.end());
  QStringList groups;
  for (const auto& [n, group] : numbered) groups << group;
  return groups;
}

QString GroupName(const QSettings& File, const QString& Group) {
  return File.value(Group + QStringLiteral("/Name")).toString();
}

QString FindGroup(const QSettings& File, const QString& Name) {
  for (const QString& group : ProfileGroups(File))
    if (SameProfileName(GroupName(File, group), Name)) return group;
  return {};
}

enum class TOpen { Missing, Damaged, Blocked, OneWindow, Profiles };

TOpen Examine(const QString& FileName) {
  const QFileInfo info(FileName);
  if (!info.exists()) return TOpen::Missing;
  if (!info.isFile()) return TOpen::Blocked;
  if (!info.isReadable()) return TOpen::Damaged;
  const QSettings file(FileName, Format());
  switch (Layout(file)) {
    case OneWindowFormat:
      return TOpen::OneWindow;
    case ProfilesFormat:
      return TOpen::Profiles;
    default:
      return TOpen::Damaged;
  }
}

QString CannotReplace(const QString& FileName) {
  return QStringLiteral("The settings file %1 cannot be replaced.").arg(FileName);
}

bool Written(QSettings& File, const QString& FileName, QString* Error) {
  File.sync();
  if (File.status() == QSettings::NoError) return true;
  if (Error) *Error = QStringLiteral("The settings could not be written to %1.").arg(FileName);
  return false;
}

// Turns a one-window file into the profiles' layout, its settings the first profile unless
// Dropped names them. The file is sound and of the one-window layout.
void Migrate(QSettings& File, const QString& Dropped) {
  QStringList bad;
  const TProfile old = ReadProfile(File, true, bad);
  File.clear();
  File.setValue(QStringLiteral("Format"), ProfilesFormat);
  if (SameProfileName(old.ProfileName(), Dropped)) return;
  File.beginGroup(QStringLiteral("Profile1"));
  WriteProfile(File, old);
  File.endGroup();
}

}  // namespace

QString SettingsFileName() {
  return QSettings(Format(), QSettings::UserScope, QStringLiteral("Korvane"), QStringLiteral("Korvane")).fileName();
}

QStringList SavedProfiles(QString* Error) {
  const QString fileName = SettingsFileName();
  switch (Examine(fileName)) {
    case TOpen::Missing:
      return {};
    case TOpen::Damaged:
    case TOpen::Blocked:
      if (Error) *Error = DamagedText(fileName);
      return {};
    case TOpen::OneWindow: {
      const QSettings file(fileName, Format());
      return {file.value(QStringLiteral("Setup/Name")).toString()};
    }
    case TOpen::Profiles:
      break;
  }
  const QSettings file(fileName, Format());
  QStringList names;
  for (const QString& group : ProfileGroups(file)) names << GroupName(file, group);
  return names;
}

std::optional<TProfile> LoadProfile(const QString& Name, QString* Error) {
  const QString fileName = SettingsFileName();
  const TOpen open = Examine(fileName);
  if (open == TOpen::Damaged || open == TOpen::Blocked) {
    if (Error) *Error = DamagedText(fileName);
    return std::nullopt;
  }
  const auto none = [&]() -> std::optional<TProfile> {
    if (Error) *Error = QStringLiteral("There is no saved profile named %1 in %2.").arg(Name, fileName);
    return std::nullopt;
  };
  if (open == TOpen::Missing) return none();
  QSettings file(fileName, Format());
  QStringList bad;
  TProfile profile;
  if (open == TOpen::OneWindow) {
    if (!SameProfileName(file.value(QStringLiteral("Setup/Name")).toString(), Name)) return none();
    profile = ReadProfile(file, true, bad);
  } else {
    const QString group = FindGroup(file, Name);
    if (group.isEmpty()) return none();
    file.beginGroup(group);
    profile = ReadProfile(file, false, bad);
    file.endGroup();
  }
  if (Error) {
    *Error = bad.isEmpty() ? QString()
                           : QStringLiteral("The saved settings for %1 in %2 hold values Korvane cannot use (%3). "
                                            "Each of them is back at its setting at start.")
                                 .arg(Name, fileName, bad.join(QStringLiteral(", ")));
  }
  return profile;
}

bool SaveProfile(const TProfile& Profile, QString* Error) {
  const QString fileName = SettingsFileName();
  const TOpen open = Examine(fileName);
  // Saving is the person's word to replace a file that cannot be read. Something that is no
  // file is never removed: the person's own things are not ours to delete.
  if (open == TOpen::Blocked || (open == TOpen::Damaged && !QFile::remove(fileName))) {
    if (Error) *Error = CannotReplace(fileName);
    return false;
  }
  QSettings file(fileName, Format());
  if (open == TOpen::OneWindow)
    Migrate(file, Profile.ProfileName());
  else if (open != TOpen::Profiles)
    file.setValue(QStringLiteral("Format"), ProfilesFormat);
  QString group = FindGroup(file, Profile.ProfileName());
  if (group.isEmpty()) {
    const QStringList groups = ProfileGroups(file);
    const int next = groups.isEmpty() ? 1 : groups.back().mid(7).toInt() + 1;
    group = QStringLiteral("Profile%1").arg(next);
  }
  file.remove(group);
  file.beginGroup(group);
  WriteProfile(file, Profile);
  file.endGroup();
  return Written(file, fileName, Error);
}

bool ForgetProfile(const QString& Name, QString* Error) {
  const QString fileName = SettingsFileName();
  const TOpen open = Examine(fileName);
  if (open == TOpen::Missing) return true;
  if (open == TOpen::Damaged || open == TOpen::Blocked) {
    if (Error) *Error = DamagedText(fileName);
    return false;
  }
  QSettings file(fileName, Format());
  if (open == TOpen::OneWindow) {
    if (!SameProfileName(file.value(QStringLiteral("Setup/Name")).toString(), Name)) return true;
    Migrate(file, Name);
  } else {
    const QString group = FindGroup(file, Name);
    if (group.isEmpty()) return true;
    file.remove(group);
  }
  return Written(file, fileName, Error);
}
