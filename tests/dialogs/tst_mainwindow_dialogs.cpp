// The secondary windows as the main window opens them: the five commands that open the
// configuration dialog on a page, the help and about commands, the anti-idle timer that the
// dialog's OK sets, and the pattern holder the main window carries.
#include "About.h"
#include "Config.h"
#include "Help.h"
#include "Match.h"
#include "RadioGroup.h"
#include "Setup.h"
#include "Unit1.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest>

#include <memory>

// Works on the whole set of windows, wired together in init() and driven through the main window's
// actions and buttons. Each test and each data row gets a new set.
class TestMainWindowDialogs : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void cleanup();

  void opensConfigurationOnPage_data();
  void opensConfigurationOnPage();
  void reopeningSwitchesPageKeepsContents();
  void okSetsMainWindowTimer_data();
  void okSetsMainWindowTimer();
  void helpAndAbout();
  void helpStaysOnTopAboutDoesNot();
  void carriesPatternHolder();
  void pictures();

 private:
  // Gives the caption of the current page, so the tests name pages and do not depend on their
  // order.
  QString Page() const {
    return OKBottomDlg3->TabbedNotebook1->tabText(OKBottomDlg3->TabbedNotebook1->currentIndex());
  }

  // Created and destroyed in the program's order.
  std::unique_ptr<TForm1> Form1;
  std::unique_ptr<TAboutBox> AboutBox;
  std::unique_ptr<TForm2> Form2;
  std::unique_ptr<TOKBottomDlg> OKBottomDlg;
  std::unique_ptr<TOKBottomDlg3> OKBottomDlg3;
};

void TestMainWindowDialogs::init() {
  Form1 = std::make_unique<TForm1>();
  AboutBox = std::make_unique<TAboutBox>();
  Form2 = std::make_unique<TForm2>();
  OKBottomDlg = std::make_unique<TOKBottomDlg>();
  // The dialog is handed the address of a timer inside Form1, so Form1 has to exist by now.
  OKBottomDlg3 = std::make_unique<TOKBottomDlg3>(&Form1->Timer1);
  // Comes after all four windows are made, as the main window's commands open the ones passed
  // here.
  Form1->SetWindows(AboutBox.get(), Form2.get(), OKBottomDlg.get(), OKBottomDlg3.get());
  Form1->show();
  QVERIFY(QTest::qWaitForWindowExposed(Form1.get()));
}

// Form1 goes first, and its Timer1 with it, so the configuration dialog may only be destroyed
// after that, not used. Resetting a pointer that is already empty does nothing, which
// carriesPatternHolder() relies on.
void TestMainWindowDialogs::cleanup() {
  Form1.reset();
  OKBottomDlg3.reset();
  OKBottomDlg.reset();
  Form2.reset();
  AboutBox.reset();
}

// The commands are object names, looked up with findChild(); the row names are the captions.
void TestMainWindowDialogs::opensConfigurationOnPage_data() {
  QTest::addColumn<QString>("command");
  QTest::addColumn<QString>("page");
  QTest::newRow("Con&figuration...") << "Configuration1" << "Standard";
  QTest::newRow("&Accounts...") << "Members1" << "Accounts";
  QTest::newRow("&Channel...") << "Channel1" << "Channels";
  QTest::newRow("&Commands...") << "Commands1" << "Commands";
  QTest::newRow("&Response...") << "Response1" << "Response";
  QTest::newRow("side button Channel") << "SpeedButton2" << "Channels";
}

void TestMainWindowDialogs::opensConfigurationOnPage() {
  QFETCH(QString, command);
  QFETCH(QString, page);
  // Start from a page other than the one asked for.
  OKBottomDlg3->TabbedNotebook1->setCurrentIndex(page == "Commands" ? 0 : 3);
  QVERIFY(!OKBottomDlg3->isVisible());
  // For "SpeedButton2" no action is found and the null result leads to the tool button. A name
  // that matches neither would hand a null widget to mouseClick().
  if (auto* action = Form1->findChild<QAction*>(command))
    action->trigger();
  else
    QTest::mouseClick(Form1->findChild<QToolButton*>(command), Qt::LeftButton);
  QVERIFY(OKBottomDlg3->isVisible());
  QCOMPARE(Page(), page);
  QVERIFY(QTest::qWaitForWindowActive(OKBottomDlg3.get()));
}

void TestMainWindowDialogs::reopeningSwitchesPageKeepsContents() {
  Form1->Configuration1->trigger();
  QCOMPARE(Page(), QString("Standard"));
  OKBottomDlg3->CheckBox1->setChecked(true);
  OKBottomDlg3->Edit1->setText("typed");
  // Triggered while the dialog is still open: the same dialog changes its page and keeps what was
  // entered.
  Form1->Channel1->trigger();
  QVERIFY(OKBottomDlg3->isVisible());
  QCOMPARE(Page(), QString("Channels"));
  QVERIFY(OKBottomDlg3->CheckBox1->isChecked());
  QCOMPARE(OKBottomDlg3->Edit1->text(), QString("typed"));
  // Hidden by OK and opened again: still as the person left it.
  QTest::mouseClick(OKBottomDlg3->SpeedButton5, Qt::LeftButton);
  QVERIFY(!OKBottomDlg3->isVisible());
  Form1->Response1->trigger();
  QCOMPARE(Page(), QString("Response"));
  QCOMPARE(OKBottomDlg3->Edit1->text(), QString("typed"));
}

// Intervals are in milliseconds: 15 minutes are 15 * 60 * 1000 = 900000. The first row presses OK
// with the box left unchecked and item 0, and the last shows that the interval is set even when
// the timer is not enabled.
void TestMainWindowDialogs::okSetsMainWindowTimer_data() {
  QTest::addColumn<bool>("enable");
  QTest::addColumn<int>("item");
  QTest::addColumn<int>("interval");
  QTest::newRow("settings at start") << false << 0 << 300000;
  QTest::newRow("5 Minutes") << true << 0 << 300000;
  QTest::newRow("10 Minutes") << true << 1 << 600000;
  QTest::newRow("15 Minutes") << true << 2 << 900000;
  QTest::newRow("Half Hour") << true << 3 << 1800000;
  QTest::newRow("Half Hour, not enabled") << false << 3 << 1800000;
}

void TestMainWindowDialogs::okSetsMainWindowTimer() {
  QFETCH(bool, enable);
  QFETCH(int, item);
  QFETCH(int, interval);
  // The main window's timer starts switched off at the library's default.
  QVERIFY(!Form1->Timer1.isActive());
  QCOMPARE(Form1->Timer1.interval(), 1000);

  Form1->Configuration1->trigger();
  QVERIFY(QTest::qWaitForWindowExposed(OKBottomDlg3.get()));
  // A click toggles the box, so this counts on a new dialog starting with it unchecked; the
  // isActive() check below would show otherwise.
  if (enable) QTest::mouseClick(OKBottomDlg3->CheckBox1, Qt::LeftButton);
  OKBottomDlg3->RadioGroup1->SetItemIndex(item);
  // Choosing an item must not touch the timer yet; only OK passes the settings on.
  QCOMPARE(Form1->Timer1.interval(), 1000);
  QTest::mouseClick(OKBottomDlg3->SpeedButton5, Qt::LeftButton);
  QCOMPARE(Form1->Timer1.interval(), interval);
  QCOMPARE(Form1->Timer1.isActive(), enable);
  QVERIFY(!OKBottomDlg3->isVisible());
}

void TestMainWindowDialogs::helpAndAbout() {
  Form1->Contents1->trigger();
  QVERIFY(Form2->isVisible());
  QVERIFY(QTest::qWaitForWindowActive(Form2.get()));
  Form2->TabbedNotebook1->setCurrentIndex(1);
  QTest::mouseClick(Form2->SpeedButton1, Qt::LeftButton);
  QVERIFY(!Form2->isVisible());
  Form1->Contents1->trigger();
  // The window was hidden with History current, and the command must not put it back on the first
  // page.
  QCOMPARE(Form2->TabbedNotebook1->currentIndex(), 1);

  Form1->About1->trigger();
  QVERIFY(AboutBox->isVisible());
  QVERIFY(QTest::qWaitForWindowActive(AboutBox.get()));
  QTest::mouseClick(AboutBox->SpeedButton1, Qt::LeftButton);
  QVERIFY(!AboutBox->isVisible());
  // Opening one that is open keeps it open.
  Form1->Contents1->trigger();
  // A command that toggled the window would hide it on this second call.
  Form1->Contents1->trigger();
  QVERIFY(Form2->isVisible());
}

// The flags can be read without opening the windows.
void TestMainWindowDialogs::helpStaysOnTopAboutDoesNot() {
  QVERIFY(Form2->windowFlags() & Qt::WindowStaysOnTopHint);
  QVERIFY(OKBottomDlg3->windowFlags() & Qt::WindowStaysOnTopHint);
  QVERIFY(!(AboutBox->windowFlags() & Qt::WindowStaysOnTopHint));
  QVERIFY(!(Form1->windowFlags() & Qt::WindowStaysOnTopHint));
}

void TestMainWindowDialogs::carriesPatternHolder() {
  TMatch* m = Form1->findChild<TMatch*>("Match1");
  QVERIFY(m);
  // Found by object name and compared with the member, so both must lead to the same object.
  QCOMPARE(m, Form1->Match1);
  QCOMPARE(m->Owner(), Form1.get());
  QVERIFY(!m->CaseSensitive());
  QVERIFY(!m->SourceIsFile());
  QCOMPARE(m->Pattern(), std::string());
  QCOMPARE(m->Source(), std::string());
  // QPointer turns null when its object is destroyed, which shows below that the holder goes with
  // the main window.
  QPointer<TMatch> alive = m;
  Form1.reset();
  QVERIFY(alive.isNull());
}

// Every window as its menu command opens it, drawn in full; with KORVANE_SCREENSHOTS set to a
// folder, saved there to be looked at.
void TestMainWindowDialogs::pictures() {
  const QString folder = qEnvironmentVariable("KORVANE_SCREENSHOTS");
  // The window must be visible right after its command. Form1 has no command, as init() has
  // already shown it, so null skips the trigger.
  const auto shoot = [&](QAction* command, QWidget* window, const QString& name) {
    if (command) command->trigger();
    QVERIFY(window->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(window));
    const QImage shot = window->grab().toImage();
    QVERIFY(!shot.isNull());
    if (!folder.isEmpty()) QVERIFY(shot.save(folder + "/menu-" + name + ".png"));
  };
  shoot(nullptr, Form1.get(), "Form1");
  // The one place in these tests where OKBottomDlg is opened.
  shoot(Form1->Setup1, OKBottomDlg.get(), "OKBottomDlg");
  // Members1 opens the configuration dialog on the Accounts page, so that is the page drawn.
  shoot(Form1->Members1, OKBottomDlg3.get(), "OKBottomDlg3");
  shoot(Form1->Contents1, Form2.get(), "Form2");
  shoot(Form1->About1, AboutBox.get(), "AboutBox");
}

QTEST_MAIN(TestMainWindowDialogs)
#include "tst_mainwindow_dialogs.moc"
