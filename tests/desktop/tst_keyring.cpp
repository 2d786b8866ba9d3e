// The keyring against GNOME Keyring's Secret Service on a private bus of the test's own, its
// login keyring unlocked by a test password: a probe, reading what is not kept, keeping,
// replacing and removing, one key apart from another, the items under the service "Korvane"
// (with QtKeychain's own label), answers that come later and never to a keyring that has gone,
// and no file under the test's home that holds a secret in the clear.

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDirIterator>
#include <QTest>

#include <memory>
#include <optional>

#include "Keyring.h"
#include "PrivateSession.h"

namespace {

// Waits for the answer of one call.
std::optional<TKeyring::TAnswer> Answer(const std::function<void(TKeyring::TDone)>& Call) {
  std::optional<TKeyring::TAnswer> answer;
  Call([&answer](TKeyring::TAnswer A) { answer = std::move(A); });
  if (!QTest::qWaitFor([&] { return answer.has_value(); }, 20000)) return std::nullopt;
  return answer;
}

}  // namespace

class tst_Keyring : public QObject {
  Q_OBJECT
  QTemporaryDir FHome;
  TPrivateBus FBus;
  TKeyringDaemon FDaemon;
  std::unique_ptr<TSecretServiceKeyring> FKeyring;

  TKeyring::TAnswer Read(const QString& Key) {
    const auto a = Answer([&](TKeyring::TDone D) { FKeyring->Read(Key, std::move(D)); });
    return a.value_or(TKeyring::TAnswer{TKeyring::TResult::Unavailable, {}, QStringLiteral("no answer")});
  }
  TKeyring::TAnswer Write(const QString& Key, const QString& Secret) {
    const auto a = Answer([&](TKeyring::TDone D) { FKeyring->Write(Key, Secret, std::move(D)); });
    return a.value_or(TKeyring::TAnswer{TKeyring::TResult::Unavailable, {}, QStringLiteral("no answer")});
  }
  TKeyring::TAnswer Remove(const QString& Key) {
    const auto a = Answer([&](TKeyring::TDone D) { FKeyring->Remove(Key, std::move(D)); });
    return a.value_or(TKeyring::TAnswer{TKeyring::TResult::Unavailable, {}, QStringLiteral("no answer")});
  }
  // The items the Secret Service holds whose attributes include these, as label and attributes.
  QList<std::pair<QString, QMap<QString, QString>>> Items(const QMap<QString, QString>& Attributes) {
    QList<std::pair<QString, QMap<QString, QString>>> items;
    QDBusConnection bus = QDBusConnection::connectToBus(FBus.Address(), QStringLiteral("inspect"));
    const auto call = [&bus](const QString& Path, const QString& Interface, const QString& Method,
                             const QVariantList& Arguments) {
      QDBusMessage message =
          QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"), Path, Interface, Method);
      message.setArguments(Arguments);
      return bus.call(message);
    };
    const QDBusMessage reply =
        call(QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
             QStringLiteral("SearchItems"), {QVariant::fromValue(Attributes)});
    if (reply.type() != QDBusMessage::ReplyMessage) return items;
    QList<QDBusObjectPath> paths = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().value(0));
    paths += qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().value(1));
    for (const QDBusObjectPath& path : paths) {
      const auto get = [&](const QString& Name) {
        const QDBusMessage value = call(path.path(), QStringLiteral("org.freedesktop.DBus.Properties"),
                                        QStringLiteral("Get"), {QStringLiteral("org.freedesktop.Secret.Item"), Name});
        return value.arguments().value(0).value<QDBusVariant>().variant();
      };
      items.push_back({get(QStringLiteral("Label")).toString(),
                       qdbus_cast<QMap<QString, QString>>(get(QStringLiteral("Attributes")).value<QDBusArgument>())});
    }
    return items;
  }

 private slots:
  void initTestCase() {
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QVERIFY(FHome.isValid());
    QString error;
    QVERIFY2(FBus.Start(&error), qPrintable(error));
    QVERIFY2(FDaemon.Start(FBus, FHome.path(), "test-login-password", &error), qPrintable(error));
    UseSession(FBus, FHome.path());
    FKeyring = std::make_unique<TSecretServiceKeyring>();
  }
  void cleanupTestCase() {
    FKeyring.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("inspect"));
    FDaemon.Stop();
    FBus.Stop();
  }

  void probe();
  void keptReadRemoved_data();
  void keptReadRemoved();
  void keysApart();
  void itemsOfTheService();
  void answersLater();
  void goneKeyringHearsNothing();
  void noSecretInTheClear();
};

void tst_Keyring::probe() {
  const auto a = Answer([&](TKeyring::TDone D) { FKeyring->Probe(std::move(D)); });
  QVERIFY(a);
  QCOMPARE(a->Result, TKeyring::TResult::Done);
  QVERIFY2(a->Reason.isEmpty(), qPrintable(a->Reason));
  QVERIFY(a->Secret.isEmpty());
}

void tst_Keyring::keptReadRemoved_data() {
  QTest::addColumn<QString>("secret");
  QTest::newRow("plain") << QStringLiteral("s3cret");
  QTest::newRow("not ASCII") << QStringLiteral("pässwörd €");
  QTest::newRow("blanks and quotes") << QStringLiteral(" a \"b\" 'c' ");
  QTest::newRow("long") << QString(1000, QLatin1Char('x'));
}

void tst_Keyring::keptReadRemoved() {
  QFETCH(QString, secret);
  QCOMPARE(Read(QStringLiteral("amy")).Result, TKeyring::TResult::NotFound);
  QCOMPARE(Write(QStringLiteral("amy"), QStringLiteral("first")).Result, TKeyring::TResult::Done);
  // Kept again: it replaces what was kept.
  QCOMPARE(Write(QStringLiteral("amy"), secret).Result, TKeyring::TResult::Done);
  const TKeyring::TAnswer read = Read(QStringLiteral("amy"));
  QCOMPARE(read.Result, TKeyring::TResult::Done);
  QCOMPARE(read.Secret, secret);
  QCOMPARE(Items({{QStringLiteral("user"), QStringLiteral("amy")}}).size(), 1);
  QCOMPARE(Remove(QStringLiteral("amy")).Result, TKeyring::TResult::Done);
  QCOMPARE(Read(QStringLiteral("amy")).Result, TKeyring::TResult::NotFound);
  // Removing what is not kept is no failure.
  QCOMPARE(Remove(QStringLiteral("amy")).Result, TKeyring::TResult::Done);
}

void tst_Keyring::keysApart() {
  QCOMPARE(Write(QStringLiteral("amy"), QStringLiteral("amy's")).Result, TKeyring::TResult::Done);
  QCOMPARE(Write(QStringLiteral("bob"), QStringLiteral("bob's")).Result, TKeyring::TResult::Done);
  QCOMPARE(Read(QStringLiteral("amy")).Secret, QStringLiteral("amy's"));
  QCOMPARE(Read(QStringLiteral("bob")).Secret, QStringLiteral("bob's"));
  QCOMPARE(Remove(QStringLiteral("amy")).Result, TKeyring::TResult::Done);
  QCOMPARE(Read(QStringLiteral("amy")).Result, TKeyring::TResult::NotFound);
  QCOMPARE(Read(QStringLiteral("bob")).Secret, QStringLiteral("bob's"));
  QCOMPARE(Remove(QStringLiteral("bob")).Result, TKeyring::TResult::Done);
}

// What a person sees in their keyring manager: one item per key, under the service "Korvane".
// QtKeychain names the item after the service; it cannot give it a label of its own.
void tst_Keyring::itemsOfTheService() {
  QCOMPARE(Write(QStringLiteral("amy"), QStringLiteral("pw")).Result, TKeyring::TResult::Done);
  const auto items = Items({{QStringLiteral("server"), QStringLiteral("Korvane")}});
  QCOMPARE(items.size(), 1);
  QCOMPARE(items[0].first, QStringLiteral("Korvane"));
  QCOMPARE(items[0].second.value(QStringLiteral("user")), QStringLiteral("amy"));
  QCOMPARE(items[0].second.value(QStringLiteral("server")), QStringLiteral("Korvane"));
  QCOMPARE(Remove(QStringLiteral("amy")).Result, TKeyring::TResult::Done);
  QVERIFY(Items({{QStringLiteral("server"), QStringLiteral("Korvane")}}).isEmpty());
}

void tst_Keyring::answersLater() {
  bool answered = false;
  FKeyring->Read(QStringLiteral("nobody"), [&](TKeyring::TAnswer) { answered = true; });
  QVERIFY(!answered);
  QTRY_VERIFY(answered);
}

void tst_Keyring::goneKeyringHearsNothing() {
  bool answered = false;
  {
    TSecretServiceKeyring gone;
    gone.Write(QStringLiteral("carl"), QStringLiteral("pw"), [&](TKeyring::TAnswer) { answered = true; });
  }
  // The write itself still goes through; only its answer has nobody to go to.
  QTRY_COMPARE(Read(QStringLiteral("carl")).Result, TKeyring::TResult::Done);
  QVERIFY(!answered);
  QCOMPARE(Remove(QStringLiteral("carl")).Result, TKeyring::TResult::Done);
}

// The keyring's own files are under the home; none of them holds a kept secret as it is.
void tst_Keyring::noSecretInTheClear() {
  const QString secret = QStringLiteral("only-in-the-keyring");
  QCOMPARE(Write(QStringLiteral("amy"), secret).Result, TKeyring::TResult::Done);
  int files = 0;
  QDirIterator it(FHome.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile file(it.next());
    QVERIFY(file.open(QIODevice::ReadOnly));
    ++files;
    QVERIFY2(!file.readAll().contains(secret.toUtf8()), qPrintable(file.fileName()));
  }
  QVERIFY(files > 0);
  QCOMPARE(Remove(QStringLiteral("amy")).Result, TKeyring::TResult::Done);
}

QTEST_GUILESS_MAIN(tst_Keyring)
#include "tst_keyring.moc"
