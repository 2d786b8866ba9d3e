#pragma once
// One message of the chat API (JSON text over the WebSocket) as a small value. Pure: text in,
// value or problem out. The gateway's own examples disagree with its traffic, so a command is
// compared without blanks and a request id is read under either spelling.

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What a message from the gateway did wrong. Each is reported and changes nothing else.
enum class TApiProblem : std::uint8_t {
  None,
  NotJson,            // not a JSON object
  NoCommand,          // no "command", or one that is not a text
  WrongType,          // a field missing or of the wrong type (an id that is no number ...)
  UnknownCommand,     // a command the link does not know
  UnknownType,        // a message event of a type the link does not know
  UnmatchedResponse,  // a response to a request this connection never made (or already answered)
  IdReused,           // a user id already listed under another name
  NameReused,         // a name already listed under another user id
  TooManyUsers,       // one user more than MaxApiUsers in the channel
};

// "not a JSON object", ... for the log.
const char* ApiProblemText(TApiProblem Problem);

// A response's status. Area 0 is success; area 6 means "try again later".
struct TApiStatus {
  int Area = 0;
  int Code = 0;
  bool Ok() const { return Area == 0 && Code == 0; }
  bool RateLimited() const { return Area == 6 && Code == 8; }
  bool TimedOut() const { return Area == 6 && Code == 5; }
  bool NotConnected() const { return Area == 8 && Code == 1; }
  bool BadRequest() const { return Area == 8 && Code == 2; }
  bool TryLater() const { return Area == 6; }
  friend bool operator==(const TApiStatus&, const TApiStatus&) = default;
};

// "6/8 (hit rate limit)", "0/0 (success)", "8/7".
std::string ApiStatusText(TApiStatus Status);

// The commands the link knows, both ways. Names are kept without the "Botapi...." prefix in
// the enumeration and with it in ApiCommandName.
enum class TApiCommand : std::uint8_t {
  Unknown,
  // Sent by the link.
  AuthenticateRequest,
  ConnectRequest,
  DisconnectRequest,
  SendMessageRequest,
  SendEmoteRequest,
  SendWhisperRequest,
  BanUserRequest,
  KickUserRequest,
  UnbanUserRequest,
  SendSetModeratorRequest,
  // Their answers.
  AuthenticateResponse,
  ConnectResponse,
  DisconnectResponse,
  SendMessageResponse,
  SendEmoteResponse,
  SendWhisperResponse,
  BanUserResponse,
  KickUserResponse,
  UnbanUserResponse,
  SendSetModeratorResponse,
  // Events from the gateway.
  ConnectEventRequest,
  DisconnectEventRequest,
  UserUpdateEventRequest,
  UserLeaveEventRequest,
  MessageEventRequest,
};

// "Botapichat.SendMessageRequest", ...; empty for Unknown.
std::string_view ApiCommandName(TApiCommand Command);
// The command a name (already without blanks) stands for; Unknown for any other.
TApiCommand ApiCommandOf(std::string_view Name);
// The response that answers a request; Unknown for a command that is not a request of ours.
TApiCommand ApiResponseOf(TApiCommand Request);
bool IsApiResponse(TApiCommand Command);

struct TApiMessage {
  std::string Command;  // a command the link does not know, as sent without its blanks; empty
                        // for a known one (ApiCommandName(Kind) names it)
  TApiCommand Kind = TApiCommand::Unknown;
  std::optional<std::int64_t> RequestId;  // answers only
  std::optional<TApiStatus> Status;       // answers only
  QJsonObject Payload;  // empty when the message has none
};

struct TApiParsed {
  TApiProblem Problem = TApiProblem::None;
  TApiMessage Message;  // valid only without a problem
};

// Reads one message. The command's blanks are dropped; a command the link does not know is
// still returned (Kind Unknown, no problem): what to do with it is the session's. A field of the
// wrong type (an answer's request id or status, the payload) is WrongType; only answers have
// their request id and status read.
TApiParsed ParseApiMessage(const QByteArray& Json);

// A text as UTF-8 bytes, straight into the string (the receive path makes many of these).
std::string ApiUtf8(const QString& Text);

// A JSON value as an id: an integer number, or a text of decimal digits (the gateway's document
// quotes ids, its traffic does not). Nothing for anything else.
std::optional<std::int64_t> ApiIdOf(const QJsonValue& Value);
std::optional<std::int64_t> ApiIdOf(QJsonValueConstRef Value);
