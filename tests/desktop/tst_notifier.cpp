// The desktop notifier against a notification service of the test's own on a private bus (a
// dbus-daemon started for the test): the call and its texts, nothing at all where no service
// answers, and nothing where there is no bus.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>

#include "Notifier.h"
#include "PrivateSession.h"

// What the desktop's notification service is, as far as the notifier uses it.
class TFakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  QStringList Calls;
 public slots:
  uint Notify(const QString& AppName, uint ReplacesId, const QString& Icon, const QString& Summary,
              const QString& Body, const QStringList& Actions, const QVariantMap& Hints, int Timeout) {
    Calls << QStringList{AppName, QString::number(ReplacesId), Icon, Summary, Body, Actions.join(QLatin1Char(',')),
                         Hints.value(QStringLiteral("desktop-entry")).toString(), QString::number(Timeout)}
                 .join(QLatin1Char('|'));
    return static_cast<uint>(Calls.size());
  }
};

class tst_Notifier : public QObject {
  Q_OBJECT
  TPrivateBus FBus;
  QString FAddress;

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void notifiesThroughTheService();
  void nobodyAnswers();
  void noBus();
};

void tst_Notifier::initTestCase() {
  QString error;
  if (!FBus.Start(&error)) QSKIP(qPrintable(error));
  FAddress = FBus.Address();
}

void tst_Notifier::cleanupTestCase() {
  QDBusConnection::disconnectFromBus(QStringLiteral("service"));
  QDBusConnection::disconnectFromBus(QStringLiteral("client"));
  FBus.Stop();
}

void tst_Notifier::notifiesThroughTheService() {
  QDBusConnection service = QDBusConnection::connectToBus(FAddress, QStringLiteral("service"));
  QVERIFY(service.isConnected());
  TFakeNotifications fake;
  QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake,
                                 QDBusConnection::ExportAllSlots));
  QVERIFY(service.registerService(QStringLiteral("org.freedesktop.Notifications")));
  QVERIFY(QDBusConnection::connectToBus(FAddress, QStringLiteral("client")).isConnected());
  TDesktopNotifier notifier(QStringLiteral("client"));
  // What others wrote is shown as written: a server that reads markup must not take "<Ann>"
  // for a tag.
  notifier.Notify(QStringLiteral("Korvane"), QStringLiteral("<Ann> hi bob & co"));
  QTRY_COMPARE(fake.Calls.size(), 1);
  QCOMPARE(fake.Calls[0], QStringLiteral("Korvane|0|korvane|Korvane|&lt;Ann&gt; hi bob &amp; co||korvane|-1"));
  service.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
  service.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
}

void tst_Notifier::nobodyAnswers() {
  QDBusConnection client = QDBusConnection::connectToBus(FAddress, QStringLiteral("client"));
  QVERIFY(client.isConnected());
  QVERIFY(!client.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")));
  TDesktopNotifier notifier(QStringLiteral("client"));
  notifier.Notify(QStringLiteral("Korvane"), QStringLiteral("nobody listens"));
  // The call is never waited for; the loop goes on and nothing else happens.
  QTest::qWait(100);
  QVERIFY(client.isConnected());
}

void tst_Notifier::noBus() {
  TDesktopNotifier notifier(QStringLiteral("no such connection"));
  notifier.Notify(QStringLiteral("Korvane"), QStringLiteral("no bus"));
  QVERIFY(!QDBusConnection(QStringLiteral("no such connection")).isConnected());
}

QTEST_GUILESS_MAIN(tst_Notifier)
#include "tst_notifier.moc"
