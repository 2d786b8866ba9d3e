// The program itself, run as a process without a screen: its command-line options and their
// errors, and a guard started for one profile with Connect at Start against the in-process
// gateway, its log on standard output, ended by the owner's !shutdown with status 0, or by the
// service manager's stop (SIGTERM, and SIGINT and SIGHUP alike) with nothing of its logs lost.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <QLockFile>

#include <csignal>

#include <signal.h>

#include "CommandLine.h"
#include "InProcessGateway.h"
#include "ProfileLock.h"
#include "Settings.h"

namespace {

constexpr int Timeout = 30000;

// The gateway on a port a profile can hold (the setup's port field goes up to 9999).
class TLowPortGateway {
 public:
  TLowPortGateway() : FGateway(Config()) { FPort = listenOnLowPort(FGateway); }
  quint16 Port() const { return FPort; }
  // The guard may ban: the one who makes a channel is only its tempOP.
  static gateway::GatewayConfig Config() {
    gateway::GatewayConfig config = quietConfig();
    config.admins = {"warden"};
    return config;
  }
  std::unique_ptr<ScriptedClient> LogIn(const QByteArray& Name) {
    auto client = std::make_unique<ScriptedClient>(FPort);
    if (!client->waitConnected()) return nullptr;
    client->login(Name, "pw");
    if (!client->waitForLine("1018 INFO \"motd-end\"")) return nullptr;
    return client;
  }

 private:
  gateway::TcpGateway FGateway;
  quint16 FPort = 0;
};

bool Saw(ScriptedClient& Client, const QByteArray& Prefix) {
  return QTest::qWaitFor(
      [&] {
        const QList<QByteArray>& lines = Client.allLines();
        return std::any_of(lines.begin(), lines.end(), [&](const QByteArray& l) { return l.startsWith(Prefix); });
      },
      Timeout);
}

// The process that holds a lock file, as the lock file says; 0 when there is none.
qint64 LockHolder(const QString& Id) {
  QLockFile lock(ProfileLockFile(Id));
  qint64 pid = 0;
  return lock.getLockInfo(&pid, nullptr, nullptr) ? pid : 0;
}

// The guard's profile on the test's gateway: warden, at home in Keep.
TProfile Warden(quint16 Port) {
  TProfile guard;
  guard.LoginName = QStringLiteral("warden");
  guard.Server = QStringLiteral("127.0.0.1");
  guard.Port = Port;
  guard.HomeChannel = QStringLiteral("Keep");
  return guard;
}

}  // namespace

class tst_Program : public QObject {
  Q_OBJECT
  QTemporaryDir FDir;
  QTemporaryDir FRuntime;  // the running copies' locks of this test and its programs

  // The program with the settings of this test, without a screen.
  void Prepare(QProcess& Program, const QStringList& Arguments) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), FDir.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), FRuntime.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), FDir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("CREDENTIALS_DIRECTORY"), FDir.filePath(QStringLiteral("credentials")));
    Program.setProcessEnvironment(env);
    Program.setProgram(QStringLiteral(KORVANE_PROGRAM));
    Program.setArguments(Arguments);
  }

 private slots:
  void initTestCase() {
    QVERIFY(FDir.isValid());
    QVERIFY(FRuntime.isValid());
    qputenv("XDG_RUNTIME_DIR", FRuntime.path().toUtf8());
    QStandardPaths::setTestModeEnabled(true);
    // The same file the program reads under XDG_CONFIG_HOME.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, FDir.path());
    QCOMPARE(SettingsFileName(), FDir.filePath(QStringLiteral("Korvane/Korvane.ini")));
  }
  void init() { QFile::remove(SettingsFileName()); }

  void options_data();
  void options();
  void offscreenGuard();
  void offscreenWindowIsForItsBot_data();
  void offscreenWindowIsForItsBot();
  void profileRunElsewhere_data();
  void profileRunElsewhere();
  void lockOfAProgramThatDied();
  void serviceStaysDownWhenRunElsewhere();
  void serviceStop_data();
  void serviceStop();
};

void tst_Program::options_data() {
  QTest::addColumn<QStringList>("saved");
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<int>("status");
  QTest::addColumn<QByteArray>("out");  // the whole of standard output, or a piece of it
  QTest::addColumn<QByteArray>("err");  // a piece of standard error

  QTest::newRow("--list-profiles") << QStringList{"amy", "bob"} << QStringList{"--list-profiles"} << 0
                                   << QByteArray("amy\nbob\n") << QByteArray();
  QTest::newRow("--list-profiles, none saved") << QStringList{} << QStringList{"--list-profiles"} << 0 << QByteArray()
                                               << QByteArray();
  QTest::newRow("--help") << QStringList{} << QStringList{"--help"} << 0 << QByteArray("--profile NAME")
                          << QByteArray();
  QTest::newRow("unknown option") << QStringList{} << QStringList{"--bogus"} << 2 << QByteArray()
                                  << QByteArray("korvane: unknown option '--bogus'");
  QTest::newRow("--profile without name") << QStringList{} << QStringList{"--profile"} << 2 << QByteArray()
                                          << QByteArray("--profile needs a profile's name");
  QTest::newRow("unknown profile") << QStringList{"amy"} << QStringList{"--profile", "zed"} << 2 << QByteArray()
                                   << QByteArray("no saved profile named 'zed'; saved profiles: amy");
  // Two profiles with one login name: each is listed as --profile finds it alone.
  QTest::newRow("--list-profiles, a login name shared")
      << QStringList{"amy", "bob", "AMY"} << QStringList{"--list-profiles"} << 0
      << QByteArray("Profile1\nbob\nProfile3\n") << QByteArray();
  QTest::newRow("--profile, a login name shared")
      << QStringList{"amy", "bob", "AMY"} << QStringList{"--profile", "amy"} << 2 << QByteArray()
      << QByteArray("2 saved profiles have the login name 'amy'; give one of Profile1, Profile3 instead");
  QTest::newRow("unknown profile, a login name shared")
      << QStringList{"amy", "AMY"} << QStringList{"--profile", "zed"} << 2 << QByteArray()
      << QByteArray("saved profiles: Profile1, Profile2");
}

void tst_Program::options() {
  QFETCH(QStringList, saved);
  QFETCH(QStringList, arguments);
  QFETCH(int, status);
  QFETCH(QByteArray, out);
  QFETCH(QByteArray, err);
  for (const QString& name : saved) {
    TProfile p;
    p.LoginName = name;
    QVERIFY(SaveProfile(p));
  }
  QProcess program;
  Prepare(program, arguments);
  program.start();
  QVERIFY(program.waitForFinished(Timeout));
  const QByteArray output = program.readAllStandardOutput();
  const QByteArray errors = program.readAllStandardError();
  QCOMPARE(program.exitStatus(), QProcess::NormalExit);
  QCOMPARE(program.exitCode(), status);
  if (arguments.contains(QLatin1String("--list-profiles")))
    QCOMPARE(output, out);
  else
    QVERIFY2(output.contains(out), output.constData());
  QVERIFY2(errors.contains(err), errors.constData());
  if (status == 2) QVERIFY(output.isEmpty());
}

void tst_Program::offscreenGuard() {
  TLowPortGateway gateway;
  QVERIFY(gateway.Port());
  // A guard's profile as it was saved on a machine with a screen: Autoban on, the owner named,
  // connect at start; its password comes from the service manager.
  TProfile guard = Warden(gateway.Port());
  guard.Bot.Owner = "boss";
  guard.Bot.AutoBan = true;
  guard.Options.ConnectAtStart = true;
  QVERIFY(SaveProfile(guard));
  TProfile other = guard;
  other.Id.clear();  // a profile of its own
  other.LoginName = QStringLiteral("spare");
  QVERIFY(SaveProfile(other));
  QVERIFY(QDir(FDir.path()).mkpath(QStringLiteral("credentials")));
  QFile password(FDir.filePath(QStringLiteral("credentials/password")));
  QVERIFY(password.open(QIODevice::WriteOnly));
  password.write("s3cret\n");
  password.close();

  // The owner waits in the channel.
  auto boss = gateway.LogIn("boss");
  QVERIFY(boss);
  QProcess program;
  Prepare(program, {QStringLiteral("--profile"), QStringLiteral("warden")});
  program.start();
  QVERIFY(QTest::qWaitFor([&] { return program.state() == QProcess::Running; }, Timeout));
  // The guard comes by itself, into its home channel, and says so on standard output.
  QByteArray output;
  const auto said = [&](const QByteArray& Line) {
    return QTest::qWaitFor(
        [&] {
          output += program.readAllStandardOutput();
          return output.contains(Line);
        },
        Timeout);
  };
  QVERIFY2(said("Joining channel: Keep\n"), output.constData());
  boss->send("/join Keep\r\n");
  QVERIFY(Saw(*boss, "1001 USER warden"));
  // Only the one profile did.
  QVERIFY(!std::any_of(boss->allLines().begin(), boss->allLines().end(),
                       [](const QByteArray& l) { return l.contains("spare"); }));
  // It guards as it does on screen: whoever else enters is banned.
  auto carl = gateway.LogIn("carl");
  QVERIFY(carl);
  carl->send("/join Keep\r\n");
  QVERIFY(Saw(*boss, "1018 INFO \"carl has been banned by warden"));
  // Every line of its log is on standard output, plain.
  QVERIFY2(said("carl has been banned by warden.\n"), output.constData());
  QVERIFY2(output.startsWith("<<< Connecting to 127.0.0.1 >>>\n"), output.constData());
  QVERIFY(!output.contains('\x1B'));
  // The owner ends it: the program ends with status 0.
  boss->send("/w warden !shutdown\r\n");
  // The gateway runs in this process: the loop turns while the program ends.
  const bool ended = QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, Timeout);
  output += program.readAllStandardOutput();
  QVERIFY2(ended, (output + program.readAllStandardError()).constData());
  QCOMPARE(program.exitStatus(), QProcess::NormalExit);
  QCOMPARE(program.exitCode(), 0);
  QVERIFY(Saw(*boss, "1003 LEAVE warden"));
  const QByteArray errors = program.readAllStandardError();
  QVERIFY2(!errors.contains("s3cret") && !output.contains("s3cret"), errors.constData());
}

void tst_Program::offscreenWindowIsForItsBot_data() {
  QTest::addColumn<bool>("refused");
  QTest::newRow("connects without Connect at Start") << false;
  QTest::newRow("a login refused for good ends it") << true;
}

// Without a screen nobody clicks Connect: the window connects whatever Connect at Start says, and
// a login refused for good ends the program with its own status and the reason, instead of a
// process that runs and does nothing.
void tst_Program::offscreenWindowIsForItsBot() {
  QFETCH(bool, refused);
  TLowPortGateway gateway;
  QVERIFY(gateway.Port());
  TProfile guard = Warden(gateway.Port());
  guard.Bot.Owner = "boss";
  guard.Options.ConnectAtStart = false;
  QVERIFY(SaveProfile(guard));
  QVERIFY(QDir(FDir.path()).mkpath(QStringLiteral("credentials")));
  QFile password(FDir.filePath(QStringLiteral("credentials/password")));
  QVERIFY(password.open(QIODevice::WriteOnly));
  password.write("s3cret\n");
  password.close();
  if (refused) {
    // The account's password is another: the gateway keeps the first one it was given.
    auto earlier = gateway.LogIn("warden");
    QVERIFY(earlier);
    earlier->send("/quit\r\n");
    QVERIFY(Saw(*earlier, "1018 INFO \"Connection closed.\""));
  }
  auto boss = gateway.LogIn("boss");
  QVERIFY(boss);
  boss->send("/join Keep\r\n");
  QProcess program;
  Prepare(program, {QStringLiteral("--profile"), QStringLiteral("warden")});
  program.start();
  QVERIFY(program.waitForStarted(Timeout));
  if (!refused) {
    QVERIFY(Saw(*boss, "1002 JOIN warden"));
    boss->send("/w warden !shutdown\r\n");
  }
  QVERIFY(QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, Timeout));
  const QByteArray errors = program.readAllStandardError();
  QCOMPARE(program.exitStatus(), QProcess::NormalExit);
  QCOMPARE(program.exitCode(), refused ? EndedForGoodStatus : 0);
  QCOMPARE(errors.contains("korvane: profile warden: the gateway refused the login"), refused);
  QVERIFY(!errors.contains("s3cret"));
}

// Another program runs the profile: the program without a screen says which process, opens no
// window, connects nothing and ends with status 3, for that profile alone and for all of them.
void tst_Program::profileRunElsewhere_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::newRow("--profile") << QStringList{"--profile", "warden"};
  QTest::newRow("every profile") << QStringList{};
}

void tst_Program::profileRunElsewhere() {
  QFETCH(QStringList, arguments);
  TLowPortGateway gateway;
  QVERIFY(gateway.Port());
  TProfile spare;
  spare.LoginName = QStringLiteral("spare");
  QVERIFY(SaveProfile(spare));
  TProfile guard;
  guard.LoginName = QStringLiteral("warden");
  guard.Server = QStringLiteral("127.0.0.1");
  guard.Port = gateway.Port();
  guard.Options.ConnectAtStart = true;
  QVERIFY(SaveProfile(guard));
  TProfileLock elsewhere(guard.Id);
  QCOMPARE(elsewhere.TryLock(), TProfileLock::TResult::Taken);
  auto watcher = gateway.LogIn("watcher");
  QVERIFY(watcher);
  QProcess program;
  Prepare(program, arguments);
  program.start();
  QVERIFY(program.waitForStarted(Timeout));
  QVERIFY(QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, Timeout));
  const QByteArray errors = program.readAllStandardError();
  QCOMPARE(program.exitStatus(), QProcess::NormalExit);
  QCOMPARE(program.exitCode(), 3);
  const QByteArray said = "korvane: profile warden is already running in process " +
                          QByteArray::number(QCoreApplication::applicationPid()) + " (tst_program)";
  QVERIFY2(errors.contains(said), errors.constData());
  QVERIFY(program.readAllStandardOutput().isEmpty());
  // Nobody logged in as the guard, and the lock is still this test's.
  QTest::qWait(100);
  QVERIFY(!std::any_of(watcher->allLines().begin(), watcher->allLines().end(),
                       [](const QByteArray& l) { return l.contains("warden"); }));
  QVERIFY(elsewhere.Held());
  QCOMPARE(LockHolder(guard.Id), QCoreApplication::applicationPid());
}

// A guard that died (killed, crashed) leaves its lock file behind; the next start takes it over
// and runs, and while that one runs, another start is refused.
void tst_Program::lockOfAProgramThatDied() {
  TProfile guard;
  guard.LoginName = QStringLiteral("warden");
  QVERIFY(SaveProfile(guard));
  const QString lockFile = ProfileLockFile(guard.Id);
  QProcess first;
  Prepare(first, {QStringLiteral("--profile"), QStringLiteral("warden")});
  first.start();
  QVERIFY(first.waitForStarted(Timeout));
  QVERIFY(QTest::qWaitFor([&] { return LockHolder(guard.Id) == first.processId(); }, Timeout));
  const qint64 died = first.processId();
  ::kill(static_cast<pid_t>(died), SIGKILL);
  QVERIFY(first.waitForFinished(Timeout));
  QCOMPARE(first.exitStatus(), QProcess::CrashExit);
  QVERIFY(QFile::exists(lockFile));  // left behind
  QCOMPARE(LockHolder(guard.Id), died);

  QProcess second;
  Prepare(second, {QStringLiteral("--profile"), QStringLiteral("warden")});
  second.start();
  QVERIFY(second.waitForStarted(Timeout));
  QVERIFY2(QTest::qWaitFor([&] { return LockHolder(guard.Id) == second.processId(); }, Timeout),
           second.readAllStandardError().constData());
  QCOMPARE(second.state(), QProcess::Running);
  // The one that runs it now is a program of its own name.
  QProcess third;
  Prepare(third, {QStringLiteral("--profile"), QStringLiteral("warden")});
  third.start();
  QVERIFY(third.waitForFinished(Timeout));
  QCOMPARE(third.exitCode(), 3);
  const QByteArray errors = third.readAllStandardError();
  QVERIFY2(errors.contains("korvane: profile warden is already running in process " +
                           QByteArray::number(second.processId()) + " (korvane)"),
           errors.constData());
  ::kill(static_cast<pid_t>(second.processId()), SIGKILL);
  QVERIFY(second.waitForFinished(Timeout));
}

// The service unit does not restart a guard that found its profile run elsewhere: trying again
// would only find it so again.
void tst_Program::serviceStaysDownWhenRunElsewhere() {
  QFile unit(QStringLiteral(KORVANE_SOURCE_DIR "/data/korvane@.service"));
  QVERIFY(unit.open(QIODevice::ReadOnly | QIODevice::Text));
  QStringList kept;
  while (!unit.atEnd()) {
    const QString line = QString::fromUtf8(unit.readLine()).trimmed();
    if (line.startsWith(QLatin1String("RestartPreventExitStatus=")))
      kept += line.section(QLatin1Char('='), 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
  }
  QVERIFY2(kept.contains(QString::number(ProfileHeldStatus)), qPrintable(kept.join(' ')));
  QVERIFY2(kept.contains(QString::number(UsageErrorStatus)), qPrintable(kept.join(' ')));
  QVERIFY2(kept.contains(QString::number(EndedForGoodStatus)), qPrintable(kept.join(' ')));
}

void tst_Program::serviceStop_data() {
  QTest::addColumn<int>("signal");
  QTest::newRow("SIGTERM") << SIGTERM;
  QTest::newRow("SIGINT") << SIGINT;
  QTest::newRow("SIGHUP") << SIGHUP;
}

void tst_Program::serviceStop() {
  QFETCH(int, signal);
  TLowPortGateway gateway;
  QVERIFY(gateway.Port());
  TProfile guard = Warden(gateway.Port());
  guard.Options.ConnectAtStart = true;
  guard.Options.KeepLogs = true;
  QVERIFY(SaveProfile(guard));
  QDir logs(FDir.filePath(QStringLiteral("data/Korvane/logs/warden")));
  logs.removeRecursively();
  auto boss = gateway.LogIn("boss");
  QVERIFY(boss);
  QProcess program;
  Prepare(program, {QStringLiteral("--profile"), QStringLiteral("warden")});
  program.start();
  QByteArray output;
  const auto said = [&](const QByteArray& Line) {
    return QTest::qWaitFor(
        [&] {
          output += program.readAllStandardOutput();
          return output.contains(Line);
        },
        Timeout);
  };
  QVERIFY2(said("Joining channel: Keep\n"), output.constData());
  boss->send("/join Keep\r\n");
  QVERIFY(Saw(*boss, "1001 USER warden"));
  // A burst of talk, and the stop while its lines are on their way to standard output and the file.
  QByteArray burst;
  constexpr int Lines = 2000;
  for (int i = 0; i < Lines; ++i) burst += "line " + QByteArray::number(i) + " of the burst\r\n";
  boss->send(burst);
  QVERIFY2(said("<boss> line 0 of the burst\n"), output.constData());
  QCOMPARE(::kill(static_cast<pid_t>(program.processId()), signal), 0);
  const bool ended = QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, Timeout);
  output += program.readAllStandardOutput();
  QVERIFY2(ended, program.readAllStandardError().constData());
  // Ended as File, Exit ends it: the connection closed, status 0.
  QCOMPARE(program.exitStatus(), QProcess::NormalExit);
  QCOMPARE(program.exitCode(), 0);
  QVERIFY(Saw(*boss, "1003 LEAVE warden"));
  // Every line that reached the window reached both standard output and the file, to the last.
  QList<QByteArray> shown;
  for (const QByteArray& line : output.split('\n'))
    if (line.startsWith("<boss> line ")) shown << line;
  QVERIFY(!shown.isEmpty());
  QList<QByteArray> kept;
  for (const QString& name : logs.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
    QFile file(logs.filePath(name));
    QVERIFY(file.open(QIODevice::ReadOnly));
    for (const QByteArray& line : file.readAll().split('\n'))
      if (line.size() > 20 && line.mid(20).startsWith("<boss> line ")) kept << line.mid(20);
  }
  QCOMPARE(kept.size(), shown.size());
  QCOMPARE(kept, shown);
  for (int i = 0; i < shown.size(); ++i) QCOMPARE(shown[i], "<boss> line " + QByteArray::number(i) + " of the burst");
}

QTEST_GUILESS_MAIN(tst_Program)
#include "tst_program.moc"
