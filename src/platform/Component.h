#pragma once
// Components with owners, and windowed controls with a message window:
// the small part of a desktop component library that our components stand on.

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>

using TObject = QObject;
using TNotifyEvent = std::function<void(TObject* Sender)>;

// Window message numbers the components use.
inline constexpr unsigned WM_PAINT = 0x000F;
inline constexpr unsigned WM_TIMER = 0x0113;
inline constexpr unsigned WM_USER = 0x0400;

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

struct TMessage {
  unsigned Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  LRESULT Result = 0;
};

// A component belongs to its owner (its Qt parent) and dies with it; its Name is the object name.
class TComponent : public QObject {
  Q_OBJECT
 public:
  explicit TComponent(QObject* AOwner = nullptr);
  ~TComponent() override;

  QObject* Owner() const { return parent(); }
  QString Name() const { return objectName(); }
  void SetName(const QString& AName) { setObjectName(AName); }
};

// A control with a message window. Messages posted to it are delivered through the Qt event
// loop to WndProc; window timers are kept by identifier and arrive as WM_TIMER with the
// identifier in WParam. Nothing of it is drawn.
class TWinControl : public TComponent {
  Q_OBJECT
 public:
  explicit TWinControl(QObject* AOwner = nullptr);
  ~TWinControl() override;

  bool Visible() const { return FVisible; }
  void SetVisible(bool AVisible) { FVisible = AVisible; }
  TWinControl* Parent() const { return FParent; }
  void SetParent(TWinControl* AParent) { FParent = AParent; }

  // Queues the message; it reaches WndProc on a later turn of the event loop.
  void PostMessage(unsigned Msg, WPARAM WParam, LPARAM LParam);
  // Delivers the message at once and returns its result.
  LRESULT Perform(unsigned Msg, WPARAM WParam, LPARAM LParam);
  // Starts (or restarts) window timer Id with the given period; false when it can't be made.
  bool SetTimer(unsigned Id, unsigned Milliseconds);
  bool KillTimer(unsigned Id);
  bool TimerActive(unsigned Id) const { return FTimers.count(Id) != 0; }

  // Marks the window as needing a paint; a WM_PAINT follows on a later turn.
  void Invalidate();

 protected:
  virtual void WndProc(TMessage& Message);
  bool event(QEvent* e) override;
  void timerEvent(QTimerEvent* e) override;

 private:
  bool FVisible = true;
  bool FPaintPending = false;
  TWinControl* FParent = nullptr;
  std::map<unsigned, int> FTimers;  // window timer id -> Qt timer id
};
