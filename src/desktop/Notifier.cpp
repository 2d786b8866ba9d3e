#include "Notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>
#include <QWindow>

namespace {

// Lines shown in one grouped notification; the rest are counted.
constexpr int LinesShown = 5;

QDBusMessage ServerCall(const QString& Method) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), Method);
  // Never waited for: a service that hangs must not freeze the window. No answer, no harm.
  call.setAutoStartService(false);
  return call;
}

}  // namespace

TDesktopNotifier::TDesktopNotifier(QString BusName) : FBusName(std::move(BusName)) {
  QDBusConnection bus = Bus();
  if (!bus.isConnected()) return;
  FAsking = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(ServerCall(QStringLiteral("GetCapabilities"))));
  QObject::connect(FAsking.get(), &QDBusPendingCallWatcher::finished, FAsking.get(), [this] {
    const QDBusPendingReply<QStringList> reply = *FAsking;
    // A server that did not say is taken to read markup: escaped text is never read as markup.
    FBody = reply.isValid() && !reply.value().contains(QStringLiteral("body-markup")) ? TBody::Plain : TBody::Markup;
    const QList<std::pair<QString, QString>> waiting = std::exchange(FWaiting, {});
    for (const auto& [summary, body] : waiting) Send(summary, body);
  });
}

TDesktopNotifier::~TDesktopNotifier() = default;

QDBusConnection TDesktopNotifier::Bus() const {
  return FBusName.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(FBusName);
}

void TDesktopNotifier::Notify(const QString& Summary, const QString& Body) {
  if (FBody != TBody::Unknown || !FAsking) {
    Send(Summary, Body);
    return;
  }
  if (FWaiting.size() >= MostWaiting) FWaiting.removeFirst();
  FWaiting.push_back({Summary, Body});
}

void TDesktopNotifier::Send(const QString& Summary, const QString& Body) {
  QDBusConnection bus = Bus();
  if (!bus.isConnected()) return;
  QDBusMessage call = ServerCall(QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(DesktopEntry));
  hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
  // The body is what others wrote; a server that reads markup in it would take "<Ann>" for a tag.
  call << QStringLiteral("Korvane") << 0u << QStringLiteral("korvane") << Summary
       << (FBody == TBody::Plain ? Body : Body.toHtmlEscaped()) << QStringList() << hints << -1;
  bus.asyncCall(call);
}

void TDesktopNotifier::Alert(QWindow* Window) {
  if (Window) Window->alert(0);
}

TNotifyGroup::TNotifyGroup(TNotifier* Notifier, TClock Clock, TName BotName)
    : FNotifier(Notifier), FClock(std::move(Clock)), FBotName(std::move(BotName)) {
  FTimer.setSingleShot(true);
  QObject::connect(&FTimer, &QTimer::timeout, [this] { Poll(); });
}

void TNotifyGroup::Add(const QString& Line) {
  if (FWaiting.size() >= LinesShown) {
    FWaiting.removeFirst();
    ++FDropped;
  }
  FWaiting.push_back(Line);
  Poll();
}

void TNotifyGroup::Poll() {
  if (FWaiting.isEmpty()) return;
  const QDateTime now = FClock();
  const qint64 since = FLastTold.isValid() ? FLastTold.msecsTo(now) : PeriodMs;
  // A clock set back counts as a period gone by.
  if (since >= PeriodMs || since < 0) {
    FLastTold = now;
    Tell();
    return;
  }
  if (!FTimer.isActive()) FTimer.start(static_cast<int>(PeriodMs - since));
}

void TNotifyGroup::Tell() {
  FTimer.stop();
  const int count = Waiting();
  QString name = FBotName ? FBotName() : QString();
  if (name.isEmpty()) name = QStringLiteral("Korvane");
  QString summary = count == 1 ? name : QStringLiteral("%1: %2 new lines").arg(name).arg(count);
  QStringList body = FWaiting;
  if (FDropped) body.prepend(QStringLiteral("(%1 more before these)").arg(FDropped));
  FWaiting.clear();
  FDropped = 0;
  if (FNotifier) FNotifier->Notify(summary, body.join(QLatin1Char('\n')));
}
