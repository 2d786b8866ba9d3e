#include "ApiPeer.h"

#include "Accounts.h"
#include "ApiGateway.h"
#include "ApiWire.h"
#include "ChatServer.h"

#include <QJsonDocument>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <vector>

namespace gateway {

namespace {

// Status areas and codes as the API answers.
constexpr int NotConnectedArea = 8, NotConnectedCode = 1;
constexpr int BadRequestArea = 8, BadRequestCode = 2;
constexpr int RateLimitArea = 6, RateLimitCode = 8;

// The words of a gateway line, up to `count`, and its quoted text (first to last quote).
struct LineParts {
    std::vector<std::string_view> words;
    std::string_view text;
};

LineParts partsOf(std::string_view line, std::size_t count)
{
    LineParts parts;
    std::string_view rest = line;
    while (parts.words.size() < count && !rest.empty() && rest.front() != '"') {
        const auto blank = rest.find(' ');
        parts.words.push_back(rest.substr(0, blank));
        if (blank == std::string_view::npos)
            break;
        rest.remove_prefix(blank + 1);
    }
    const auto first = line.find('"');
    const auto last = line.rfind('"');
    if (first != std::string_view::npos && last > first)
        parts.text = line.substr(first + 1, last - first - 1);
    return parts;
}

unsigned flagBits(std::string_view word)
{
    unsigned bits = 0;
    for (const char c : word) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            return 0;
        bits = bits * 16 + static_cast<unsigned>(digit);
    }
    return bits;
}

// A user id as the API gives it: a number, or a text of digits.
std::int64_t idValue(const QJsonValue& value)
{
    if (value.isDouble()) {
        const double d = value.toDouble();
        return d >= 1 && d < 9.0e15 && d == static_cast<double>(static_cast<std::int64_t>(d)) ? static_cast<std::int64_t>(d) : 0;
    }
    bool ok = false;
    const qlonglong id = value.toString().toLongLong(&ok, 10);
    return ok && id > 0 ? id : 0;
}

// A text the chat server may take: within the line side's length, and no byte that would end
// or cut one of its lines.
bool usableText(const std::string& text)
{
    return text.size() <= ApiPeer::MaxText && text.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

bool usableName(const std::string& name)
{
    return !name.empty() && name.size() <= ApiPeer::MaxText && std::none_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
}

} // namespace

ApiPeer::ApiPeer(QWebSocket* socket, ApiGateway& gateway, ChatServer& server)
    : m_socket(socket), m_gateway(gateway), m_server(server)
{
    m_socket->setParent(this);
    m_socket->setMaxAllowedIncomingMessageSize(64 * 1024);
    m_socket->setMaxAllowedIncomingFrameSize(64 * 1024);
    connect(m_socket, &QWebSocket::textMessageReceived, this, &ApiPeer::received);
    connect(m_socket, &QWebSocket::disconnected, this, &ApiPeer::finish);
}

ApiPeer::~ApiPeer() = default;

void ApiPeer::post(const QByteArray& json)
{
    if (m_closed || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    if (static_cast<std::size_t>(m_socket->bytesToWrite()) + static_cast<std::size_t>(json.size())
        > m_gateway.config().outputLimit) {
        // A reader this far behind is not reading; the chat server may be walking a channel now.
        m_closed = true;
        QMetaObject::invokeMethod(this, &ApiPeer::drop, Qt::QueuedConnection);
        return;
    }
    m_socket->sendTextMessage(QString::fromUtf8(json));
}

void ApiPeer::answer(const QString& command, const QJsonValue& requestId, int area, int code)
{
    post(apiwire::response(m_gateway.config().form, command, requestId, area, code));
}

void ApiPeer::received(const QString& message)
{
    if (m_closed || m_state == State::Closing)
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(message.toUtf8());
    if (!doc.isObject())
        return;   // nothing to answer: it names no request
    const QJsonObject object = doc.object();
    QString command = object.value(QStringLiteral("command")).toString();
    command.remove(u' ');
    if (command.isEmpty())
        return;
    QJsonValue requestId = object.value(QStringLiteral("request_id"));
    if (requestId.isUndefined())
        requestId = object.value(QStringLiteral("requestId"));
    request(command, requestId, object.value(QStringLiteral("payload")).toObject());
}

void ApiPeer::request(const QString& command, const QJsonValue& requestId, const QJsonObject& payload)
{
    if (command == u"Botapiauth.AuthenticateRequest") {
        const std::string name =
            m_state == State::New ? m_gateway.nameForKey(payload.value(QStringLiteral("api_key")).toString().toStdString())
                                  : std::string();
        if (name.empty()) {
            answer(command, requestId, BadRequestArea, BadRequestCode);
            return;
        }
        m_name = name;
        m_state = State::Authenticated;
        answer(command, requestId, 0, 0);
        return;
    }
    if (command == u"Botapichat.ConnectRequest") {
        if (m_state == State::New) {
            answer(command, requestId, NotConnectedArea, NotConnectedCode);
            return;
        }
        answer(command, requestId, 0, 0);
        if (m_state == State::Authenticated) {
            m_state = State::InChat;
            m_server.logInAs(this, m_name);
        }
        return;
    }
    if (command == u"Botapichat.DisconnectRequest") {
        answer(command, requestId, 0, 0);
        close();
        return;
    }
    chatRequest(command, requestId, payload);
}

bool ApiPeer::withinRate()
{
    const ApiConfig& config = m_gateway.config();
    if (config.rateCount <= 0 || config.rateSeconds <= 0)
        return true;
    const std::int64_t now = config.clock();
    const std::int64_t window = static_cast<std::int64_t>(config.rateSeconds) * 1000;
    while (!m_recent.empty() && now - m_recent.front() >= window)
        m_recent.pop_front();
    if (m_recent.size() >= static_cast<std::size_t>(config.rateCount))
        return false;
    m_recent.push_back(now);
    return true;
}

void ApiPeer::chatRequest(const QString& command, const QJsonValue& requestId, const QJsonObject& payload)
{
    using Action = ChatServer::Action;
    struct Row {
        const char16_t* command;
        Action action;
        bool byId;
        bool withText;
    };
    static constexpr Row rows[] = {
        {u"Botapichat.SendMessageRequest", Action::Talk, false, true},
        {u"Botapichat.SendEmoteRequest", Action::Emote, false, true},
        {u"Botapichat.SendWhisperRequest", Action::Whisper, true, true},
        {u"Botapichat.BanUserRequest", Action::Ban, true, false},
        {u"Botapichat.KickUserRequest", Action::Kick, true, false},
        {u"Botapichat.UnbanUserRequest", Action::Unban, false, false},
        {u"Botapichat.SendSetModeratorRequest", Action::Designate, true, false},
    };
    const Row* row = nullptr;
    for (const Row& r : rows)
        if (command == QStringView(r.command))
            row = &r;
    if (!row) {
        if (command.endsWith(u"Request"))
            answer(command, requestId, BadRequestArea, BadRequestCode);
        return;
    }
    if (m_state != State::InChat) {
        answer(command, requestId, NotConnectedArea, NotConnectedCode);
        return;
    }
    if (!withinRate()) {
        answer(command, requestId, RateLimitArea, RateLimitCode);
        return;
    }
    std::string target;
    if (row->byId) {
        const auto found = m_names.find(idValue(payload.value(QStringLiteral("user_id"))));
        if (found == m_names.end()) {
            answer(command, requestId, BadRequestArea, BadRequestCode);
            return;
        }
        target = found->second;
    } else if (row->action == Action::Unban) {
        target = payload.value(QStringLiteral("toon_name")).toString().toStdString();
        if (!usableName(target)) {
            answer(command, requestId, BadRequestArea, BadRequestCode);
            return;
        }
    }
    std::string text;
    if (row->withText) {
        const QJsonValue value = payload.value(QStringLiteral("message"));
        text = value.toString().toStdString();
        if (!value.isString() || !usableText(text)) {
            answer(command, requestId, BadRequestArea, BadRequestCode);
            return;
        }
    }
    // What the chat server answers this client while it acts is the request's own: an error
    // among it refuses the request.
    m_capturing = true;
    m_refused = false;
    m_server.act(this, row->action, target, text);
    m_capturing = false;
    if (m_refused)
        answer(command, requestId, BadRequestArea, BadRequestCode);
    else
        answer(command, requestId, 0, 0);
}

std::int64_t ApiPeer::idOf(std::string_view name)
{
    const std::string key = lowered(name);
    const auto found = m_ids.find(key);
    if (found != m_ids.end()) {
        m_names[found->second] = std::string(name);
        return found->second;
    }
    const std::int64_t id = m_nextId++;
    m_ids.emplace(key, id);
    m_names.emplace(id, std::string(name));
    return id;
}

void ApiPeer::send(std::string_view bytes)
{
    m_partial.append(bytes);
    std::size_t end;
    while ((end = m_partial.find("\r\n")) != std::string::npos) {
        relay(std::string_view(m_partial).substr(0, end));
        m_partial.erase(0, end + 2);
    }
    // Login prompts have no line end; an API client never sees one.
    if (m_partial.size() > 4096)
        m_partial.clear();
}

void ApiPeer::relay(std::string_view line)
{
    using apiwire::Form;
    const Form form = m_gateway.config().form;
    const std::string_view code = line.substr(0, 4);
    if (code == "1019" && m_capturing)
        m_refused = true;
    if (m_holding) {
        const LineParts p = partsOf(line, 4);
        const bool selfListed = code == "1001" && p.words.size() >= 4 && lowered(p.words[2]) == lowered(m_selfName);
        if (!selfListed && m_held.size() < 8) {
            m_held.emplace_back(line);
            return;
        }
        m_holding = false;
        post(apiwire::userUpdate(form, idOf(m_selfName), m_selfName, selfListed ? flagBits(p.words[3]) : 0));
        const std::vector<std::string> held = std::move(m_held);
        m_held.clear();
        for (const std::string& each : held)
            relay(each);
    }
    if (code == "2010") {
        const LineParts p = partsOf(line, 3);
        if (p.words.size() < 3)
            return;
        m_selfName = std::string(p.words[2]);
        m_holding = true;
    } else if (code == "1007") {
        m_present.clear();
        post(apiwire::channel(partsOf(line, 2).text));
    } else if (code == "1001" || code == "1002" || code == "1009") {
        const LineParts p = partsOf(line, 4);
        if (p.words.size() < 4)
            return;
        const std::int64_t id = idOf(p.words[2]);
        const bool known = m_present.count(id) != 0;
        if (code == "1009" && !known)
            return;   // about someone not in this client's channel
        m_present.insert(id);
        const bool named = !known || form == Form::Document;
        post(apiwire::userUpdate(form, id, named ? p.words[2] : std::string_view(), flagBits(p.words[3])));
    } else if (code == "1003") {
        const LineParts p = partsOf(line, 3);
        if (p.words.size() < 3)
            return;
        const std::int64_t id = idOf(p.words[2]);
        m_present.erase(id);
        post(apiwire::userLeave(form, id));
    } else if (code == "1004" || code == "1005" || code == "1023") {
        const LineParts p = partsOf(line, 3);
        if (p.words.size() < 3)
            return;
        const char* type = code == "1004" ? "Whisper" : code == "1005" ? "Channel" : "Emote";
        post(apiwire::message(form, idOf(p.words[2]), p.text, type));
    } else if (code == "1006" || code == "1018") {
        post(apiwire::message(form, 0, partsOf(line, 2).text, "ServerInfo"));
    } else if (code == "1019") {
        post(apiwire::message(form, 0, partsOf(line, 2).text, "ServerError"));
    }
    // 1010 (a whisper of ours) has no event: the request's answer says it went. 2000 and the
    // login's prompts have none either.
}

void ApiPeer::close()
{
    if (m_state == State::Closing)
        return;
    m_state = State::Closing;
    // Deferred: the chat server may be in the middle of this client's action.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_closed)
                return;
            m_socket->close();
            QTimer::singleShot(10000, this, [this] { drop(); });
        },
        Qt::QueuedConnection);
}

void ApiPeer::drop()
{
    finish();
    m_socket->abort();
}

void ApiPeer::finish()
{
    if (m_removed)
        return;
    m_removed = true;
    m_closed = true;
    m_gateway.remove(this);
}

void ApiPeer::detach()
{
    m_removed = true;
    m_closed = true;
    m_socket->disconnect(this);
    m_socket->abort();
}

} // namespace gateway
