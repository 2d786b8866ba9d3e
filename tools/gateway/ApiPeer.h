#pragma once

#include "Peer.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class QWebSocket;

namespace gateway {

class ApiGateway;
class ChatServer;

// One API client: its JSON requests become the chat server's actions, and the lines the chat
// server sends it become the API's events and answers. Ids are this connection's own: each name
// it hears of gets one, for the whole connection.
class ApiPeer : public QObject, public Peer {
    Q_OBJECT
public:
    // The longest message text taken, as the line side takes no longer line.
    static constexpr std::size_t MaxText = 255;

    ApiPeer(QWebSocket* socket, ApiGateway& gateway, ChatServer& server);
    ~ApiPeer() override;

    void send(std::string_view bytes) override;
    void close() override;
    // Forgets the socket at once: the whole gateway goes away.
    void detach();
    void drop();

private:
    enum class State { New, Authenticated, InChat, Closing };

    void received(const QString& message);
    void request(const QString& command, const QJsonValue& requestId, const QJsonObject& payload);
    void chatRequest(const QString& command, const QJsonValue& requestId, const QJsonObject& payload);
    void answer(const QString& command, const QJsonValue& requestId, int area, int code);
    void relay(std::string_view line);
    void post(const QByteArray& json);
    bool withinRate();
    std::int64_t idOf(std::string_view name);
    void finish();

    QWebSocket* m_socket;
    ApiGateway& m_gateway;
    ChatServer& m_server;
    State m_state = State::New;
    std::string m_name;            // as the key names it
    std::string m_partial;         // bytes of a line not yet ended
    std::map<std::string, std::int64_t> m_ids;   // key: lower-case name
    std::map<std::int64_t, std::string> m_names;
    std::int64_t m_nextId = 1;
    std::set<std::int64_t> m_present;            // announced in the current channel
    // At the login the chat server names the bot, then the channel, then lists the bot with its
    // flags; the API announces the bot with its flags first. The lines in between wait.
    std::string m_selfName;
    bool m_holding = false;
    std::vector<std::string> m_held;
    bool m_capturing = false;      // an action of this client's runs: its errors are its answer's
    bool m_refused = false;
    std::deque<std::int64_t> m_recent;           // when the chat requests in the rate window came
    bool m_closed = false;
    bool m_removed = false;
};

} // namespace gateway
