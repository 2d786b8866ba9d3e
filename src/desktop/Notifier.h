#pragma once
// Calling the person when the chat calls them: a desktop notification and the window marked
// as asking for attention. The window talks to a TNotifier, so that tests put in one that
// records; TDesktopNotifier is the real one, over the freedesktop notification service on
// the session bus, and does nothing where no bus or service answers.
// TNotifyGroup keeps a window's notifications to at most one per period: what comes within
// the period is told together when it ends.

#include <QDBusConnection>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <utility>

class QDBusPendingCallWatcher;
class QWindow;

class TNotifier {
 public:
  virtual ~TNotifier() = default;
  // One desktop notification. Body is plain text.
  virtual void Notify(const QString& Summary, const QString& Body) = 0;
  // Marks the window as asking for attention (its task bar entry flashes). The desktop's own
  // window, so that this room needs no widget.
  virtual void Alert(QWindow* Window) = 0;
};

// The notification server is asked once, without waiting, whether it reads markup in a
// notification's body ("body-markup"); what is told before it has answered is sent when it has.
// The body is escaped for a server that reads markup (and for one that did not answer), so that
// "<Ann>" shows as written everywhere; the summary is plain text on every server.
class TDesktopNotifier final : public TNotifier {
 public:
  // The bus to use; empty for the session bus.
  explicit TDesktopNotifier(QString BusName = QString());
  ~TDesktopNotifier() override;
  void Notify(const QString& Summary, const QString& Body) override;
  void Alert(QWindow* Window) override;

  // The desktop entry the notifications belong to: the program's.
  static constexpr const char* DesktopEntry = "io.github.korvane.Korvane";
  // Notifications kept while the server has not answered; older ones give way.
  static constexpr int MostWaiting = 8;

 private:
  enum class TBody { Unknown, Plain, Markup };
  QDBusConnection Bus() const;
  void Send(const QString& Summary, const QString& Body);

  QString FBusName;
  TBody FBody = TBody::Unknown;
  QList<std::pair<QString, QString>> FWaiting;
  std::unique_ptr<QDBusPendingCallWatcher> FAsking;
};

class TNotifyGroup {
 public:
  using TClock = std::function<QDateTime()>;
  // What the notifications' summary names the bot by (its window's name); none: the program.
  using TName = std::function<QString()>;
  TNotifyGroup(TNotifier* Notifier, TClock Clock, TName BotName = {});

  // At most one notification in this time.
  static constexpr qint64 PeriodMs = 10'000;

  // A line that calls the person. Told at once when nothing was told in the last period,
  // else kept for the notification at the period's end.
  void Add(const QString& Line);
  // Tells what is kept when the period has ended; a timer calls it then, tests call it too.
  void Poll();
  // Lines kept for the next notification.
  int Waiting() const { return static_cast<int>(FWaiting.size()) + FDropped; }
  void SetNotifier(TNotifier* Notifier) { FNotifier = Notifier; }

 private:
  void Tell();

  TNotifier* FNotifier;
  TClock FClock;
  TName FBotName;
  QDateTime FLastTold;
  QStringList FWaiting;
  int FDropped = 0;  // lines beyond those shown in a grouped notification
  QTimer FTimer;
};
