#include "Notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QVariantMap>
#include <QWindow>

namespace {

// Lines shown in one grouped notification; the rest are counted.
constexpr int LinesShown = 5;

}  // namespace

TDesktopNotifier::TDesktopNotifier(QString BusName) : FBusName(std::move(BusName)) {}

void TDesktopNotifier::Notify(const QString& Summary, const QString& Body) {
  QDBusConnection bus = FBusName.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(FBusName);
  if (!bus.isConnected()) return;
  QDBusMessage call =
      QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                     QStringLiteral("/org/freedesktop/Notifications"),
                                     QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("korvane"));
  hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
  // The body is what others wrote; servers that read markup in it would take "<Ann>" for a tag,
  // so it is escaped and shows as written.
  call << QStringLiteral("Korvane") << 0u << QStringLiteral("korvane") << Summary.toHtmlEscaped()
       << Body.toHtmlEscaped() << QStringList() << hints << -1;
  // Never waited for: a service that hangs must not freeze the window. No answer, no harm.
  call.setAutoStartService(false);
  bus.asyncCall(call);
}

void TDesktopNotifier::Alert(QWindow* Window) {
  if (Window) Window->alert(0);
}

TNotifyGroup::TNotifyGroup(TNotifier* Notifier, TClock Clock) : FNotifier(Notifier), FClock(std::move(Clock)) {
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
  QString summary = count == 1 ? QStringLiteral("Korvane") : QStringLiteral("Korvane: %1 new lines").arg(count);
  QStringList body = FWaiting;
  if (FDropped) body.prepend(QStringLiteral("(%1 more before these)").arg(FDropped));
  FWaiting.clear();
  FDropped = 0;
  if (FNotifier) FNotifier->Notify(summary, body.join(QLatin1Char('\n')));
}
