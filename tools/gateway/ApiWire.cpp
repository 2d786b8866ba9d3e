#include "ApiWire.h"

#include "Wire.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

namespace gateway::apiwire {

namespace {

QByteArray json(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

QJsonValue idValue(Form form, std::int64_t id)
{
    return form == Form::Document ? QJsonValue(QString::number(id)) : QJsonValue(static_cast<qint64>(id));
}

QByteArray event(const char* command, const QJsonObject& payload)
{
    // Events carry a request id of 0: they answer nothing.
    return json({{"command", command}, {"request_id", 0}, {"payload", payload}});
}

} // namespace

QJsonValue flags(Form form, unsigned bits)
{
    QStringList names;
    if (bits & wire::Administrator)
        names << QStringLiteral("Admin");
    if (bits & (wire::Operator | wire::GrantedOperator))
        names << QStringLiteral("Moderator");
    if (bits & wire::Voice)
        names << QStringLiteral("Speaker");
    if (bits & wire::Squelched)
        names << QStringLiteral("MuteGlobal");
    if (form == Form::Wire)
        return QJsonArray::fromStringList(names);
    QJsonObject object;
    for (const QString& name : names)
        object.insert(name, true);
    return object;
}

QString text(std::string_view bytes)
{
    const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8(view);
    if (!utf8.hasError())
        return decoded;
    return QString::fromLatin1(view);
}

QByteArray response(Form form, const QString& requestCommand, const QJsonValue& requestId, int area, int code)
{
    QString command = requestCommand;
    if (command.endsWith(u"Request"))
        command.chop(7);
    command += u"Response";
    QJsonObject answer{{"command", command}, {"status", QJsonObject{{"area", area}, {"code", code}}}};
    answer.insert(form == Form::Document ? QStringLiteral("request_id") : QStringLiteral("requestId"), requestId);
    answer.insert(QStringLiteral("payload"), QJsonObject());
    return json(answer);
}

QByteArray userUpdate(Form form, std::int64_t id, std::string_view name, unsigned bits)
{
    QJsonObject payload{{"user_id", idValue(form, id)}};
    if (!name.empty())
        payload.insert(QStringLiteral("toon_name"), text(name));
    if (form == Form::Document) {
        payload.insert(QStringLiteral("flags"), flags(form, bits));
        payload.insert(QStringLiteral("attributes"), QJsonObject{{"ProgramId", "CHAT"}});
    } else {
        payload.insert(QStringLiteral("flag"), flags(form, bits));
        payload.insert(QStringLiteral("attribute"), QJsonArray{QJsonObject{{"key", "ProgramId"}, {"value", "CHAT"}}});
    }
    return event("Botapichat.UserUpdateEventRequest", payload);
}

QByteArray channel(std::string_view name)
{
    return event("Botapichat.ConnectEventRequest", {{"channel", text(name)}});
}

QByteArray userLeave(Form form, std::int64_t id)
{
    return event("Botapichat.UserLeaveEventRequest", {{"user_id", idValue(form, id)}});
}

QByteArray message(Form form, std::int64_t id, std::string_view body, const char* type)
{
    QJsonObject payload{{"message", text(body)}, {"type", type}};
    if (id != 0)
        payload.insert(QStringLiteral("user_id"), idValue(form, id));
    return event("Botapichat.MessageEventRequest", payload);
}

} // namespace gateway::apiwire
