#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <cstdint>
#include <string_view>

namespace gateway::apiwire {

// The two forms the chat API's updates are met in. Document: as the API's public document writes
// them (ids quoted, the name on every update, "flags" and "attributes" objects, "request_id").
// Wire: as the traffic has them (ids as numbers, no name on an update of a user already
// announced, "flag" a list of names, "attribute" a list of {key, value}, "requestId").
enum class Form { Wire, Document };

// The API's names for the line protocol's flag bits: 0x01 Admin, 0x02 and 0x08 Moderator,
// 0x04 Speaker, 0x20 MuteGlobal.
QJsonValue flags(Form form, unsigned bits);

// Gateway bytes as JSON text: UTF-8 where they are valid UTF-8, else one character a byte.
QString text(std::string_view bytes);

// The answer to a request: its command with "Response" for "Request", its id as it came.
QByteArray response(Form form, const QString& requestCommand, const QJsonValue& requestId, int area, int code);

// Events. `name` empty: an update without a name (the wire form's, for a user announced).
QByteArray userUpdate(Form form, std::int64_t id, std::string_view name, unsigned bits);
QByteArray channel(std::string_view name);
QByteArray userLeave(Form form, std::int64_t id);
// `type`: Channel, Whisper, Emote, ServerInfo or ServerError; id 0: no user (the server's).
QByteArray message(Form form, std::int64_t id, std::string_view text, const char* type);

} // namespace gateway::apiwire
