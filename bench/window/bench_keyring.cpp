// Connect at Start with a remembered password against one handed over: the time from the main
// window shown to the first byte of its login at a loopback listener (goal: the keyring adds at
// most 200 ms). The keyring is GNOME Keyring on a private bus of the benchmark's own, its login
// keyring unlocked by a test password. Each start is a fresh process, as a real start is (so the
// keyring's library is loaded and its session opened every time); the rounds of the two kinds
// alternate.
// Usage: bench_keyring [ROUNDS]                  (default 15 of each)
//        bench_keyring start remembered|handed   (one start in this process: prints its ms)

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "BotWindows.h"
#include "Keyring.h"
#include "PrivateSession.h"
#include "Settings.h"
#include "Unit1.h"

namespace {

const QString Password = QStringLiteral("bench-k3yring-pw");

TProfile Profile(bool Remembered, quint16 Port) {
  TProfile p;
  p.LoginName = Remembered ? QStringLiteral("remembered") : QStringLiteral("handed");
  p.Server = QStringLiteral("127.0.0.1");
  p.Port = Port;
  p.Options.ConnectAtStart = true;
  p.Options.RememberPassword = Remembered;
  return p;
}

void UseSettingsUnder(const QString& Home) {
  QStandardPaths::setTestModeEnabled(true);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, Home + QStringLiteral("/.config"));
}

// Sees the first main window shown.
class TShown : public QObject {
 public:
  QElapsedTimer Since;
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::Show && !Since.isValid() && qobject_cast<TForm1*>(Watched)) Since.start();
    return false;
  }
};

// One start: the window opens for its saved profile, connects at start, and the listener
// receives the login's first byte.
int Start(bool Remembered) {
  UseSettingsUnder(qEnvironmentVariable("HOME"));
  QTcpServer listener;
  for (quint16 port = 2000 + static_cast<quint16>(QCoreApplication::applicationPid() % 7000);
       !listener.isListening() && port < 9999; ++port)
    listener.listen(QHostAddress::LocalHost, port);
  if (!listener.isListening()) return 1;
  TProfile profile = Profile(Remembered, listener.serverPort());
  // The one saved profile of its kind, at this start's port: its password stays under its identity.
  if (const std::optional<TProfile> saved = LoadProfile(profile.LoginName)) profile.Id = saved->Id;
  if (!SaveProfile(profile)) return 1;
  std::optional<qint64> ms;
  TShown shown;
  QObject::connect(&listener, &QTcpServer::newConnection, [&] {
    QTcpSocket* socket = listener.nextPendingConnection();
    QObject::connect(socket, &QTcpSocket::readyRead, [&] {
      if (!ms && shown.Since.isValid()) ms = shown.Since.nsecsElapsed();
    });
  });
  qApp->installEventFilter(&shown);
  TBotWindows windows;
  // Handed over as the service manager hands a credential over.
  const QString handed = Password;
  if (!windows.OpenAtStart(profile.LoginName, Remembered ? nullptr : &handed)) return 1;
  QElapsedTimer limit;
  limit.start();
  while (!ms && limit.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  if (!ms) return 1;
  std::printf("%.3f\n", static_cast<double>(*ms) / 1e6);
  return 0;
}

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V.empty() ? 0 : V[V.size() / 2];
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  if (args.size() == 2 && args[0] == QLatin1String("start")) return Start(args[1] == QLatin1String("remembered"));
  const int rounds = args.isEmpty() ? 15 : std::max(1, args[0].toInt());

  QTemporaryDir home;
  TPrivateBus bus;
  TKeyringDaemon daemon;
  QString error;
  if (!home.isValid() || !bus.Start(&error) || !daemon.Start(bus, home.path(), "bench-login-password", &error)) {
    std::fprintf(stderr, "bench_keyring: no private session: %s\n", qPrintable(error));
    return 1;
  }
  UseSession(bus, home.path());
  UseSettingsUnder(home.path());
  // The remembered profile's password, kept as Save Settings keeps it.
  {
    TProfile remembered = Profile(true, 0);
    if (!SaveProfile(remembered)) {
      std::fprintf(stderr, "bench_keyring: the profile could not be saved\n");
      return 1;
    }
    TSecretServiceKeyring keyring;
    std::optional<TKeyring::TResult> written;
    keyring.Write(SecretKey(remembered), Password, [&](TKeyring::TAnswer A) { written = A.Result; });
    if (!session_detail::WaitFor([&] { return written.has_value(); }) || *written != TKeyring::TResult::Done) {
      std::fprintf(stderr, "bench_keyring: the password could not be kept\n");
      return 1;
    }
  }
  std::vector<double> remembered;
  std::vector<double> handed;
  for (int i = 0; i < rounds; ++i) {
    for (const bool kind : {true, false}) {
      QProcess start;
      start.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("start"), kind ? QStringLiteral("remembered") : QStringLiteral("handed")});
      if (!start.waitForFinished(30000) || start.exitCode() != 0) {
        std::fprintf(stderr, "bench_keyring: a start failed: %s\n", start.readAllStandardError().constData());
        return 1;
      }
      (kind ? remembered : handed).push_back(start.readAllStandardOutput().trimmed().toDouble());
    }
  }
  const double r = Median(remembered);
  const double h = Median(handed);
  std::printf("window shown to first login byte, median of %d fresh starts each:\n", rounds);
  std::printf("  password handed over (no keyring)     %8.1f ms\n", h);
  std::printf("  password remembered in the keyring    %8.1f ms   (slowest %.1f ms)\n", r,
              *std::max_element(remembered.begin(), remembered.end()));
  const double added = r - h;
  std::printf("%-58s %8.1f ms (goal <= 200) %s\n", "the keyring adds", added, added <= 200 ? "ok" : "MISSED");
  return 0;
}
