// The help window and the about box driven offscreen: layout, texts line for line, and the
// OK buttons that hide them.
#include "About.h"
#include "Help.h"

#include <QClipboard>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

// Reads one entry per text block, so a line that wraps on screen still counts once and the index
// follows the hard line breaks. An empty document has one empty block and gives one empty string,
// not an empty list.
QStringList Lines(const QPlainTextEdit* Memo) {
  QStringList lines;
  for (QTextBlock b = Memo->document()->begin(); b.isValid(); b = b.next()) lines << b.text();
  return lines;
}

// A failed check returns from this helper only: the failure is recorded, but the calling test goes
// on with its own checks. The window has to be of a fixed size, which shows as equal minimum and
// maximum sizes.
void CheckToolWindow(const QWidget* w, QSize client, bool onTop) {
  QCOMPARE(w->size(), client);
  QCOMPARE(w->minimumSize(), w->maximumSize());
  const Qt::WindowFlags f = w->windowFlags();
  // Qt::Tool shares its bits with the popup and dialog types, so the type is masked out and
  // compared whole; testing for the bits alone could accept another type.
  QCOMPARE(f & Qt::WindowType_Mask, Qt::Tool);
  QCOMPARE(bool(f & Qt::WindowStaysOnTopHint), onTop);
  QVERIFY(!(f & Qt::WindowCloseButtonHint));
  QVERIFY(!(f & Qt::WindowSystemMenuHint));
  QVERIFY(!(f & Qt::WindowMinMaxButtonsHint));
  QCOMPARE(w->font().pixelSize(), 11);
}

}  // namespace

// The tests reach the windows through their public members. Qt Test finds the private slots by
// name, runs them in the order declared, and takes the rows of a test from the slot with the same
// name plus _data.
class TestHelpAbout : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void cleanup();

  void helpWindow();
  void helpText_data();
  void helpText();
  void historyText_data();
  void historyText();
  void memosReadOnlyButSelectable();
  void okButtonsHide_data();
  void okButtonsHide();
  void keepsPageAndScrollWhenHidden();

  void aboutBox();
  void aboutOkHides();
  void pictures();

 private:
  std::unique_ptr<TForm2> Form2;
  std::unique_ptr<TAboutBox> AboutBox;
};

// Runs before each test and again before each data row, so page, scroll position and visibility
// left by one row never reach the next.
void TestHelpAbout::init() {
  AboutBox = std::make_unique<TAboutBox>();
  Form2 = std::make_unique<TForm2>();
}

void TestHelpAbout::cleanup() {
  Form2.reset();
  AboutBox.reset();
}

void TestHelpAbout::helpWindow() {
  QCOMPARE(Form2->objectName(), QString("Form2"));
  QCOMPARE(Form2->windowTitle(), QString("Help"));
  CheckToolWindow(Form2.get(), {377, 329}, true);
  QVERIFY(!Form2->isVisible());

  QTabWidget* nb = Form2->TabbedNotebook1;
  // The notebook takes 286 of the 329 pixels of height; the strip of 43 below it holds
  // SpeedButton1, which spans 296 to 320.
  QCOMPARE(nb->geometry(), QRect(0, 0, 377, 286));
  QCOMPARE(nb->count(), 2);
  QCOMPARE(nb->tabText(0), QString("Help"));
  QCOMPARE(nb->tabText(1), QString("History"));
  QCOMPARE(nb->currentIndex(), 0);
  // The parents decide what a page switch hides: each memo and SpeedButton2 go with their page,
  // while SpeedButton1 sits on the form and stays in reach on both.
  QCOMPARE(Form2->Memo1->parentWidget(), nb->widget(0));
  QCOMPARE(Form2->Memo2->parentWidget(), nb->widget(1));
  QCOMPARE(Form2->SpeedButton2->parentWidget(), nb->widget(1));
  QCOMPARE(Form2->SpeedButton1->parentWidget(), Form2.get());
  QCOMPARE(Form2->Memo1->geometry(), QRect(0, 0, 369, 257));
  QCOMPARE(Form2->Memo2->geometry(), QRect(0, 0, 369, 257));
  // Geometry is relative to the parent. This button is placed on the page, seven pixels under the
  // memo that ends at 257; the next one is placed in the window.
  QCOMPARE(Form2->SpeedButton2->geometry(), QRect(136, 264, 89, 25));
  QCOMPARE(Form2->SpeedButton1->geometry(), QRect(148, 296, 81, 25));
  QCOMPARE(Form2->SpeedButton1->text(), QString("&OK"));
  QCOMPARE(Form2->SpeedButton2->text(), QString("&OK"));
  QVERIFY(Form2->SpeedButton1->autoRaise());

  QCOMPARE(Form2->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  QCOMPARE(Form2->Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  QCOMPARE(Form2->Memo2->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  QCOMPARE(Form2->Memo2->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  QCOMPARE(Form2->Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  QCOMPARE(Form2->Memo2->lineWrapMode(), QPlainTextEdit::WidgetWidth);

  Form2->show();
  QVERIFY(QTest::qWaitForWindowExposed(Form2.get()));
  const QRect screen = Form2->screen()->availableGeometry();
  // One pixel of slack, since QRect::center() works in whole pixels and halves are rounded.
  QVERIFY(qAbs(Form2->frameGeometry().center().x() - screen.center().x()) <= 1);
  QVERIFY(qAbs(Form2->frameGeometry().center().y() - screen.center().y()) <= 1);

  // The ruled lines under the headings stay on one line; long lines wrap.
  Form2->TabbedNotebook1->setCurrentIndex(1);
  // Blocks are numbered from 0, so this is the row of 60 underscores. A block that has not been
  // laid out yet has no lines, hence the page is shown first and the check is retried.
  QTRY_VERIFY(Form2->Memo2->document()->findBlockByNumber(1).layout()->lineCount() == 1);
  Form2->TabbedNotebook1->setCurrentIndex(0);
  QTRY_VERIFY(Form2->Memo1->document()->findBlockByNumber(3).layout()->lineCount() == 1);
  QVERIFY(Form2->Memo1->document()->findBlockByNumber(0).layout()->lineCount() > 1);
}

// One row per line of the memo, so a failure names the line that differs. Line numbers start at 1,
// which leaves 0 free to mark the row that checks the count.
void TestHelpAbout::helpText_data() {
  QTest::addColumn<int>("line");
  QTest::addColumn<QString>("text");
  // The texts are compared exactly: the blank at the end of a broken sentence is part of the line
  // and must stay. The rule is written as a count of underscores.
  const QString rows[] = {
      "Welcome to Korvane! Korvane is a Battle.net chat program that allows you ",
      "to chat without logging on Battle.net. Also, you can use the bot to guard ",
      "and protect private channels.",
      QString(57, '_'),
      "",
      "ANTI-IDLE:",
      "",
      "Use \"@time\" to display the # of times the bot has anti-idled since last ",
      "spoken.",
      "",
      "RESPONSES:",
      "",
      "Use the \"@user\" command to access the user's name whom spoke the ",
      "key word",
      "",
      "SIDE BUTTONS:",
      "",
      "Connect/Disconnect - Connect to/disconnect from Battle.Net",
      "Autoban - Guards a channel and bans all people who enters. You can ",
      "have it allow certain people to enter the channel.",
      "Channel - Allows you to change channels",
      "Create New Bot - Opens another Tessivar window.",
      "Scan Allies - Scans all people entered in the allies list and checks ",
      "if they are on-line and what channels they are in.",
      "Squelch - Prevents you from hearing someone on Battle.Net. Typically ",
      "used to quiet spammers.",
      "Exit - Closes Tessivar program",
      "",
      "SPECIAL FEATURES:",
      "",
      "-Changable Anti-Idle time",
      "-High ASCII support",
  };
  // Counts along with the rows, so it ends at the number of lines, 32 here, and follows when a
  // line is added to the array.
  int n = 0;
  for (const QString& r : rows) {
    ++n;
    QTest::addRow("line %d", n) << n << r;
  }
  // The other rows each look at a single line and would not notice extra lines at the end of the
  // memo; this one does.
  QTest::newRow("count") << 0 << QString::number(n);
}

void TestHelpAbout::helpText() {
  QFETCH(int, line);
  QFETCH(QString, text);
  const QStringList lines = Lines(Form2->Memo1);
  // The count travels as text because the column is shared with the lines.
  if (line == 0) {
    QCOMPARE(QString::number(lines.size()), text);
    return;
  }
  // Fails the row when the memo is too short, before the index below could run past the list.
  QVERIFY(line <= lines.size());
  QCOMPARE(lines[line - 1], text);
}

// Same scheme as for the help text: numbered rows from 1, then row 0 with the count, 9 here.
void TestHelpAbout::historyText_data() {
  QTest::addColumn<int>("line");
  QTest::addColumn<QString>("text");
  // Indents are given as a number of blanks, and those blanks are compared too.
  const QString rows[] = {
      QString(46, ' ') + "--- Version History ---",
      QString(60, '_'),
      "",
      "Alpha Release 1 - Initial release for testing",
      "Alpha Release 2 - Anti-Idle partially implemented",
      QString(27, ' ') + "- Chat text coloring fixed",
      QString(27, ' ') + "- Port and server configuration functional",
      QString(27, ' ') + "- Redesigned server information",
      QString(27, ' ') + "- Removing users from userlist fixed",
  };
  int n = 0;
  for (const QString& r : rows) {
    ++n;
    QTest::addRow("line %d", n) << n << r;
  }
  QTest::newRow("count") << 0 << QString::number(n);
}

// The document can be read while its page is not the current one, so the window is neither shown
// nor switched.
void TestHelpAbout::historyText() {
  QFETCH(int, line);
  QFETCH(QString, text);
  const QStringList lines = Lines(Form2->Memo2);
  if (line == 0) {
    QCOMPARE(QString::number(lines.size()), text);
    return;
  }
  QVERIFY(line <= lines.size());
  QCOMPARE(lines[line - 1], text);
}

void TestHelpAbout::memosReadOnlyButSelectable() {
  Form2->show();
  Form2->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(Form2.get()));
  for (QPlainTextEdit* memo : {Form2->Memo1, Form2->Memo2}) {
    // A widget on a hidden page cannot take the keyboard focus, so the page comes to the front
    // before setFocus().
    Form2->TabbedNotebook1->setCurrentWidget(memo->parentWidget());
    const QString before = memo->toPlainText();
    QVERIFY(memo->isReadOnly());
    memo->setFocus();
    QTest::keyClicks(memo, "typed");
    QTest::keyClick(memo, Qt::Key_Backspace);
    QTest::keyClick(memo, Qt::Key_Delete);
    // In the second round the clipboard holds the text copied from Memo1, so a paste that got
    // through would change Memo2.
    QTest::keyClick(memo, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(memo->toPlainText(), before);
    // Select with the keyboard and copy.
    QTest::keyClick(memo, Qt::Key_Home, Qt::ControlModifier);
    // The cursor was just put at the start of the text, which leaves a line below for Shift+Down
    // to extend over.
    QTest::keyClick(memo, Qt::Key_Down, Qt::ShiftModifier);
    QVERIFY(memo->textCursor().hasSelection());
    QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(memo, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), before);
  }
}

// pageButton picks SpeedButton2, which lies on the History page; it is therefore combined with
// page 1 only.
void TestHelpAbout::okButtonsHide_data() {
  QTest::addColumn<int>("page");
  QTest::addColumn<bool>("pageButton");
  QTest::newRow("under the notebook, Help shown") << 0 << false;
  QTest::newRow("under the notebook, History shown") << 1 << false;
  QTest::newRow("on the History page") << 1 << true;
}

void TestHelpAbout::okButtonsHide() {
  QFETCH(int, page);
  QFETCH(bool, pageButton);
  Form2->show();
  QVERIFY(QTest::qWaitForWindowExposed(Form2.get()));
  Form2->TabbedNotebook1->setCurrentIndex(page);
  if (pageButton)
    Form2->SpeedButton2->click();
  else
    QTest::mouseClick(Form2->SpeedButton1, Qt::LeftButton);
  QVERIFY(!Form2->isVisible());
  // The access key does the same.
  Form2->show();
  Form2->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(Form2.get()));
  // Alt+O comes from the "&OK" caption. In the History rows both buttons are on view with that
  // same key, and the window still has to hide.
  QTest::keyClick(Form2.get(), Qt::Key_O, Qt::AltModifier);
  QTRY_VERIFY(!Form2->isVisible());
}

void TestHelpAbout::keepsPageAndScrollWhenHidden() {
  Form2->show();
  QVERIFY(QTest::qWaitForWindowExposed(Form2.get()));
  QScrollBar* bar = Form2->Memo1->verticalScrollBar();
  // Without a range to scroll, the later comparison would hold trivially with 0 on both sides.
  QVERIFY(bar->maximum() > 0);
  bar->setValue(bar->maximum());
  // Calls the click handler directly, with the form as its argument, in place of a mouse click.
  Form2->SpeedButton1Click(Form2.get());
  Form2->show();
  QCOMPARE(bar->value(), bar->maximum());
  // Second round for the page: Help is current in a new window, so only a page other than 0 shows
  // that hiding keeps it.
  Form2->TabbedNotebook1->setCurrentIndex(1);
  Form2->SpeedButton1Click(Form2.get());
  Form2->show();
  QCOMPARE(Form2->TabbedNotebook1->currentIndex(), 1);
}

void TestHelpAbout::aboutBox() {
  QCOMPARE(AboutBox->objectName(), QString("AboutBox"));
  QCOMPARE(AboutBox->windowTitle(), QString("About"));
  CheckToolWindow(AboutBox.get(), {298, 205}, false);

  QCOMPARE(AboutBox->Bevel3->geometry(), QRect(8, 8, 281, 153));
  QCOMPARE(AboutBox->Bevel3->frameShape(), QFrame::Box);
  // Centred in the 298 pixels of width: (298 - 140) / 2 = 79. The version label follows the same
  // sum, (298 - 80) / 2 = 109.
  QCOMPARE(AboutBox->ProductName->geometry(), QRect(79, 16, 140, 37));
  QCOMPARE(AboutBox->ProductName->text(), QString("Korvane"));
  const QFont big = AboutBox->ProductName->font();
  QCOMPARE(big.pixelSize(), 32);
  QVERIFY(big.bold() && big.italic());
  // Measured with the font really set, as a wider family would cut the name off in its label.
  QVERIFY(QFontMetrics(big).horizontalAdvance("Korvane") <= 140);
  QCOMPARE(AboutBox->Version->geometry(), QRect(109, 56, 80, 13));
  QCOMPARE(AboutBox->Version->text(), QString("-Version 1.00-"));
  QVERIFY(AboutBox->Version->font().bold());
  // Only the position and width of this line are fixed here; its height is left open.
  QCOMPARE(AboutBox->Bevel2->geometry().topLeft(), QPoint(16, 80));
  QCOMPARE(AboutBox->Bevel2->width(), 265);
  QCOMPARE(AboutBox->Copyright->geometry(), QRect(16, 88, 214, 13));
  QVERIFY(AboutBox->Copyright->text().contains("2026"));
  QVERIFY(AboutBox->Copyright->text().contains("The Korvane developers"));
  QVERIFY(AboutBox->Copyright->fontMetrics().horizontalAdvance(AboutBox->Copyright->text()) <= 214);
  QCOMPARE(AboutBox->Comments->geometry(), QRect(16, 112, 258, 39));
  QVERIFY(AboutBox->Comments->wordWrap());
  QVERIFY(AboutBox->Comments->text().contains("MIT License"));
  // The sentence takes at most three lines of the label.
  QVERIFY(AboutBox->Comments->heightForWidth(258) <= 39);
  // The frame ends at 8 + 153 = 161, so the button starts 11 pixels below it and leaves 8 under
  // itself.
  QCOMPARE(AboutBox->SpeedButton1->geometry(), QRect(105, 172, 89, 25));
  QCOMPARE(AboutBox->SpeedButton1->text(), QString("&OK"));
}

void TestHelpAbout::aboutOkHides() {
  AboutBox->show();
  QVERIFY(QTest::qWaitForWindowExposed(AboutBox.get()));
  QTest::mouseClick(AboutBox->SpeedButton1, Qt::LeftButton);
  QVERIFY(!AboutBox->isVisible());
  AboutBox->show();
  AboutBox->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(AboutBox.get()));
  QTest::keyClick(AboutBox.get(), Qt::Key_O, Qt::AltModifier);
  QTRY_VERIFY(!AboutBox->isVisible());
}

// Each window drawn in full; with KORVANE_SCREENSHOTS set to a folder, saved there to be looked at.
void TestHelpAbout::pictures() {
  const QString folder = qEnvironmentVariable("KORVANE_SCREENSHOTS");
  // A failed check inside the lambda leaves the lambda only, so the remaining windows are still
  // drawn.
  const auto shoot = [&](QWidget* w, const QString& name) {
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    const QImage shot = w->grab().toImage();
    // The grab is in device pixels: at a ratio of 2 the help window gives 754 x 658, divided back
    // to 377 x 329.
    QCOMPARE(shot.size() / shot.devicePixelRatio(), w->size());
    // Saving does not create the folder; if it is absent, save() returns false and the test fails.
    if (!folder.isEmpty()) QVERIFY(shot.save(folder + "/" + name + ".png"));
  };
  shoot(Form2.get(), "help-Help");
  Form2->TabbedNotebook1->setCurrentIndex(1);
  shoot(Form2.get(), "help-History");
  shoot(AboutBox.get(), "about");
}

// Supplies main() with the application object that must exist before any widget is made.
QTEST_MAIN(TestHelpAbout)
#include "tst_help_about.moc"
