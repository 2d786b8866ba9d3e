#pragma once
// Where the chat API may be reached. Pure: a URL in, a reason out.

#include <QUrl>

#include <string>
#include <string_view>

// The official gateway's endpoint.
inline constexpr const char* OfficialApiUrl = "wss://connect-bot.classic.blizzard.com/v1/rpc/chat";

// The server text is a WebSocket URL (ws:// or wss://, any case), not a gateway's host.
bool IsApiUrl(std::string_view Server);

// Empty when the link may open Url; otherwise why it may not. wss:// may go anywhere (its
// certificate is checked); ws:// only to a loopback address written as one (127.0.0.0/8, ::1),
// since the API key would cross the network in the clear, and a name such as "localhost" is
// whatever the machine's resolver makes of it.
std::string CheckApiUrl(const QUrl& Url);
