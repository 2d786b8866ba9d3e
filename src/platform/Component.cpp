/*
 * Carries window messages and window timers over Qt's event loop. A posted message travels as a
 * custom Qt event and comes out in the virtual WndProc; a timer tick is mapped back from its Qt id
 * to the window id and enters WndProc as WM_TIMER.
 */
#include "Component.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimerEvent>

namespace {

const QEvent::Type MessageEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

class MessageEvent final : public QEvent {
 public:
  explicit MessageEvent(TMessage m) : QEvent(MessageEventType), Message(m) {}
  TMessage Message;
};

}  // namespace

TComponent::TComponent(QObject* AOwner) : QObject(AOwner) {}
TComponent::~TComponent() = default;

TWinControl::TWinControl(QObject* AOwner) : TComponent(AOwner) {}

TWinControl::~TWinControl() {
  // Pending posted messages die with the object (Qt removes them).
  for (const auto& [id, qtId] : FTimers) killTimer(qtId);
}

void TWinControl::PostMessage(unsigned Msg, WPARAM WParam, LPARAM LParam) {
  // The event queue owns the event from here and deletes it after delivery.
  QCoreApplication::postEvent(this, new MessageEvent(TMessage{Msg, WParam, LParam, 0}));
}

LRESULT TWinControl::Perform(unsigned Msg, WPARAM WParam, LPARAM LParam) {
  TMessage m{Msg, WParam, LParam, 0};
  WndProc(m);
  return m.Result;
}

bool TWinControl::SetTimer(unsigned Id, unsigned Milliseconds) {
  // Without this, the old Qt timer would keep ticking with no entry in the map to stop it by.
  KillTimer(Id);
  const int qtId = startTimer(static_cast<int>(Milliseconds), Qt::PreciseTimer);
  if (qtId == 0) return false;
  FTimers[Id] = qtId;
  return true;
}

bool TWinControl::KillTimer(unsigned Id) {
  auto it = FTimers.find(Id);
  if (it == FTimers.end()) return false;
  killTimer(it->second);
  FTimers.erase(it);
  return true;
}

void TWinControl::Invalidate() {
  // Repeated calls before the paint share one WM_PAINT.
  if (FPaintPending) return;
  FPaintPending = true;
  PostMessage(WM_PAINT, 0, 0);
}

void TWinControl::WndProc(TMessage& Message) {
  // An override has to pass WM_PAINT on to here, or Invalidate posts nothing more.
  if (Message.Msg == WM_PAINT) FPaintPending = false;
}

bool TWinControl::event(QEvent* e) {
  if (e->type() == MessageEventType) {
    WndProc(static_cast<MessageEvent*>(e)->Message);
    return true;
  }
  return TComponent::event(e);
}

void TWinControl::timerEvent(QTimerEvent* e) {
  for (const auto& [id, qtId] : FTimers) {
    if (qtId == e->timerId()) {
      Perform(WM_TIMER, id, 0);
      // Leaves the loop at once, as the handler may have erased this map entry through KillTimer.
      return;
    }
  }
  TComponent::timerEvent(e);
}
