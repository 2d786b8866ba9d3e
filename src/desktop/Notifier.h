#pragma once
// Calling the person when the chat calls them: a desktop notification and the window marked
// as asking for attention. The window talks to a TNotifier, so that tests put in one that
// records; TDesktopNotifier is the real one, over the freedesktop notification service on
// the session bus, and does nothing where no bus or service answers.
// TNotifyGroup keeps a window's notifications to at most one per period: what comes within
// the period is told together when it ends.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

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

class TDesktopNotifier final : public TNotifier {
 public:
  // The bus to use; empty for the session bus.
  explicit TDesktopNotifier(QString BusName = QString());
  void Notify(const QString& Summary, const QString& Body) override;
  void Alert(QWindow* Window) override;

 private:
  QString FBusName;
};

class TNotifyGroup {
 public:
  using TClock = std::function<QDateTime()>;
  TNotifyGroup(TNotifier* Notifier, TClock Clock);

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
  QDateTime FLastTold;
  QStringList FWaiting;
  int FDropped = 0;  // lines beyond those shown in a grouped notification
  QTimer FTimer;
};
