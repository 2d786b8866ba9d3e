// Message boxes on screen: a box opens over the window it comes from and in front of a window
// that stays on top (the Setup dialog's "Enter a username" once opened behind the dialog), a
// box that no window owns stays on top too, and the box is wide enough for its title.

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <functional>
#include <optional>

#include "Dialogs.h"
#include "ScreenBox.h"
#include "Setup.h"

namespace {

// What a box looked like while it was open.
struct TSeenBox {
  QWidget* Parent = nullptr;
  QWindow* TransientParent = nullptr;
  bool StaysOnTop = false;
  QString Title;
  QString Text;
  int Buttons = 0;
  int Width = 0;
  int TitleWidth = 0;
};

// Shows the boxes on screen for the test's length, and looks at each as it opens, then
// answers it with OK.
class TScreenBoxes {
 public:
  TScreenBoxes()
      : FOld(SetMessageBoxHook([this](const MessageBoxRequest& Request) {
          QTimer::singleShot(0, [this] { Look(); });
          return ShowScreenBox(Request);
        })) {}
  ~TScreenBoxes() { SetMessageBoxHook(FOld); }
  std::optional<TSeenBox> Seen;

 private:
  void Look() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    TSeenBox seen;
    seen.Parent = box->parentWidget();
    seen.TransientParent = box->windowHandle() ? box->windowHandle()->transientParent() : nullptr;
    seen.StaysOnTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    seen.Title = box->windowTitle();
    seen.Text = box->text();
    seen.Buttons = static_cast<int>(box->buttons().size());
    seen.Width = box->width();
    seen.TitleWidth = box->fontMetrics().horizontalAdvance(box->windowTitle());
    Seen = seen;
    box->button(QMessageBox::Ok)->click();
  }
  MessageBoxHook FOld;
};

}  // namespace

class tst_ScreenBox : public QObject {
  Q_OBJECT
 private slots:
  void aboveTheDialog();
  void noOwner();
};

void tst_ScreenBox::aboveTheDialog() {
  TOKBottomDlg setup;
  QVERIFY(setup.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  setup.show();
  setup.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&setup));
  setup.Edit1->clear();
  TScreenBoxes boxes;
  setup.SpeedButton1->click();
  QVERIFY(boxes.Seen);
  QCOMPARE(boxes.Seen->Text, QStringLiteral("Enter a username"));
  QCOMPARE(boxes.Seen->Buttons, 1);
  // Owned by the dialog, so the window manager keeps it in front of it, and on top as the
  // dialog is.
  QCOMPARE(boxes.Seen->Parent, &setup);
  QCOMPARE(boxes.Seen->TransientParent, setup.windowHandle());
  QVERIFY(boxes.Seen->StaysOnTop);
  // The dialog stays open for the name to be typed.
  QVERIFY(setup.isVisible());
}

void tst_ScreenBox::noOwner() {
  // A window of the program that stays on top, but not active: the box is not its child and
  // still comes up in front of it.
  QWidget onTop(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint);
  onTop.show();
  QVERIFY(QTest::qWaitForWindowExposed(&onTop));
  QApplication::setActiveWindow(nullptr);
  QTRY_VERIFY(!QApplication::activeWindow());
  TScreenBoxes boxes;
  QCOMPARE(ShowMessageBox("Done.", "Korvane", MB_OK), IDOK);
  QVERIFY(boxes.Seen);
  QCOMPARE(boxes.Seen->Parent, nullptr);
  QVERIFY(boxes.Seen->StaysOnTop);
  QCOMPARE(boxes.Seen->Title, QStringLiteral("Korvane"));
  // The whole title fits beside the frame's own buttons.
  QVERIFY2(boxes.Seen->Width >= boxes.Seen->TitleWidth + 100,
           qPrintable(QStringLiteral("%1 for a title of %2").arg(boxes.Seen->Width).arg(boxes.Seen->TitleWidth)));
}

QTEST_MAIN(tst_ScreenBox)
#include "tst_screenbox.moc"
