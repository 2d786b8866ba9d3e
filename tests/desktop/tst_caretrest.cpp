// The caret at rest: after a quiet while no caret blinks (nothing wakes the program for it), and
// a key or a click anywhere brings the desktop's blinking back.

#include <QGuiApplication>
#include <QLineEdit>
#include <QStyleHints>
#include <QtTest>

#include "CaretRest.h"

namespace {

using namespace std::chrono_literals;

// Counts the timer events that reach the line edit's own objects: its caret's blinking.
class TBlinkCounter : public QObject {
 public:
  explicit TBlinkCounter(QLineEdit& Edit) {
    Edit.installEventFilter(this);
    for (QObject* child : Edit.findChildren<QObject*>()) child->installEventFilter(this);
  }
  int Count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* Event) override {
    if (Event->type() == QEvent::Timer) ++Count;
    return false;
  }
};

// Blinks seen in the given time.
int BlinksWithin(TBlinkCounter& Blinks, std::chrono::milliseconds Time) {
  Blinks.Count = 0;
  QTest::qWait(static_cast<int>(Time.count()));
  return Blinks.Count;
}

}  // namespace

class tst_CaretRest : public QObject {
  Q_OBJECT
 private slots:
  void init() { QGuiApplication::styleHints()->setCursorFlashTime(100); }
  void restsAndWakes_data();
  void restsAndWakes();
  void givesTheRateBackWhenGone();
};

void tst_CaretRest::restsAndWakes_data() {
  QTest::addColumn<int>("wake");
  QTest::newRow("a key") << 0;
  QTest::newRow("a click") << 1;
}

void tst_CaretRest::restsAndWakes() {
  QFETCH(int, wake);
  QLineEdit edit;
  edit.show();
  QVERIFY(QTest::qWaitForWindowExposed(&edit));
  edit.activateWindow();
  edit.setFocus();
  QTRY_VERIFY(edit.hasFocus());
  TBlinkCounter blinks(edit);
  QVERIFY(BlinksWithin(blinks, 300ms) > 0);  // blinking at the desktop's rate

  TCaretRest rest(500ms);
  QTRY_VERIFY(rest.Resting());
  QCOMPARE(QGuiApplication::styleHints()->cursorFlashTime(), 0);
  QCOMPARE(BlinksWithin(blinks, 300ms), 0);

  if (wake == 0)
    QTest::keyClick(&edit, Qt::Key_A);
  else
    QTest::mouseClick(&edit, Qt::LeftButton);
  QVERIFY(!rest.Resting());
  QCOMPARE(QGuiApplication::styleHints()->cursorFlashTime(), 100);
  QVERIFY(BlinksWithin(blinks, 200ms) > 0);  // well before the next rest
  // And it rests again after the next quiet while.
  QTRY_VERIFY(rest.Resting());
}

void tst_CaretRest::givesTheRateBackWhenGone() {
  {
    TCaretRest rest(10ms);
    QTRY_VERIFY(rest.Resting());
  }
  QCOMPARE(QGuiApplication::styleHints()->cursorFlashTime(), 100);
}

QTEST_MAIN(tst_CaretRest)
#include "tst_caretrest.moc"
