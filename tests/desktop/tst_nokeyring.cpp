// The keyring where none can serve, one kind of session per run (KORVANE_TEST_SESSION, since the
// library finds its way to the session bus once per process): no session bus at all ("nobus",
// also when none is named), a bus on which no Secret Service answers ("nosecrets"), and a login
// keyring that stays locked ("locked": found, but nothing can be kept in it). Each says why, in
// words for the person, and nothing is written anywhere in place of the keyring.

#include <QDirIterator>
#include <QTest>

#include <optional>

#include "Keyring.h"
#include "PrivateSession.h"

namespace {

std::optional<TKeyring::TAnswer> Answer(const std::function<void(TKeyring::TDone)>& Call) {
  std::optional<TKeyring::TAnswer> answer;
  Call([&answer](TKeyring::TAnswer A) { answer = std::move(A); });
  if (!QTest::qWaitFor([&] { return answer.has_value(); }, 20000)) return std::nullopt;
  return answer;
}

QStringList Files(const QString& Folder) {
  QStringList files;
  QDirIterator it(Folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) files << it.next();
  files.sort();
  return files;
}

}  // namespace

class tst_NoKeyring : public QObject {
  Q_OBJECT
  QString FSession;
  QTemporaryDir FHome;
  TPrivateBus FBus;
  TKeyringDaemon FDaemon;
  QStringList FFilesAtStart;

 private slots:
  void initTestCase();
  void cleanupTestCase() {
    FDaemon.Stop();
    FBus.Stop();
  }
  void saysWhy();
  void nothingWrittenElsewhere();
};

void tst_NoKeyring::initTestCase() {
  FSession = qEnvironmentVariable("KORVANE_TEST_SESSION", QStringLiteral("nobus"));
  QVERIFY2(QStringList({"nobus", "nosecrets", "locked"}).contains(FSession), qPrintable(FSession));
  QVERIFY(FHome.isValid());
  QString error;
  if (FSession == QLatin1String("nobus")) {
    // No address, no runtime folder to find one in, no display to start one for.
    qputenv("HOME", QFile::encodeName(FHome.path()));
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY",
                             "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION"})
      qunsetenv(name);
  } else {
    QVERIFY2(FBus.Start(&error), qPrintable(error));
    if (FSession == QLatin1String("locked")) {
      // A login keyring made with a password, then a daemon that is never given it.
      QVERIFY2(FDaemon.Start(FBus, FHome.path(), "test-login-password", &error), qPrintable(error));
      FDaemon.Stop();
      QVERIFY2(FDaemon.Start(FBus, FHome.path(), QByteArray(), &error), qPrintable(error));
    }
    UseSession(FBus, FHome.path());
  }
  FFilesAtStart = Files(FHome.path());
}

void tst_NoKeyring::saysWhy() {
  TSecretServiceKeyring keyring;
  const auto probe = Answer([&](TKeyring::TDone D) { keyring.Probe(std::move(D)); });
  const auto write = Answer([&](TKeyring::TDone D) { keyring.Write("amy", "pw", std::move(D)); });
  const auto read = Answer([&](TKeyring::TDone D) { keyring.Read("amy", std::move(D)); });
  const auto remove = Answer([&](TKeyring::TDone D) { keyring.Remove("amy", std::move(D)); });
  QVERIFY(probe && write && read && remove);
  if (FSession == QLatin1String("locked")) {
    // The keyring is there (so Remember Password stays usable: the desktop's prompt would
    // unlock it); keeping a password in it fails, and says so.
    QCOMPARE(probe->Result, TKeyring::TResult::Done);
    QCOMPARE(write->Result, TKeyring::TResult::Unavailable);
    QVERIFY2(write->Reason.contains(QLatin1String("locked")), qPrintable(write->Reason));
    // A locked keyring keeps its items hidden: to the library that is nothing kept.
    QCOMPARE(read->Result, TKeyring::TResult::NotFound);
    return;
  }
  for (const auto& a : {*probe, *write, *read, *remove}) {
    QCOMPARE(a.Result, TKeyring::TResult::Unavailable);
    QVERIFY(a.Secret.isEmpty());
    QVERIFY2(a.Reason.startsWith(QLatin1String("the keyring did not answer (")) ||
                 a.Reason.startsWith(QLatin1String("no keyring serves this session (")),
             qPrintable(a.Reason));
  }
  const QString why =
      FSession == QLatin1String("nobus") ? QStringLiteral("D-Bus") : QStringLiteral("org.freedesktop.secrets");
  QVERIFY2(probe->Reason.contains(why), qPrintable(probe->Reason));
}

// No file in place of the keyring: the home holds what it held.
void tst_NoKeyring::nothingWrittenElsewhere() {
  TSecretServiceKeyring keyring;
  QVERIFY(Answer([&](TKeyring::TDone D) { keyring.Write("bob", "not-in-a-file", std::move(D)); }));
  QCOMPARE(Files(FHome.path()), FFilesAtStart);
}

QTEST_GUILESS_MAIN(tst_NoKeyring)
#include "tst_nokeyring.moc"
