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

#include <signal.h>

#include "InProcessGateway.h"
#include "Settings.h"

namespace {

constexpr int Timeout = 30000;

// The gateway on a port a profile can hold (the setup's port field goes up to 9999).
class TLowPortGateway {
 public:
  TLowPortGateway() : FGateway(Config()) {
    const int start = static_cast<int>(QCoreApplication::applicationPid() % 7000);
    for (int i = 0; i < 7000 && !FPort; ++i) {
      const auto port = static_cast<quint16>(2000 + (start + i) % 7000);
      if (FGateway.listen(QHostAddress(QHostAddress::LocalHost), port)) FPort = port;
    }
  }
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

}  // namespace

class tst_Program : public QObject {
  Q_OBJECT
  QTemporaryDir FDir;

  // The program with the settings of this test, without a screen.
  void Prepare(QProcess& Program, const QStringList& Arguments) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), FDir.path());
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
    QStandardPaths::setTestModeEnabled(true);
    // The same file the program reads under XDG_CONFIG_HOME.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, FDir.path());
    QCOMPARE(SettingsFileName(), FDir.filePath(QStringLiteral("Korvane/Korvane.ini")));
  }
  void init() { QFile::remove(SettingsFileName()); }

  void options_data();
  void options();
  void offscreenGuard();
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
  TProfile guard;
  guard.LoginName = QStringLiteral("warden");
  guard.Server = QStringLiteral("127.0.0.1");
  guard.Port = gateway.Port();
  guard.HomeChannel = QStringLiteral("Keep");
  guard.Bot.Owner = "boss";
  guard.Bot.AutoBan = true;
  guard.Options.ConnectAtStart = true;
  QVERIFY(SaveProfile(guard));
  TProfile other = guard;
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
  TProfile guard;
  guard.LoginName = QStringLiteral("warden");
  guard.Server = QStringLiteral("127.0.0.1");
  guard.Port = gateway.Port();
  guard.HomeChannel = QStringLiteral("Keep");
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
