/*
 * Translates between command enumerators and their names on the wire, and parses one JSON message
 * into a TApiParsed. ParseApiMessage finds the command first, because the kind decides whether an
 * id and a status are read, and then takes the payload. A wrong field sets Problem but does not
 * stop the parsing, so a message can come back partly filled. ApiIdOf and ApiUtf8 do the
 * conversions along the way, and no state is kept between calls.
 */
#include "ApiMessage.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QStringEncoder>

#include <algorithm>

#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace {

using C = TApiCommand;

// Lookups in both directions read this one table. The count has to follow the entries: too small
// does not compile, and too large leaves an entry with an empty name at the end.
constexpr std::array<std::pair<C, std::string_view>, 25> CommandNames{{
    {C::AuthenticateRequest, "Botapiauth.AuthenticateRequest"},
    {C::ConnectRequest, "Botapichat.ConnectRequest"},
    {C::DisconnectRequest, "Botapichat.DisconnectRequest"},
    {C::SendMessageRequest, "Botapichat.SendMessageRequest"},
    {C::SendEmoteRequest, "Botapichat.SendEmoteRequest"},
    {C::SendWhisperRequest, "Botapichat.SendWhisperRequest"},
    {C::BanUserRequest, "Botapichat.BanUserRequest"},
    {C::KickUserRequest, "Botapichat.KickUserRequest"},
    {C::UnbanUserRequest, "Botapichat.UnbanUserRequest"},
    {C::SendSetModeratorRequest, "Botapichat.SendSetModeratorRequest"},
    {C::AuthenticateResponse, "Botapiauth.AuthenticateResponse"},
    {C::ConnectResponse, "Botapichat.ConnectResponse"},
    {C::DisconnectResponse, "Botapichat.DisconnectResponse"},
    {C::SendMessageResponse, "Botapichat.SendMessageResponse"},
    {C::SendEmoteResponse, "Botapichat.SendEmoteResponse"},
    {C::SendWhisperResponse, "Botapichat.SendWhisperResponse"},
    {C::BanUserResponse, "Botapichat.BanUserResponse"},
    {C::KickUserResponse, "Botapichat.KickUserResponse"},
    {C::UnbanUserResponse, "Botapichat.UnbanUserResponse"},
    {C::SendSetModeratorResponse, "Botapichat.SendSetModeratorResponse"},
    {C::ConnectEventRequest, "Botapichat.ConnectEventRequest"},
    {C::DisconnectEventRequest, "Botapichat.DisconnectEventRequest"},
    {C::UserUpdateEventRequest, "Botapichat.UserUpdateEventRequest"},
    {C::UserLeaveEventRequest, "Botapichat.UserLeaveEventRequest"},
    {C::MessageEventRequest, "Botapichat.MessageEventRequest"},
}};

// A request's answer is the enumerator ten places on (the order above).
constexpr int ResponseOffset = static_cast<int>(C::AuthenticateResponse) - static_cast<int>(C::AuthenticateRequest);

bool IsBlank(QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Compares exactly, including case; KindOf is what forgives blanks.
TApiCommand KnownAs(QStringView Name) {
  // From the end: the events, which are most of what comes, are listed last.
  for (auto it = CommandNames.rbegin(); it != CommandNames.rend(); ++it)
    if (Name == QLatin1StringView(it->second.data(), static_cast<qsizetype>(it->second.size()))) return it->first;
  return C::Unknown;
}

// The command a text names, its blanks left out; Unknown (with the text kept) for any other.
TApiCommand KindOf(const QString& Text, std::string& Unknown) {
  // The name is tried as it came first, so the usual message needs no copy. Only a miss pays for
  // the stripping, after which "Botapichat. MessageEventRequest" is found too. Unknown is written
  // only when both tries fail.
  TApiCommand kind = KnownAs(Text);
  if (kind != C::Unknown) return kind;
  QString stripped = Text;
  stripped.removeIf(IsBlank);
  kind = KnownAs(stripped);
  if (kind == C::Unknown) Unknown = ApiUtf8(stripped);
  return kind;
}

// A number outside int is rejected rather than cut down: with a 32-bit int, 4294967296 would
// become 0 and so look like a valid area or code.
std::optional<int> IntOf(const QJsonValue& Value) {
  const auto id = ApiIdOf(Value);
  if (!id || *id < std::numeric_limits<int>::min() || *id > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(*id);
}

}  // namespace

const char* ApiProblemText(TApiProblem Problem) {
  switch (Problem) {
    case TApiProblem::None: return "no problem";
    case TApiProblem::NotJson: return "a message that is not a JSON object";
    case TApiProblem::NoCommand: return "a message without a command";
    case TApiProblem::WrongType: return "a message with a field missing or of the wrong type";
    case TApiProblem::UnknownCommand: return "a message with an unknown command";
    case TApiProblem::UnknownType: return "a message event of an unknown type";
    case TApiProblem::UnmatchedResponse: return "a response to a request that was never made";
    case TApiProblem::IdReused: return "a user id already given to another name";
    case TApiProblem::NameReused: return "a name already given to another user id";
    case TApiProblem::TooManyUsers: return "more users than a channel can list";
  }
  return "a problem";
}

// The two numbers always come first, so a status that none of the phrases fits can still be read.
// The first test that holds chooses the phrase.
std::string ApiStatusText(TApiStatus Status) {
  std::string text = std::to_string(Status.Area) + "/" + std::to_string(Status.Code);
  if (Status.Ok()) return text + " (success)";
  if (Status.NotConnected()) return text + " (not connected to chat)";
  if (Status.BadRequest()) return text + " (bad request)";
  if (Status.TimedOut()) return text + " (request timed out)";
  if (Status.RateLimited()) return text + " (hit rate limit)";
  return text;
}

std::string_view ApiCommandName(TApiCommand Command) {
  for (const auto& [kind, name] : CommandNames)
    if (kind == Command) return name;
  return {};
}

TApiCommand ApiCommandOf(std::string_view Name) {
  for (const auto& [kind, name] : CommandNames)
    if (name == Name) return kind;
  return C::Unknown;
}

// Works by arithmetic on the enumerators, so every response must stand as far from its request as
// AuthenticateResponse does from AuthenticateRequest. A request added without its response in the
// matching place would shift the pairs after it. The range check keeps responses, events and
// Unknown from being cast to an unrelated command.
TApiCommand ApiResponseOf(TApiCommand Request) {
  if (Request < C::AuthenticateRequest || Request > C::SendSetModeratorRequest) return C::Unknown;
  return static_cast<C>(static_cast<int>(Request) + ResponseOffset);
}

bool IsApiResponse(TApiCommand Command) {
  // Relies on the responses being contiguous in the enumeration.
  return Command >= C::AuthenticateResponse && Command <= C::SendSetModeratorResponse;
}

std::string ApiUtf8(const QString& Text) {
  // Most of what the gateway says is ASCII: one byte a character.
  const auto* const chars = reinterpret_cast<const char16_t*>(Text.constData());
  const auto size = static_cast<std::size_t>(Text.size());
  // ASCII is the same in UTF-8, so each unit can be narrowed without an encoder. An empty text
  // takes this path too.
  if (std::all_of(chars, chars + size, [](char16_t c) { return c < 0x80; })) {
    std::string out(size, '\0');
    std::transform(chars, chars + size, out.begin(), [](char16_t c) { return static_cast<char>(c); });
    return out;
  }
  QStringEncoder utf8(QStringEncoder::Utf8);
  // requiredSpace gives an upper bound, not the exact length, so the string is cut afterwards to
  // what the encoder wrote.
  std::string out(static_cast<std::size_t>(utf8.requiredSpace(Text.size())), '\0');
  char* const end = utf8.appendToBuffer(out.data(), Text);
  out.resize(static_cast<std::size_t>(end - out.data()));
  return out;
}

// One body serves both a QJsonValue and the reference an iterator yields, so a caller holding the
// latter need not copy the value.
template <class V>
std::optional<std::int64_t> IdOfValue(const V& Value) {
  if (Value.isDouble()) {
    const double d = Value.toDouble();
    // Beyond 2^53 a JSON number no longer names one integer.
    constexpr double Exact = 9007199254740992.0;
    // These tests must precede the cast, which is undefined for a double that does not fit. 3.5 is
    // refused, -1 is accepted, and both bounds are included.
    if (!std::isfinite(d) || d != std::floor(d) || d < -Exact || d > Exact) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  if (Value.isString()) {
    const QString text = Value.toString();
    // Eighteen digits reach at most 999999999999999999, below the 64-bit limit of about 9.2e18, so
    // the sum below cannot overflow. Text takes digits only: "-5" is refused although the number
    // -5 is accepted, and "007" gives 7.
    if (text.isEmpty() || text.size() > 18) return std::nullopt;
    std::int64_t id = 0;
    for (const QChar c : text) {
      if (c < u'0' || c > u'9') return std::nullopt;
      id = id * 10 + (c.unicode() - u'0');
    }
    return id;
  }
  return std::nullopt;
}

std::optional<std::int64_t> ApiIdOf(const QJsonValue& Value) { return IdOfValue(Value); }
std::optional<std::int64_t> ApiIdOf(QJsonValueConstRef Value) { return IdOfValue(Value); }

TApiParsed ParseApiMessage(const QByteArray& Json) {
  TApiParsed out;
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(Json, &error);
  // Valid JSON whose top level is an array also ends here, since the fields are looked up by name.
  if (error.error != QJsonParseError::NoError || !doc.isObject()) {
    out.Problem = TApiProblem::NotJson;
    return out;
  }
  const QJsonObject object = doc.object();
  // Found in place: the receive path takes no copy of a value it only reads.
  const auto command = object.constFind(QLatin1StringView("command"));
  // toString gives an empty string for a value that is not a string, so a numeric command is
  // reported as NoCommand, just like a missing one.
  const QString name = command == object.constEnd() ? QString() : command->toString();
  if (name.isEmpty()) {
    out.Problem = TApiProblem::NoCommand;
    return out;
  }
  TApiMessage& m = out.Message;
  m.Kind = KindOf(name, m.Command);

  // Only an answer's id and status mean anything: events and unknown commands are not asked
  // for theirs.
  if (IsApiResponse(m.Kind)) {
    QJsonValue id = object.value(QLatin1StringView("request_id"));
    // The second spelling is tried only when the first is absent; a null request_id counts as
    // present and leaves the id empty without a problem.
    if (id.isUndefined()) id = object.value(QLatin1StringView("requestId"));
    if (!id.isUndefined() && !id.isNull()) {
      m.RequestId = ApiIdOf(id);
      // The rest is still read, so the kind, status and payload can be filled beside WrongType.
      if (!m.RequestId) out.Problem = TApiProblem::WrongType;
    }
    const QJsonValue status = object.value(QLatin1StringView("status"));
    if (status.isObject()) {
      const QJsonObject s = status.toObject();
      const QJsonValue area = s.value(QLatin1StringView("area")), code = s.value(QLatin1StringView("code"));
      // A missing half counts as 0, so {"code": 8} is area 0, code 8. A half that is present but
      // null or not a whole number makes the status WrongType, and m.Status keeps its default.
      const auto a = area.isUndefined() ? std::optional<int>(0) : IntOf(area);
      const auto c = code.isUndefined() ? std::optional<int>(0) : IntOf(code);
      if (a && c)
        m.Status = TApiStatus{*a, *c};
      else
        out.Problem = TApiProblem::WrongType;
    } else if (!status.isUndefined() && !status.isNull()) {
      out.Problem = TApiProblem::WrongType;
    }
  }

  // Read for every kind, unknown commands included. An absent or null payload leaves m.Payload
  // empty, which is no problem here.
  const auto payload = object.constFind(QLatin1StringView("payload"));
  if (payload != object.constEnd()) {
    if (payload->isObject())
      m.Payload = payload->toObject();
    else if (!payload->isNull())
      out.Problem = TApiProblem::WrongType;
  }
  // An unknown command is not a problem by itself at this stage: Kind is Unknown, Command holds
  // the stripped text, and Problem stays None unless the payload was wrong.
  return out;
}
