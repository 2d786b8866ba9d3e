#pragma once
// A desktop session of a test's own, for what talks to the session bus: a private session bus
// (a dbus-daemon of the test's that starts no service by itself, so that nothing of the
// machine's answers on it) and, on it, GNOME Keyring's Secret Service, its keyrings kept under a
// home of the test's, with a login keyring that a test password unlocks, or left locked.
// Header only: the desktop's and the window's tests and the keyring's benchmark share it.

#include <QByteArray>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <functional>

namespace session_detail {

// Turns the event loop until Ready or the time is up.
inline bool WaitFor(const std::function<bool()>& Ready, int Ms = 20000) {
  QDeadlineTimer deadline(Ms);
  while (!Ready()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(5);
  }
  return true;
}

inline void Stop(QProcess& Process) {
  if (Process.state() == QProcess::NotRunning) return;
  Process.terminate();
  if (!Process.waitForFinished(5000)) {
    Process.kill();
    Process.waitForFinished(5000);
  }
}

}  // namespace session_detail

class TPrivateBus {
 public:
  TPrivateBus() = default;
  TPrivateBus(const TPrivateBus&) = delete;
  TPrivateBus& operator=(const TPrivateBus&) = delete;
  ~TPrivateBus() { Stop(); }

  // Starts the bus; false, with the reason in Error, when it cannot.
  bool Start(QString* Error) {
    const auto fail = [Error](const QString& Why) {
      if (Error) *Error = Why;
      return false;
    };
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
      return fail(QStringLiteral("dbus-daemon is not installed"));
    if (!FDir.isValid()) return fail(QStringLiteral("no temporary folder for the bus"));
    // No service folders: a name nobody on the bus owns stays unowned.
    QFile config(FDir.filePath(QStringLiteral("bus.conf")));
    if (!config.open(QIODevice::WriteOnly)) return fail(QStringLiteral("cannot write the bus's configuration"));
    config.write(
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:dir=" +
        QFile::encodeName(FDir.path()) +
        "</listen><auth>EXTERNAL</auth>"
        "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    config.close();
    FDaemon.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                   QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    if (!FDaemon.waitForStarted()) return fail(QStringLiteral("dbus-daemon did not start"));
    if (!session_detail::WaitFor([this] { return FDaemon.canReadLine(); }))
      return fail(QStringLiteral("dbus-daemon gave no address"));
    FAddress = QString::fromUtf8(FDaemon.readLine()).trimmed();
    return !FAddress.isEmpty() || fail(QStringLiteral("dbus-daemon gave an empty address"));
  }
  QString Address() const { return FAddress; }
  void Stop() { session_detail::Stop(FDaemon); }

  // Whether a name is owned on the bus, asked on a connection of the question's own.
  bool Owned(const QString& Name) const {
    const QString connection = QStringLiteral("private-bus-question");
    bool owned = false;
    {
      QDBusConnection bus = QDBusConnection::connectToBus(FAddress, connection);
      owned = bus.isConnected() && bus.interface()->isServiceRegistered(Name).value();
    }
    QDBusConnection::disconnectFromBus(connection);
    return owned;
  }

 private:
  QTemporaryDir FDir;
  QProcess FDaemon;
  QString FAddress;
};

class TKeyringDaemon {
 public:
  TKeyringDaemon() = default;
  TKeyringDaemon(const TKeyringDaemon&) = delete;
  TKeyringDaemon& operator=(const TKeyringDaemon&) = delete;
  ~TKeyringDaemon() { Stop(); }

  // Starts the Secret Service on Bus with its keyrings under Home. With an UnlockPassword the
  // login keyring is unlocked by it (and made with it where there is none); without, it stays
  // locked, and no prompt can unlock it (none answers on the bus).
  bool Start(const TPrivateBus& Bus, const QString& Home, const QByteArray& UnlockPassword, QString* Error) {
    const auto fail = [Error](const QString& Why) {
      if (Error) *Error = Why;
      return false;
    };
    if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
      return fail(QStringLiteral("gnome-keyring-daemon is not installed"));
    if (!FRuntime.isValid()) return fail(QStringLiteral("no temporary folder for the keyring's sockets"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), Home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), Home + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), FRuntime.path());
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), Bus.Address());
    for (const char* shown : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP"})
      env.remove(QString::fromLatin1(shown));
    FDaemon.setProcessEnvironment(env);
    // Its warnings (no prompt to be had) are no news to a test.
    FDaemon.setStandardOutputFile(QProcess::nullDevice());
    FDaemon.setStandardErrorFile(QProcess::nullDevice());
    QStringList arguments{QStringLiteral("--foreground"), QStringLiteral("--components=secrets")};
    if (!UnlockPassword.isEmpty()) arguments << QStringLiteral("--unlock");
    FDaemon.start(QStringLiteral("gnome-keyring-daemon"), arguments);
    if (!FDaemon.waitForStarted()) return fail(QStringLiteral("gnome-keyring-daemon did not start"));
    if (!UnlockPassword.isEmpty()) FDaemon.write(UnlockPassword);
    FDaemon.closeWriteChannel();
    if (!session_detail::WaitFor([&Bus] { return Bus.Owned(QStringLiteral("org.freedesktop.secrets")); }))
      return fail(QStringLiteral("the Secret Service did not come on the bus"));
    return true;
  }
  void Stop() { session_detail::Stop(FDaemon); }

 private:
  QTemporaryDir FRuntime;
  QProcess FDaemon;
};

// The test process's own session: the bus and the keyring it talks to from now on. Set before
// anything asks the session bus (the keyring's library decides its way to it once).
inline void UseSession(const TPrivateBus& Bus, const QString& Home) {
  qputenv("DBUS_SESSION_BUS_ADDRESS", Bus.Address().toUtf8());
  qputenv("HOME", QFile::encodeName(Home));
  // A desktop named here would make the library look for its own wallet first.
  for (const char* desktop :
       {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "DISPLAY", "WAYLAND_DISPLAY"})
    qunsetenv(desktop);
}
