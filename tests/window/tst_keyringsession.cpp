// Remember Password with a real Secret Service: GNOME Keyring on a private bus of the test's own,
// its login keyring unlocked by a test password, and the in-process gateway, whose accounts keep
// the password they were made with. Through the windows: saved with Remember Password, closed,
// started again, the password is back and the window logs in with it; unticked and saved, or
// Forget Settings, and the keyring (asked through the same library) holds it no more. Then the
// program itself without a screen: the password from the systemd credential first, else from the
// keyring; neither, and the log says so once and the guard logs in without a password only when
// it remembers none. No file under the test's home, and nothing on standard output or error,
// ever holds a password.

#include <QDirIterator>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

#include "BotWindows.h"
#include "InProcessGateway.h"
#include "Keyring.h"
#include "PrivateSession.h"
#include "Settings.h"
#include "UiFixture.h"

namespace {

constexpr int Timeout = 20000;
const QString AmyPassword = QStringLiteral("amy-k3yring-pw");
const QString WardenPassword = QStringLiteral("warden-k3yring-pw");

// The gateway on a port a saved profile can hold (the setup's port field goes up to 9999).
class TLowPortGateway {
 public:
  TLowPortGateway() : FGateway(quietConfig()) { FPort = listenOnLowPort(FGateway); }
  quint16 Port() const { return FPort; }
  // Makes the account: from now on it logs in with this password only.
  bool MakeAccount(const QByteArray& Name, const QString& Password) {
    ScriptedClient client(FPort);
    if (!client.waitConnected()) return false;
    client.login(Name, Password.toUtf8());
    return client.waitForLine("1018 INFO \"motd-end\"");
  }
  // Whether someone who logged in as Name is in the channel a witness joins.
  std::unique_ptr<ScriptedClient> Witness(const QByteArray& Channel) {
    auto client = std::make_unique<ScriptedClient>(FPort);
    if (!client->waitConnected()) return nullptr;
    client->login("witness", "witness-pw");
    if (!client->waitForLine("1018 INFO \"motd-end\"")) return nullptr;
    client->send("/join " + Channel + "\r\n");
    return client;
  }

 private:
  gateway::TcpGateway FGateway;
  quint16 FPort = 0;
};

TKeyring::TAnswer Ask(const std::function<void(TKeyring::TDone)>& Call) {
  std::optional<TKeyring::TAnswer> answer;
  Call([&answer](TKeyring::TAnswer A) { answer = std::move(A); });
  if (!QTest::qWaitFor([&] { return answer.has_value(); }, Timeout))
    return {TKeyring::TResult::Unavailable, {}, QStringLiteral("no answer")};
  return *answer;
}

bool LogHas(const TForm1* F, const QString& Piece) {
  for (std::size_t i = 0; i < F->RichEdit1->Count(); ++i)
    if (F->RichEdit1->LineText(i).contains(Piece)) return true;
  return false;
}

bool Saw(ScriptedClient& Client, const QByteArray& Prefix) {
  return QTest::qWaitFor(
      [&] {
        const QList<QByteArray>& lines = Client.allLines();
        return std::any_of(lines.begin(), lines.end(), [&](const QByteArray& l) { return l.startsWith(Prefix); });
      },
      Timeout);
}

}  // namespace

class tst_KeyringSession : public QObject {
  Q_OBJECT
  QTemporaryDir FHome;
  TPrivateBus FBus;
  TKeyringDaemon FDaemon;
  std::unique_ptr<TLowPortGateway> FGateway;
  // The library the program uses, asked directly.
  std::unique_ptr<TSecretServiceKeyring> FKeyring;

  TKeyring::TAnswer Read(const QString& Key) {
    return Ask([&](TKeyring::TDone D) { FKeyring->Read(Key, std::move(D)); });
  }
  void NoFileHolds(const QString& Password) {
    QDirIterator it(FHome.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int files = 0;
    while (it.hasNext()) {
      QFile file(it.next());
      QVERIFY(file.open(QIODevice::ReadOnly));
      ++files;
      const QByteArray bytes = file.readAll();
      QVERIFY2(!bytes.contains(Password.toUtf8()), qPrintable(file.fileName()));
      QVERIFY2(!bytes.contains(QByteArray(reinterpret_cast<const char*>(Password.utf16()), Password.size() * 2)),
               qPrintable(file.fileName()));
    }
    QVERIFY(files > 1);  // the settings file and the keyring's own at least
  }
  // The program for one profile, without a screen, in this session.
  void Prepare(QProcess& Program, const QString& Profile) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), FHome.filePath(QStringLiteral(".config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("CREDENTIALS_DIRECTORY"), FHome.filePath(QStringLiteral("credentials")));
    Program.setProcessEnvironment(env);
    Program.setProgram(QStringLiteral(KORVANE_PROGRAM));
    Program.setArguments({QStringLiteral("--profile"), Profile});
  }
  TProfile Guard(const QString& Name, bool Remember) const {
    TProfile p;
    p.LoginName = Name;
    p.Server = QStringLiteral("127.0.0.1");
    p.Port = FGateway->Port();
    p.HomeChannel = QStringLiteral("Keep");
    p.Options.ConnectAtStart = true;
    p.Options.RememberPassword = Remember;
    return p;
  }

 private slots:
  void initTestCase() {
    QVERIFY(FHome.isValid());
    QString error;
    QVERIFY2(FBus.Start(&error), qPrintable(error));
    QVERIFY2(FDaemon.Start(FBus, FHome.path(), "test-login-password", &error), qPrintable(error));
    UseSession(FBus, FHome.path());
    QStandardPaths::setTestModeEnabled(true);
    // The file the program reads under XDG_CONFIG_HOME.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, FHome.filePath(QStringLiteral(".config")));
    QCOMPARE(SettingsFileName(), FHome.filePath(QStringLiteral(".config/Korvane/Korvane.ini")));
    FGateway = std::make_unique<TLowPortGateway>();
    QVERIFY(FGateway->Port());
    QVERIFY(FGateway->MakeAccount("amy", AmyPassword));
    QVERIFY(FGateway->MakeAccount("warden", WardenPassword));
    FKeyring = std::make_unique<TSecretServiceKeyring>();
  }
  void cleanupTestCase() {
    FKeyring.reset();
    FGateway.reset();
    FDaemon.Stop();
    FBus.Stop();
  }
  void init() { QFile::remove(SettingsFileName()); }

  void rememberedAcrossRuns();
  void guardWithoutScreen_data();
  void guardWithoutScreen();
};

void tst_KeyringSession::rememberedAcrossRuns() {
  TBoxRecorder boxes;
  {
    TBotWindows windows;
    TForm1* amy = windows.Open();
    TOKBottomDlg* setup = windows.Find(amy)->OKBottomDlg();
    setup->Edit1->setText(QStringLiteral("amy"));
    setup->Edit2->setText(AmyPassword);
    setup->Edit3->setText(QStringLiteral("Keep"));
    setup->ComboBox1->setEditText(QStringLiteral("127.0.0.1"));
    setup->SpinEdit1->SetText(QString::number(FGateway->Port()));
    // The keyring is there: the item stays usable once the menu has looked.
    emit amy->Options1->aboutToShow();
    amy->RememberPassword1->trigger();
    amy->ConnectAtStart1->trigger();
    amy->SaveSettings1->trigger();
    QVERIFY(QTest::qWaitFor([&] { return LogHas(amy, QStringLiteral("The password of amy is kept in the keyring")); },
                            Timeout));
    QVERIFY(amy->RememberPassword1->isEnabled());
    windows.CloseAll();
    QTRY_COMPARE(windows.Count(), std::size_t(0));
  }
  NoFileHolds(AmyPassword);
  // Kept under the profile's identity, not its login name.
  const QString key = SecretKey(*LoadProfile(QStringLiteral("amy")));
  QVERIFY(!key.isEmpty());
  QCOMPARE(Read(QStringLiteral("amy")).Result, TKeyring::TResult::NotFound);
  TKeyring::TAnswer kept = Read(key);
  QCOMPARE(kept.Result, TKeyring::TResult::Done);
  QCOMPARE(kept.Secret, AmyPassword);
  // Started again: the password comes back and the gateway takes it.
  TBotWindows windows;
  QVERIFY(windows.OpenAtStart({}));
  TForm1* amy = windows.Forms()[0];
  QVERIFY(QTest::qWaitFor([&] { return amy->BattleChat1->Connected() && amy->BattleChat1->CurrentChannel() == "Keep"; },
                          Timeout));
  QCOMPARE(amy->Profile().Password, AmyPassword);
  // Unticked and saved: gone from the keyring.
  amy->RememberPassword1->trigger();
  amy->SaveSettings1->trigger();
  QVERIFY(QTest::qWaitFor(
      [&] { return LogHas(amy, QStringLiteral("The password of amy is no longer kept in the keyring")); }, Timeout));
  QCOMPARE(Read(key).Result, TKeyring::TResult::NotFound);
  // Kept again, then Forget Settings: gone again.
  amy->RememberPassword1->trigger();
  amy->SaveSettings1->trigger();
  QTRY_COMPARE_WITH_TIMEOUT(Read(key).Secret, AmyPassword, Timeout);
  amy->ForgetSettings1->trigger();
  QVERIFY(SavedProfiles().isEmpty());
  QTRY_COMPARE_WITH_TIMEOUT(Read(key).Result, TKeyring::TResult::NotFound, Timeout);
  NoFileHolds(AmyPassword);
  QVERIFY(boxes.Boxes.size() == 1);  // Forget asked first
}

void tst_KeyringSession::guardWithoutScreen_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<bool>("remembers");
  QTest::addColumn<QString>("inKeyring");   // empty: nothing kept
  QTest::addColumn<QString>("credential");  // empty: none handed over
  QTest::addColumn<bool>("logsIn");
  QTest::addColumn<QByteArray>("said");  // a line of its log, once
  QTest::newRow("from the keyring") << "warden" << true << WardenPassword << QString() << true << QByteArray();
  QTest::newRow("the credential first") << "warden" << true << QStringLiteral("not-this-one") << WardenPassword << true
                                        << QByteArray();
  QTest::newRow("remembered, none kept") << "warden" << true << QString() << QString() << false
                                         << QByteArray("The keyring gave no password of warden");
  QTest::newRow("none remembered, none handed") << "open" << false << QString() << QString() << true
                                                << QByteArray("No password was handed over or remembered for open");
}

void tst_KeyringSession::guardWithoutScreen() {
  QFETCH(QString, name);
  QFETCH(bool, remembers);
  QFETCH(QString, inKeyring);
  QFETCH(QString, credential);
  QFETCH(bool, logsIn);
  QFETCH(QByteArray, said);
  TProfile guard = Guard(name, remembers);
  QVERIFY(SaveProfile(guard));
  const QString key = SecretKey(guard);
  QCOMPARE(key, SecretKey(*LoadProfile(name)));
  if (inKeyring.isEmpty())
    QCOMPARE(Ask([&](TKeyring::TDone D) { FKeyring->Remove(key, std::move(D)); }).Result, TKeyring::TResult::Done);
  else
    QCOMPARE(Ask([&](TKeyring::TDone D) { FKeyring->Write(key, inKeyring, std::move(D)); }).Result,
             TKeyring::TResult::Done);
  QDir credentials(FHome.filePath(QStringLiteral("credentials")));
  credentials.removeRecursively();
  if (!credential.isEmpty()) {
    QVERIFY(credentials.mkpath(QStringLiteral(".")));
    QFile file(credentials.filePath(QStringLiteral("password")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(credential.toUtf8() + "\n");
  }
  auto witness = FGateway->Witness("Keep");
  QVERIFY(witness);
  QProcess program;
  Prepare(program, name);
  program.start();
  QByteArray output;
  const auto readOutput = [&] { output += program.readAllStandardOutput(); };
  if (logsIn) {
    QVERIFY2(Saw(*witness, "1002 JOIN " + name.toUtf8()), output.constData());
    QVERIFY(QTest::qWaitFor(
        [&] {
          readOutput();
          return output.contains("Joining channel: Keep\n");
        },
        Timeout));
  } else {
    QVERIFY(QTest::qWaitFor(
        [&] {
          readOutput();
          return output.contains(said);
        },
        Timeout));
    QTest::qWait(300);
    readOutput();
    QVERIFY2(!output.contains("Connecting to"), output.constData());
  }
  program.terminate();
  QVERIFY(program.waitForFinished(Timeout));
  readOutput();
  const QByteArray errors = program.readAllStandardError();
  if (!said.isEmpty()) QCOMPARE(output.count(said), 1);
  for (const QString& secret : {WardenPassword, QStringLiteral("not-this-one")}) {
    QVERIFY2(!output.contains(secret.toUtf8()), output.constData());
    QVERIFY2(!errors.contains(secret.toUtf8()), errors.constData());
  }
  credentials.removeRecursively();
  NoFileHolds(WardenPassword);
}

QTEST_MAIN(tst_KeyringSession)
#include "tst_keyringsession.moc"
