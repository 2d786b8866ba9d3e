/*
 * Turns a typed chat line into a request or a refusal, and a request into the JSON text for the
 * gateway. ApiRequestForLine only reads the session, to find a listed user's id, while
 * EncodeApiRequest changes it by taking a request id and recording the pending request. Encode a
 * request only when it is about to be sent, since each call uses up an id and leaves an entry
 * waiting for an answer.
 */
#include "ApiRequest.h"

#include "CodePage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <utility>

namespace {

// Cuts at the first blank and drops only that one: "Bob  hi" gives "Bob" and " hi". A leading
// blank gives an empty word, so blanks are skipped first where a name is expected. The views point
// into Text.
std::pair<std::string_view, std::string_view> SplitWord(std::string_view Text) {
  const auto blank = Text.find(' ');
  if (blank == std::string_view::npos) return {Text, {}};
  return {Text.substr(0, blank), Text.substr(blank + 1)};
}

std::string_view SkipBlanks(std::string_view Text) {
  const auto first = Text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view() : Text.substr(first);
}

TApiLineRequest Refuse(std::string Reason) { return TApiLineRequest{std::nullopt, TApiRefusal{std::move(Reason)}}; }

TApiLineRequest Make(TApiRequest Request) { return TApiLineRequest{std::move(Request), {}}; }

constexpr const char* WhatItDoes =
    "the chat API only talks, emotes, whispers, bans, kicks and unbans users and designates a moderator";

// A request to a user listed in the channel, by id.
TApiLineRequest ToUser(const TApiSession& S, TApiCommand Command, std::string_view Word, std::string_view Args,
                       std::string_view Text = {}) {
  // Only the first word is the name; anything after it, as in "/ban Bob spam", is dropped.
  const std::string_view name = SplitWord(SkipBlanks(Args)).first;
  if (name.empty()) return Refuse("/" + std::string(Word) + " needs the name of a user in the channel");
  const auto id = ApiUserIdOf(S, name);
  if (!id)
    return Refuse(std::string(name) +
                  " is not in the channel: the chat API whispers, bans, kicks and designates only users in it");
  // at() relies on Ids and Users changing together: an id found by name must be listed, or this
  // throws.
  const TApiUser& user = S.Users.at(*id);
  TApiRequest request = TApiRequest::Of(Command, std::string(Text));
  request.UserId = *id;
  request.IdAsText = user.IdAsText;
  request.Target = user.Name;
  return Make(std::move(request));
}

QString Characters(std::string_view Bytes) { return FromBytes(Bytes); }

}  // namespace

TApiLineRequest ApiRequestForLine(const TApiSession& Session, std::string_view Line) {
  using C = TApiCommand;
  // The empty test comes first because front() on an empty view is undefined.
  if (Line.empty() || Line.front() != '/') return Make(TApiRequest::Of(C::SendMessageRequest, std::string(Line)));
  const auto [word, args] = SplitWord(Line.substr(1));
  const std::string command = ApiNameKey(word);
  if (command == "me" || command == "emote") return Make(TApiRequest::Of(C::SendEmoteRequest, std::string(args)));
  if (command == "w" || command == "whisper" || command == "m" || command == "msg") {
    const auto [name, text] = SplitWord(SkipBlanks(args));
    // A line without any name passes this test on purpose, so that ToUser refuses it for the
    // missing name.
    if (!name.empty() && text.empty()) return Refuse("/" + std::string(word) + " " + std::string(name) + " has nothing to whisper");
    return ToUser(Session, C::SendWhisperRequest, word, name, text);
  }
  if (command == "ban") return ToUser(Session, C::BanUserRequest, word, args);
  if (command == "kick") return ToUser(Session, C::KickUserRequest, word, args);
  if (command == "designate") return ToUser(Session, C::SendSetModeratorRequest, word, args);
  if (command == "unban") {
    // No lookup in the channel list here: the request carries the name itself, so the user need
    // not be present.
    const std::string_view name = SplitWord(SkipBlanks(args)).first;
    if (name.empty()) return Refuse("/" + std::string(word) + " needs a name");
    TApiRequest request = TApiRequest::Of(C::UnbanUserRequest);
    request.ToonName = request.Target = std::string(name);
    return Make(std::move(request));
  }
  return Refuse("/" + std::string(word) + " cannot be sent: " + WhatItDoes);
}

QByteArray EncodeApiRequest(TApiSession& Session, const TApiRequest& Request, std::string Line,
                            std::string_view ApiKey, std::int64_t* RequestId) {
  using C = TApiCommand;
  QJsonObject payload;
  // Sends the id in the form the gateway used for that user: "42" when IdAsText is set, else the
  // number 42.
  const auto userId = [&] {
    payload.insert(QLatin1StringView("user_id"), Request.IdAsText ? QJsonValue(QString::number(Request.UserId))
                                                                  : QJsonValue(static_cast<qint64>(Request.UserId)));
  };
  switch (Request.Command) {
    case C::AuthenticateRequest:
      payload.insert(QLatin1StringView("api_key"), QString::fromUtf8(ApiKey.data(), static_cast<qsizetype>(ApiKey.size())));
      break;
    case C::SendMessageRequest:
    case C::SendEmoteRequest:
      payload.insert(QLatin1StringView("message"), Characters(Request.Message));
      break;
    case C::SendWhisperRequest:
      payload.insert(QLatin1StringView("message"), Characters(Request.Message));
      userId();
      break;
    case C::BanUserRequest:
    case C::KickUserRequest:
    case C::SendSetModeratorRequest:
      userId();
      break;
    case C::UnbanUserRequest:
      payload.insert(QLatin1StringView("toon_name"), Characters(Request.ToonName));
      break;
    // Commands without fields, such as ConnectRequest, still send "payload" as an empty object.
    default:
      break;
  }
  // The id comes from the session, so the request is recorded before the message is built. Only a
  // whisper keeps its text, which its successful answer needs for the WhisperSent event.
  const std::int64_t id = NoteApiRequest(
      Session, TApiPending{Request.Command, std::move(Line), Request.UserId, Request.Target,
                           Request.Command == C::SendWhisperRequest ? Request.Message : std::string()});
  if (RequestId != nullptr) *RequestId = id;
  const std::string_view name = ApiCommandName(Request.Command);
  QJsonObject message;
  message.insert(QLatin1StringView("command"), QLatin1StringView(name.data(), static_cast<qsizetype>(name.size())));
  message.insert(QLatin1StringView("request_id"), static_cast<qint64>(id));
  message.insert(QLatin1StringView("payload"), payload);
  return QJsonDocument(message).toJson(QJsonDocument::Compact);
}
