#pragma once
// What the person and the guard type, as the chat API's requests. Pure: a chat line and the
// connection's user list in, a request or a refusal out; and the request's JSON text.

#include "ApiSession.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct TApiRequest {
  TApiCommand Command = TApiCommand::Unknown;
  std::string Message;   // SendMessage, SendEmote, SendWhisper; UTF-8 or Windows-1252 bytes
  std::int64_t UserId = 0;  // SendWhisper, BanUser, KickUser, SendSetModerator
  bool IdAsText = false;    // the gateway quoted that user's id
  std::string ToonName;  // UnbanUser
  std::string Target;    // the name the line gave, for the answer (whisper sent to ...)
  static TApiRequest Of(TApiCommand Command, std::string Message = {}) {
    TApiRequest r;
    r.Command = Command;
    r.Message = std::move(Message);
    return r;
  }
  friend bool operator==(const TApiRequest&, const TApiRequest&) = default;
};

// A line the API cannot carry, and what to tell the person.
struct TApiRefusal {
  std::string Reason;
  friend bool operator==(const TApiRefusal&, const TApiRefusal&) = default;
};

struct TApiLineRequest {
  std::optional<TApiRequest> Request;
  TApiRefusal Refusal;  // when there is no request
};

// Plain text: a message. "/me", "/emote": an emote. "/w", "/whisper", "/m", "/msg" NAME TEXT:
// a whisper to that user's id. "/ban", "/kick" NAME: by id. "/unban" NAME: by name.
// "/designate" NAME: make that user the channel's moderator. A name not listed in the channel,
// and every other slash command, is refused. Command words ignore case.
TApiLineRequest ApiRequestForLine(const TApiSession& Session, std::string_view Line);

// The request's JSON text under a new request id, remembered in Session until its answer
// comes. Line is the chat line it came from (empty for the link's own); ApiKey is used by
// AuthenticateRequest only and kept nowhere else. Text bytes become characters as the screen
// reads them: UTF-8 when they are valid UTF-8, else Windows-1252.
QByteArray EncodeApiRequest(TApiSession& Session, const TApiRequest& Request, std::string Line,
                            std::string_view ApiKey = {}, std::int64_t* RequestId = nullptr);
