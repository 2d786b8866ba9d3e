// The desktop notifier against a notification service of the test's own on a private bus (a
// dbus-daemon started for the test): the call and its texts, the body escaped only for a server
// that says it reads markup in it (asked once), nothing at all where no service answers, and
// nothing where there is no bus.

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
  QStringList Capabilities;
  int Asked = 0;
 public slots:
  QStringList GetCapabilities() {
    ++Asked;
    return Capabilities;
  }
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
  void notifiesThroughTheService_data();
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

void tst_Notifier::notifiesThroughTheService_data() {
  QTest::addColumn<QStringList>("capabilities");
  QTest::addColumn<QString>("body");
  // What others wrote is shown as written: a server that reads markup must not take "<Ann>"
  // for a tag, and one that does not must not show "&lt;Ann&gt;".
  QTest::newRow("plain text") << QStringList{"body", "actions"} << QStringLiteral("<Ann> hi bob & co");
  QTest::newRow("markup") << QStringList{"body", "body-markup", "persistence"}
                          << QStringLiteral("&lt;Ann&gt; hi bob &amp; co");
}

void tst_Notifier::notifiesThroughTheService() {
  QFETCH(QStringList, capabilities);
  QFETCH(QString, body);
  QDBusConnection service = QDBusConnection::connectToBus(FAddress, QStringLiteral("service"));
  QVERIFY(service.isConnected());
  TFakeNotifications fake;
  fake.Capabilities = capabilities;
  QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake,
                                 QDBusConnection::ExportAllSlots));
  QVERIFY(service.registerService(QStringLiteral("org.freedesktop.Notifications")));
  QVERIFY(QDBusConnection::connectToBus(FAddress, QStringLiteral("client")).isConnected());
  TDesktopNotifier notifier(QStringLiteral("client"));
  // Told before the server has said how it reads the body: sent once it has.
  notifier.Notify(QStringLiteral("warden <3"), QStringLiteral("<Ann> hi bob & co"));
  QTRY_COMPARE(fake.Calls.size(), 1);
  // The summary is plain text on every server; the desktop entry names the program.
  QCOMPARE(fake.Calls[0],
           QStringLiteral("Korvane|0|korvane|warden <3|%1||io.github.korvane.Korvane|-1").arg(body));
  notifier.Notify(QStringLiteral("warden: 2 new lines"), QStringLiteral("<Ann> again"));
  QTRY_COMPARE(fake.Calls.size(), 2);
  QVERIFY(fake.Calls[1].startsWith(QStringLiteral("Korvane|0|korvane|warden: 2 new lines|")));
  QCOMPARE(fake.Asked, 1);
  service.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
  service.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
  QDBusConnection::disconnectFromBus(QStringLiteral("client"));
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
