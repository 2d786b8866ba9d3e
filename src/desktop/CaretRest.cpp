#include "CaretRest.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

TCaretRest::TCaretRest(std::chrono::milliseconds After, QObject* Parent)
    : QObject(Parent), FFlashTime(QGuiApplication::styleHints()->cursorFlashTime()) {
  FTimer.setSingleShot(true);
  FTimer.setInterval(After);
  connect(&FTimer, &QTimer::timeout, this, [this] { Rest(); });
  QCoreApplication::instance()->installEventFilter(this);
  FTimer.start();
}

TCaretRest::~TCaretRest() { Wake(); }

bool TCaretRest::eventFilter(QObject* Watched, QEvent* Event) {
  switch (Event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
    case QEvent::FocusIn:
      Wake();
      // Started again at most once per event, however many widgets it passes through.
      FTimer.start();
      break;
    default:
      break;
  }
  return QObject::eventFilter(Watched, Event);
}

void TCaretRest::Rest() {
  if (FResting) return;
  FResting = true;
  // A flash time of 0 leaves every caret shown and still; the line edits follow the change.
  QGuiApplication::styleHints()->setCursorFlashTime(0);
}

void TCaretRest::Wake() {
  if (!FResting) return;
  FResting = false;
  QGuiApplication::styleHints()->setCursorFlashTime(FFlashTime);
}
