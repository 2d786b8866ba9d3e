// The configuration dialog driven offscreen: its layout, the anti-idle timer it sets on OK,
// and the handlers of its lists.
#include "Config.h"
#include "RadioGroup.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <memory>

class TestConfig : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void cleanup();

  void window();
  void pages();
  void geometry_data();
  void geometry();
  void captions_data();
  void captions();
  void settingsAtStart();
  void publicChannels();
  void commandWords_data();
  void commandWords();
  void fonts();
  void framesHoldTheirControls();

  void okSetsTimer_data();
  void okSetsTimer();
  void okKeepsRunningCountdown();
  void okWithoutSelectedInterval();
  void enableAntiIdleEnablesIntervalChoice();
  void okByAccessKey();

  void publicChannelToField();
  void privateChannels();
  void removePrivateChannel();
  void accounts();
  void deleteAccount();

  void showPageSwitchesWithoutReset();
  void showPageUnknownCaptionKeepsPage();
  void typedTextSurvivesHiding();
  void tabGoesFromKeyWordToResponse();
  void pictures();

 private:
  void ClickItem(QListWidget* List, int Row);
  // Searches the whole widget tree by object name and type. A missing control ends the program
  // through qFatal, because QVERIFY returns without a value and so cannot be used in a function
  // that returns a pointer. Callers can therefore use the result without a null check.
  template <class T>
  T* Child(const char* Name) {
    T* w = Dlg->findChild<T*>(QLatin1String(Name));
    if (!w) qFatal("no control %s", Name);
    return w;
  }

  // Declared before Dlg because members are destroyed in reverse order, so the timer outlives the
  // dialog that was handed its raw pointer.
  std::unique_ptr<QTimer> Timer1;
  std::unique_ptr<TOKBottomDlg3> Dlg;
};

void TestConfig::init() {
  Timer1 = std::make_unique<QTimer>();
  Timer1->setInterval(1000);  // the main window leaves its timer at the library's default
  // The dialog gets a plain pointer and the fixture keeps ownership. 1000 ms matches none of the
  // intervals the dialog offers, so a test can tell an untouched timer from one that OK has set.
  Dlg = std::make_unique<TOKBottomDlg3>(Timer1.get());
}

void TestConfig::cleanup() {
  // The dialog goes first, since it was built around a pointer to Timer1. The opposite order would
  // destroy it while that pointer dangles.
  Dlg.reset();
  Timer1.reset();
}

void TestConfig::ClickItem(QListWidget* List, int Row) {
  QListWidgetItem* item = List->item(Row);
  // visualItemRect gives viewport coordinates, so the row has to be scrolled into view or its
  // centre could lie outside the clickable area. The click goes to the viewport because that is
  // the child of a list that receives mouse events. Row must exist, as item() returns null for an
  // index out of range.
  List->scrollToItem(item);
  QTest::mouseClick(List->viewport(), Qt::LeftButton, {}, List->visualItemRect(item).center());
}

void TestConfig::window() {
  QCOMPARE(Dlg->objectName(), QString("OKBottomDlg3"));
  QCOMPARE(Dlg->windowTitle(), QString("Configuration"));
  QCOMPARE(Dlg->size(), QSize(329, 344));
  // Equal minimum and maximum sizes mean the user cannot resize the dialog.
  QCOMPARE(Dlg->minimumSize(), Dlg->maximumSize());
  const Qt::WindowFlags f = Dlg->windowFlags();
  // Window types share bits: Qt::Tool contains the bits of Qt::Dialog and Qt::Popup. The type
  // therefore has to be masked out and compared whole, while the hints below are single flags that
  // can be tested with &.
  QCOMPARE(f & Qt::WindowType_Mask, Qt::Tool);
  QVERIFY(f & Qt::WindowStaysOnTopHint);
  QVERIFY(f & Qt::CustomizeWindowHint);
  QVERIFY(!(f & Qt::WindowCloseButtonHint));
  QVERIFY(!(f & Qt::WindowSystemMenuHint));
  QVERIFY(!(f & Qt::WindowMinMaxButtonsHint));
  QVERIFY(!Dlg->isVisible());

  Dlg->ShowPage("Standard");
  QVERIFY(QTest::qWaitForWindowExposed(Dlg.get()));
  const QRect screen = Dlg->screen()->availableGeometry();
  // One pixel of slack is needed because QRect::center() works in whole pixels: a height of 344
  // starting at 0 has its centre at 171, not 171.5, and the window frame can change whether a size
  // is odd or even.
  QVERIFY(qAbs(Dlg->frameGeometry().center().x() - screen.center().x()) <= 1);
  QVERIFY(qAbs(Dlg->frameGeometry().center().y() - screen.center().y()) <= 1);
}

void TestConfig::pages() {
  QTabWidget* nb = Dlg->TabbedNotebook1;
  QCOMPARE(nb->geometry(), QRect(0, 0, 329, 305));
  QStringList tabs;
  for (int i = 0; i < nb->count(); ++i) tabs << nb->tabText(i);
  QCOMPARE(tabs, QStringList({"Standard", "Accounts", "Channels", "Commands", "Response"}));
  QCOMPARE(nb->currentIndex(), 0);
  // Every page shows all of its controls inside the page.
  for (int i = 0; i < nb->count(); ++i) {
    nb->setCurrentIndex(i);
    Dlg->ShowPage(nb->tabText(i));
    QWidget* page = nb->widget(i);
    // Only direct children are measured, because a widget's geometry is relative to its parent.
    // The position of a check box inside a group box says nothing about the page rectangle.
    for (QWidget* w : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (w->objectName().isEmpty()) continue;
      // Panel2 and TabSet1 are allowed to reach past the page edge. Panel2, for example, runs down
      // to 56 + 217 = 273. The other named controls must fit completely, and the first that does
      // not ends the test with its position and size in the message.
      QVERIFY2(page->rect().contains(w->geometry()) || w->objectName() == "Panel2" || w->objectName() == "TabSet1",
               qPrintable(QString("%1 %2,%3 %4x%5 lies outside its page %6x%7")
                              .arg(w->objectName()).arg(w->x()).arg(w->y()).arg(w->width()).arg(w->height())
                              .arg(page->width()).arg(page->height())));
    }
  }
}

void TestConfig::geometry_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("parent");
  QTest::addColumn<QRect>("bounds");
  // Bounds are x, y, width and height relative to the named parent, not to the dialog. Moving a
  // group box therefore changes one row here, and its contents keep theirs.
  struct Row {
    const char* name;
    const char* parent;
    QRect bounds;
  };
  const Row rows[] = {
      {"SpeedButton5", "OKBottomDlg3", {120, 312, 89, 25}},
      {"GroupBox1", "Standard", {8, 6, 305, 137}},
      {"CheckBox1", "GroupBox1", {24, 32, 97, 17}},
      {"CheckBox6", "GroupBox1", {24, 56, 121, 17}},
      {"RadioGroup1", "GroupBox1", {160, 8, 137, 89}},
      {"Edit1", "GroupBox1", {8, 104, 289, 21}},
      {"GroupBox2", "Standard", {8, 150, 305, 57}},
      {"RadioGroup2", "GroupBox2", {8, 12, 169, 33}},
      {"CheckBox2", "GroupBox2", {200, 24, 89, 17}},
      {"GroupBox5", "Standard", {8, 214, 305, 57}},
      {"CheckBox3", "GroupBox5", {8, 16, 121, 17}},
      {"CheckBox7", "GroupBox5", {8, 32, 145, 17}},
      {"CheckBox8", "GroupBox5", {184, 16, 113, 17}},
      {"CheckBox5", "GroupBox5", {184, 32, 113, 17}},
      {"Panel2", "Accounts", {4, 56, 314, 217}},
      {"TabSet1", "Accounts", {6, 56, 309, 215}},
      {"GroupBox7", "Accounts", {4, 1, 313, 48}},
      {"Edit14", "GroupBox7", {8, 16, 297, 21}},
      {"ListBox3", "Accounts", {12, 80, 145, 185}},
      {"ListBox4", "Accounts", {164, 96, 145, 105}},
      {"Panel1", "Accounts", {164, 80, 145, 17}},
      {"Edit3", "Accounts", {164, 210, 145, 21}},
      {"Button1", "Accounts", {164, 240, 73, 25}},
      {"Button2", "Accounts", {236, 240, 73, 25}},
      {"GroupBox3", "Channels", {4, 13, 153, 224}},
      {"ListBox1", "GroupBox3", {8, 24, 137, 185}},
      {"GroupBox4", "Channels", {164, 13, 153, 224}},
      {"ListBox2", "GroupBox4", {8, 24, 137, 121}},
      {"Edit2", "GroupBox4", {8, 152, 137, 21}},
      {"SpeedButton1", "GroupBox4", {8, 184, 65, 25}},
      {"SpeedButton2", "GroupBox4", {80, 184, 65, 25}},
      {"Edit36", "Channels", {48, 244, 269, 21}},
      {"Label2", "Commands", {92, 152, 3, 13}},
      {"CheckBox4", "Commands", {108, 256, 105, 17}},
      {"GroupBox8", "Response", {5, 6, 153, 259}},
      {"GroupBox9", "Response", {160, 6, 155, 259}},
  };
  for (const Row& r : rows) QTest::newRow(r.name) << QString(r.name) << QString(r.parent) << r.bounds;
  // Listed from top to bottom as they appear on the page, which is not the order of their numbers.
  // The loop below takes the position in this array as the row on screen, so reordering it changes
  // the expected positions.
  const char* const commandEdits[] = {"Edit5", "Edit7", "Edit13", "Edit12", "Edit4",
                                      "Edit11", "Edit8", "Edit6", "Edit10", "Edit9"};
  // Three columns of ten edits, with rows 24 pixels apart. For i = 2 this yields Edit13 at y = 8 +
  // 48 = 56 on "Commands", and Edit18 and Edit28 at y = 14 + 48 = 62 in the two group boxes of
  // "Response".
  for (int i = 0; i < 10; ++i) {
    QTest::newRow(commandEdits[i]) << QString(commandEdits[i]) << "Commands" << QRect(4, 8 + 24 * i, 81, 21);
    QTest::addRow("Edit%d", 16 + i) << QString("Edit%1").arg(16 + i) << "GroupBox8" << QRect(8, 14 + 24 * i, 137, 21);
    QTest::addRow("Edit%d", 26 + i) << QString("Edit%1").arg(26 + i) << "GroupBox9" << QRect(9, 14 + 24 * i, 137, 21);
  }
}

void TestConfig::geometry() {
  QFETCH(QString, name);
  QFETCH(QString, parent);
  QFETCH(QRect, bounds);
  QWidget* w = Dlg->findChild<QWidget*>(name);
  QVERIFY(w);
  // findChild looks through all levels, so finding the control does not show where it sits. The
  // immediate parent is checked separately, and the coordinates below only have meaning relative
  // to it.
  QCOMPARE(w->parentWidget()->objectName(), parent);
  QCOMPARE(w->geometry(), bounds);
}

void TestConfig::captions_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("caption");
  const char* const rows[][2] = {
      {"SpeedButton5", "&OK"},
      {"GroupBox1", "Anti-Idle"},
      {"CheckBox1", "Enable Anti-Idle"},
      {"CheckBox6", "Keep Track of # idles"},
      {"RadioGroup1", "Timer"},
      {"GroupBox2", "Autoban"},
      {"RadioGroup2", "Status"},
      {"CheckBox2", "Enemies Only"},
      {"GroupBox5", "Other"},
      {"CheckBox3", "Anti-Flood Protection"},
      {"CheckBox7", "Display Users Join/Leave"},
      {"CheckBox8", "Log Accounts"},
      {"CheckBox5", "Squelch Spammers"},
      {"Panel2", "Panel2"},
      {"GroupBox7", "Owner Name"},
      {"Panel1", "Accounts"},
      {"Button1", "Add"},
      {"Button2", "Delete"},
      {"GroupBox3", "Public"},
      {"GroupBox4", "Private"},
      {"SpeedButton1", "Add"},
      {"SpeedButton2", "Remove"},
      {"Label17", "Channel"},
      {"Label2", ""},
      {"CheckBox4", "Respond to Allies"},
      {"GroupBox8", "Key Words"},
      {"GroupBox9", "Response"},
  };
  for (const auto& r : rows) QTest::newRow(r[0]) << QString(r[0]) << QString(r[1]);
}

void TestConfig::captions() {
  QFETCH(QString, name);
  QFETCH(QString, caption);
  QObject* o = Dlg->findChild<QObject*>(name);
  QVERIFY(o);
  QString text;
  // Buttons, group boxes and labels keep their caption under different accessors, so the type
  // decides which one is read. QAbstractButton covers check boxes and push buttons alike. Access
  // key markers are part of the text, which is why OK is expected as "&OK".
  if (auto* b = qobject_cast<QAbstractButton*>(o))
    text = b->text();
  else if (auto* g = qobject_cast<QGroupBox*>(o))
    text = g->title();
  else if (auto* l = qobject_cast<QLabel*>(o))
    text = l->text();
  else
    QFAIL("control without a caption");
  QCOMPARE(text, caption);
}

void TestConfig::settingsAtStart() {
  QVERIFY(!Dlg->CheckBox1->isChecked());
  QVERIFY(!Dlg->CheckBox6->isChecked());
  QVERIFY(!Dlg->CheckBox2->isChecked());
  QVERIFY(Dlg->CheckBox3->isChecked());
  QVERIFY(Dlg->CheckBox7->isChecked());
  QVERIFY(!Dlg->CheckBox8->isChecked());
  QVERIFY(!Dlg->CheckBox5->isChecked());
  QVERIFY(!Dlg->CheckBox4->isChecked());

  QCOMPARE(Dlg->RadioGroup1->Items(), QStringList({"5 Minutes", "10 Minutes", "15 Minutes", "Half Hour"}));
  QCOMPARE(Dlg->RadioGroup1->ItemIndex(), 0);
  // The interval choice is disabled because CheckBox1 starts unticked, yet its first entry is
  // already selected. Pressing OK straight away therefore still has an interval to set, as the
  // first row of okSetsTimer_data expects.
  QVERIFY(!Dlg->RadioGroup1->isEnabled());
  QCOMPARE(Dlg->RadioGroup2->Items(), QStringList({"Disable", "Enable"}));
  QCOMPARE(Dlg->RadioGroup2->ItemIndex(), 0);
  QVERIFY(Dlg->RadioGroup2->isEnabled());
  // One column of four, then two columns side by side.
  QCOMPARE(Dlg->RadioGroup1->Button(0)->x(), Dlg->RadioGroup1->Button(3)->x());
  QVERIFY(Dlg->RadioGroup1->Button(0)->y() < Dlg->RadioGroup1->Button(3)->y());
  QCOMPARE(Dlg->RadioGroup2->Button(0)->y(), Dlg->RadioGroup2->Button(1)->y());
  QVERIFY(Dlg->RadioGroup2->Button(0)->x() < Dlg->RadioGroup2->Button(1)->x());

  QCOMPARE(Dlg->TabSet1->count(), 2);
  QCOMPARE(Dlg->TabSet1->tabText(0), QString("Allies"));
  QCOMPARE(Dlg->TabSet1->tabText(1), QString("Enemies"));
  QCOMPARE(Dlg->TabSet1->currentIndex(), 0);

  for (QListWidget* l : {Dlg->ListBox2, Dlg->ListBox3, Dlg->ListBox4}) QCOMPARE(l->count(), 0);
  for (const char* e : {"Edit1", "Edit2", "Edit3", "Edit14", "Edit36"}) QCOMPARE(Child<QLineEdit>(e)->text(), QString());
  // The twenty edits of "Response" start empty.
  for (int i = 16; i <= 35; ++i) QCOMPARE(Child<QLineEdit>(qPrintable(QString("Edit%1").arg(i)))->text(), QString());
  // Later controls of "Accounts" lie over earlier ones.
  const QObjectList stack = Dlg->Panel2->parent()->children();
  // Qt keeps sibling widgets in children() from bottom to top, so a later index is drawn above an
  // earlier one. The panel and the tab strip share their area with the lists and would cover them
  // if this order were reversed.
  QVERIFY(stack.indexOf(Dlg->Panel2) < stack.indexOf(Dlg->TabSet1));
  QVERIFY(stack.indexOf(Dlg->TabSet1) < stack.indexOf(Dlg->ListBox3));
}

void TestConfig::publicChannels() {
  QStringList items;
  for (int i = 0; i < Dlg->ListBox1->count(); ++i) items << Dlg->ListBox1->item(i)->text();
  QCOMPARE(items, QStringList({"Blizzard Tech Support", "Open Tech Support", "Blizzard Chat 1", "Town Square",
                               "StarCraft USA-1", "Brood War USA-1", "Zerg Strategy", "Protoss Strategy",
                               "Terran Strategy", "Ladder Challenges"}));
  // With sorting off, the rows stay in the order they were added. publicChannelToField relies on
  // that when it clicks rows 3 and 4.
  QVERIFY(!Dlg->ListBox1->isSortingEnabled());
}

void TestConfig::commandWords_data() {
  QTest::addColumn<QString>("edit");
  QTest::addColumn<QString>("word");
  QTest::addColumn<QString>("label");
  QTest::addColumn<QString>("caption");
  // The last column is the y position of the edit, following the same 8 + 24 * i steps as
  // geometry_data: "from" is the eighth row, so 8 + 24 * 7 = 176.
  QTest::addColumn<int>("top");
  QTest::newRow("say") << "Edit5" << "!say" << "Label1" << "Commands bot what to say" << 8;
  QTest::newRow("demote") << "Edit7" << "!demote" << "Label4" << "Demotes the status of a user" << 32;
  QTest::newRow("info") << "Edit13" << "!info" << "Label3" << "Displays all known account user used" << 56;
  QTest::newRow("seen") << "Edit12" << "!seen" << "Label10" << "Displays lenth of time a user been last seen" << 80;
  QTest::newRow("autoban") << "Edit4" << "!autoban" << "Label9" << "Enable/disable autoban" << 104;
  QTest::newRow("lastseen") << "Edit11" << "!lastseen" << "Label11" << "Lists 10 last seen users" << 128;
  QTest::newRow("promote") << "Edit8" << "!promote" << "Label6" << "Promotes the status of a user" << 152;
  QTest::newRow("from") << "Edit6" << "!from" << "Label8" << "Sends a message from the user" << 176;
  QTest::newRow("shutdown") << "Edit10" << "!shutdown" << "Label5" << "Shuts down Korvane" << 200;
  QTest::newRow("system") << "Edit9" << "!system" << "Label7" << "System information about the computer bot is on"
                          << 224;
}

void TestConfig::commandWords() {
  QFETCH(QString, edit);
  QFETCH(QString, word);
  QFETCH(QString, label);
  QFETCH(QString, caption);
  QFETCH(int, top);
  Dlg->ShowPage("Commands");
  QVERIFY(QTest::qWaitForWindowExposed(Dlg.get()));
  auto* e = Dlg->findChild<QLineEdit*>(edit);
  auto* l = Dlg->findChild<QLabel*>(label);
  QVERIFY(e && l);
  QCOMPARE(e->text(), word);
  QCOMPARE(l->text(), caption);
  QCOMPARE(l->x(), 92);
  // On the same row as its edit, and wide enough to show its whole caption.
  QVERIFY(l->y() >= top && l->geometry().bottom() <= top + 21);
  QVERIFY(l->width() >= l->fontMetrics().horizontalAdvance(caption));
  QVERIFY2(l->geometry().right() < l->parentWidget()->width(), "caption runs past the page");
}

// Where a frame's top line is drawn: the first row, down a column near its right edge, that
// differs from the background above it.
static int FrameTop(QGroupBox* Box) {
  const QImage image = Box->grab().toImage();
  const int x = image.width() - 4;
  const QRgb background = image.pixel(x, 0);
  for (int y = 1; y < image.height(); ++y)
    if (image.pixel(x, y) != background) return y;
  return -1;
}

// Each frame's caption sits on its top line and every control inside is below that line, at
// the places the layout gives, on every page.
void TestConfig::framesHoldTheirControls() {
  Dlg->show();
  QVERIFY(QTest::qWaitForWindowExposed(Dlg.get()));
  QTabWidget* pages = Child<QTabWidget>("TabbedNotebook1");
  int frames = 0;
  for (int page = 0; page < pages->count(); ++page) {
    pages->setCurrentIndex(page);
    for (QGroupBox* box : pages->widget(page)->findChildren<QGroupBox*>()) {
      const int top = FrameTop(box);
      const int captionMiddle = box->fontMetrics().height() / 2;
      QVERIFY2(std::abs(top - captionMiddle) <= 2,
               qPrintable(QStringLiteral("%1: line at %2, caption's middle at %3").arg(box->title()).arg(top).arg(captionMiddle)));
      for (QWidget* child : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!child->isVisibleTo(box)) continue;
        QVERIFY2(child->geometry().top() > top && box->rect().contains(child->geometry()),
                 qPrintable(QStringLiteral("%1 in %2").arg(child->objectName(), box->title())));
      }
      ++frames;
    }
  }
  QVERIFY(frames >= 8);
}

// pixelSize() returns -1 for a font whose size was set in points, so these checks also require the
// sizes to be set in pixels. The conversion is 8 * 96 / 72 = 10.67, rounded to 11.
void TestConfig::fonts() {
  // 8 point is 11 pixels at 96 dpi, whatever stands in for a missing family.
  QCOMPARE(Dlg->font().pixelSize(), 11);
  QCOMPARE(Dlg->TabbedNotebook1->tabBar()->font().pixelSize(), 11);
  QCOMPARE(Dlg->CheckBox1->font().family(), Dlg->font().family());
  for (QWidget* w : std::initializer_list<QWidget*>{Dlg->Edit1, Dlg->ListBox3, Dlg->Edit3, Dlg->ListBox1,
                                                    Dlg->ListBox2, Dlg->Edit2}) {
    QCOMPARE(w->font().pixelSize(), 11);
    // QFontInfo reports the font that is really used, not the one asked for. The comparison thus
    // holds on a machine that lacks the requested family, as long as these controls end up with
    // the same substitute.
    QCOMPARE(QFontInfo(w->font()).family(), QFontInfo(Dlg->Edit1->font()).family());
  }
  // Edit36 and ListBox4 take the dialog's own font, unlike the six controls above, which are
  // compared with Edit1.
  QCOMPARE(Dlg->Edit36->font(), Dlg->font());
  QCOMPARE(Dlg->ListBox4->font(), Dlg->font());
}

void TestConfig::okSetsTimer_data() {
  QTest::addColumn<bool>("enable");
  QTest::addColumn<int>("item");
  QTest::addColumn<bool>("untickAgain");
  QTest::addColumn<bool>("runningBefore");
  QTest::addColumn<int>("interval");
  QTest::addColumn<bool>("active");
  // Item 0 to 3 stands for 5, 10, 15 and 30 minutes in milliseconds, so item 3 gives 30 * 60 *
  // 1000 = 1800000. The interval is written even when anti-idle is off, as here: 300000 is set but
  // the timer stays stopped.
  QTest::newRow("settings at start") << false << 0 << false << false << 300000 << false;
  QTest::newRow("5 minutes on") << true << 0 << false << false << 300000 << true;
  QTest::newRow("10 minutes on") << true << 1 << false << false << 600000 << true;
  QTest::newRow("15 minutes on") << true << 2 << false << false << 900000 << true;
  QTest::newRow("half hour on") << true << 3 << false << false << 1800000 << true;
  QTest::newRow("10 minutes, ticked then unticked") << true << 1 << true << false << 600000 << false;
  // CheckBox1 is ticked to reach the choice, item 3 is picked, then the box is unticked. OK stores
  // the new interval and also stops the timer that was running.
  QTest::newRow("half hour, switched off while running") << true << 3 << true << true << 1800000 << false;
  QTest::newRow("15 minutes, already running") << true << 2 << false << true << 900000 << true;
}

void TestConfig::okSetsTimer() {
  QFETCH(bool, enable);
  QFETCH(int, item);
  QFETCH(bool, untickAgain);
  QFETCH(bool, runningBefore);
  QFETCH(int, interval);
  QFETCH(bool, active);
  if (runningBefore) Timer1->start(1000);
  QCOMPARE(Timer1->interval(), 1000);

  Dlg->ShowPage("Standard");
  QVERIFY(QTest::qWaitForWindowExposed(Dlg.get()));
  // The box has to be ticked before an interval is clicked, since a disabled radio button ignores
  // the mouse. Item 0 needs no click because it is selected from the start.
  if (enable) QTest::mouseClick(Dlg->CheckBox1, Qt::LeftButton);
  QCOMPARE(Dlg->RadioGroup1->isEnabled(), enable);
  if (item != 0) QTest::mouseClick(Dlg->RadioGroup1->Button(item), Qt::LeftButton);
  if (untickAgain) QTest::mouseClick(Dlg->CheckBox1, Qt::LeftButton);
  // Nothing reaches the timer before OK.
  QCOMPARE(Timer1->interval(), 1000);
  QCOMPARE(Timer1->isActive(), runningBefore);

  QTest::mouseClick(Dlg->SpeedButton5, Qt::LeftButton);
  QCOMPARE(Timer1->interval(), interval);
  QCOMPARE(Timer1->isActive(), active);
  QVERIFY(!Dlg->isVisible());
  // The choices stay as they were left.
  QCOMPARE(Dlg->RadioGroup1->ItemIndex(), item);
  QCOMPARE(Dlg->RadioGroup1->isEnabled(), enable && !untickAgain);
  QCOMPARE(Dlg->CheckBox1->isChecked(), enable && !untickAgain);
}

// Pressing OK again with the same interval must not start the anti-idle count-down afresh.
void TestConfig::okKeepsRunningCountdown() {
  Dlg->CheckBox1->setChecked(true);
  Dlg->SpeedButton5Click(Dlg.get());
  QVERIFY(Timer1->isActive());
  // Restarting an active QTimer, or setting its interval, registers a new underlying timer with a
  // new id. An unchanged id therefore shows that the second OK left the count-down alone, which
  // interval() and isActive() could not reveal.
  const int id = Timer1->timerId();
  Dlg->ShowPage("Accounts");
  Dlg->SpeedButton5Click(Dlg.get());
  QCOMPARE(Timer1->timerId(), id);
  // A new interval restarts it with that interval.
  Dlg->RadioGroup1->SetItemIndex(3);
  // The handler is called directly, so the button need not be clicked. Here interval and state are
  // checked but not the id, because a restart is expected.
  Dlg->SpeedButton5Click(Dlg.get());
  QVERIFY(Timer1->isActive());
  QCOMPARE(Timer1->interval(), 1800000);
}

void TestConfig::okWithoutSelectedInterval() {
  // 1234 is neither the starting value nor one of the choices, so finding it again after OK proves
  // that no interval was written. With index -1 nothing is selected, yet the ticked CheckBox1
  // still starts the timer with the interval it has.
  Timer1->setInterval(1234);
  Dlg->RadioGroup1->SetItemIndex(-1);
  QCOMPARE(Dlg->RadioGroup1->ItemIndex(), -1);
  Dlg->CheckBox1->setChecked(true);
  Dlg->SpeedButton5Click(Dlg.get());
  QCOMPARE(Timer1->interval(), 1234);
  QVERIFY(Timer1->isActive());
}

void TestConfig::enableAntiIdleEnablesIntervalChoice() {
  Dlg->ShowPage("Standard");
  QVERIFY(QTest::qWaitForWindowExposed(Dlg.get()));
  // The choice can be set from code while the group is disabled, and it has to survive both
  // enabling and disabling: index 2 is expected again at the end.
  Dlg->RadioGroup1->SetItemIndex(2);
  QTest::mouseClick(Dlg->CheckBox1, Qt::LeftButton);
  QVERIFY(Dlg->CheckBox1->isChecked());
  QVERIFY(Dlg->RadioGroup1->isEnabled());
  // Enabling must reach the single buttons, not just the group around them.
  QVERIFY(Dlg->RadioGroup1->Button(1)->isEnabled());
  // The keyboard ticks it as well.
  Dlg->CheckBox1->setFocus();
  QTest::keyClick(Dlg->CheckBox1, Qt::Key_Space);
  QVERIFY(!Dlg->CheckBox1->isChecked());
  QVERIFY(!Dlg->RadioGroup1->isEnabled());
  QCOMPARE(Dlg->RadioGroup1->ItemIndex(), 2);
}

void TestConfig::okByAccessKey() {
  Dlg->ShowPage("Channels");
  // Access keys are only matched in the active window, so waiting for exposure would not be enough
  // here.
  QVERIFY(QTest::qWaitForWindowActive(Dlg.get()));
  Dlg->CheckBox1->setChecked(true);
  // Alt+O comes from the "&OK" caption. Qt answers a button's shortcut with an animated click that
  // finishes a moment later, hence the polling check on the next line.
  QTest::keyClick(Dlg.get(), Qt::Key_O, Qt::AltModifier);
  QTRY_VERIFY(!Dlg->isVisible());
  QVERIFY(Timer1->isActive());
  QCOMPARE(Timer1->interval(), 300000);
}

void TestConfig::publicChannelToField() {
  Dlg->ShowPage("Channels");
  QVERIFY(QTest::qWaitForWindowExposed(Dlg.get()));
  ClickItem(Dlg->ListBox1, 3);
  QCOMPARE(Dlg->Edit36->text(), QString("Town Square"));
  // The keyboard moves the selection as well.
  Dlg->ListBox1->setFocus();
  QTest::keyClick(Dlg->ListBox1, Qt::Key_Down);
  QCOMPARE(Dlg->Edit36->text(), QString("StarCraft USA-1"));
  // Clicking the entry already selected puts it back after the field was changed.
  Dlg->Edit36->setText("typed");
  // Clicking the row that is already current changes no selection, while the arrow key above moves
  // the selection without a click. Filling the field in both cases means the dialog has to react
  // to either event.
  ClickItem(Dlg->ListBox1, 4);
  QCOMPARE(Dlg->Edit36->text(), QString("StarCraft USA-1"));
  QCOMPARE(Dlg->ListBox1->count(), 10);
}

void TestConfig::privateChannels() {
  Dlg->ShowPage("Channels");
  QVERIFY(QTest::qWaitForWindowExposed(Dlg.get()));
  // An empty Edit2 adds nothing here, whereas Button1 on "Accounts" does add an empty entry.
  // Duplicates are accepted: "Op Korvane" is added twice, and the field keeps its text after each
  // click.
  QTest::mouseClick(Dlg->SpeedButton1, Qt::LeftButton);
  QCOMPARE(Dlg->ListBox2->count(), 0);

  QTest::keyClicks(Dlg->Edit2, "Op Korvane");
  QTest::mouseClick(Dlg->SpeedButton1, Qt::LeftButton);
  QTest::mouseClick(Dlg->SpeedButton1, Qt::LeftButton);
  Dlg->Edit2->setText("Clan Aa");
  QTest::mouseClick(Dlg->SpeedButton1, Qt::LeftButton);
  QCOMPARE(Dlg->ListBox2->count(), 3);
  QCOMPARE(Dlg->ListBox2->item(0)->text(), QString("Op Korvane"));
  QCOMPARE(Dlg->ListBox2->item(1)->text(), QString("Op Korvane"));
  QCOMPARE(Dlg->ListBox2->item(2)->text(), QString("Clan Aa"));
  QCOMPARE(Dlg->Edit2->text(), QString("Clan Aa"));

  ClickItem(Dlg->ListBox2, 2);
  QCOMPARE(Dlg->Edit36->text(), QString("Clan Aa"));
}

void TestConfig::removePrivateChannel() {
  Dlg->ShowPage("Channels");
  QVERIFY(QTest::qWaitForWindowExposed(Dlg.get()));
  for (const char* c : {"one", "two", "three"}) Dlg->ListBox2->addItem(c);
  // Items added from code leave nothing selected, so Remove has no row to act on and all three
  // stay.
  QTest::mouseClick(Dlg->SpeedButton2, Qt::LeftButton);
  QCOMPARE(Dlg->ListBox2->count(), 3);

  ClickItem(Dlg->ListBox2, 1);
  QCOMPARE(Dlg->Edit36->text(), QString("two"));
  // QListWidget moves its current row to a neighbour when the current one is taken out. The checks
  // below hold only if that neighbour is neither left selected nor copied into Edit36, which must
  // still read "two".
  QTest::mouseClick(Dlg->SpeedButton2, Qt::LeftButton);
  QCOMPARE(Dlg->ListBox2->count(), 2);
  QCOMPARE(Dlg->ListBox2->item(0)->text(), QString("one"));
  QCOMPARE(Dlg->ListBox2->item(1)->text(), QString("three"));
  // Nothing is selected afterwards, so a second click removes nothing and fills in nothing.
  QCOMPARE(Dlg->Edit36->text(), QString("two"));
  QTest::mouseClick(Dlg->SpeedButton2, Qt::LeftButton);
  QCOMPARE(Dlg->ListBox2->count(), 2);
}

void TestConfig::accounts() {
  Dlg->ShowPage("Accounts");
  QVERIFY(QTest::qWaitForWindowExposed(Dlg.get()));
  QTest::mouseClick(Dlg->Button1, Qt::LeftButton);
  QCOMPARE(Dlg->ListBox3->count(), 1);
  QCOMPARE(Dlg->ListBox3->item(0)->text(), QString());

  QTest::keyClicks(Dlg->Edit3, "Ann");
  QTest::mouseClick(Dlg->Button1, Qt::LeftButton);
  QTest::mouseClick(Dlg->Button1, Qt::LeftButton);
  QCOMPARE(Dlg->ListBox3->count(), 3);
  QCOMPARE(Dlg->Edit3->text(), QString("Ann"));

  ClickItem(Dlg->ListBox3, 1);
  QCOMPARE(Dlg->Edit3->text(), QString("Ann"));
  Dlg->Edit3->setFocus();
  // setFocus() with its default reason does not select the text, unlike entering with Tab. The
  // typed letters are therefore appended to the "Ann" that the click put there and give "Annie".
  QTest::keyClicks(Dlg->Edit3, "ie");
  QTest::mouseClick(Dlg->Button1, Qt::LeftButton);
  QStringList items;
  for (int i = 0; i < Dlg->ListBox3->count(); ++i) items << Dlg->ListBox3->item(i)->text();
  QCOMPARE(items, QStringList({"", "Ann", "Ann", "Annie"}));
  // "Enemies" shows its own list; Add and Delete act on it; "Allies" shows its list again.
  QTest::mouseClick(Dlg->TabSet1, Qt::LeftButton, {}, Dlg->TabSet1->tabRect(1).center());
  QCOMPARE(Dlg->TabSet1->currentIndex(), 1);
  QCOMPARE(Dlg->ListBox3->count(), 0);
  Dlg->Edit3->setText("Eve");
  QTest::mouseClick(Dlg->Button1, Qt::LeftButton);
  QTest::mouseClick(Dlg->Button1, Qt::LeftButton);
  ClickItem(Dlg->ListBox3, 0);
  QTest::mouseClick(Dlg->Button2, Qt::LeftButton);
  // Both accessors must answer correctly whichever tab is in front. "Enemies" is showing here, so
  // its list has to include the changes just made in ListBox3: two "Eve" entries less the deleted
  // one. The same two checks are repeated after switching back to "Allies".
  QCOMPARE(Dlg->Enemies(), QStringList({"Eve"}));
  QCOMPARE(Dlg->Allies(), items);
  QTest::mouseClick(Dlg->TabSet1, Qt::LeftButton, {}, Dlg->TabSet1->tabRect(0).center());
  QCOMPARE(Dlg->ListBox3->count(), 4);
  QCOMPARE(Dlg->Allies(), items);
  QCOMPARE(Dlg->Enemies(), QStringList({"Eve"}));
  QCOMPARE(Dlg->ListBox4->count(), 0);
}

void TestConfig::deleteAccount() {
  Dlg->ShowPage("Accounts");
  QVERIFY(QTest::qWaitForWindowExposed(Dlg.get()));
  for (const char* c : {"a", "b", "c"}) Dlg->ListBox3->addItem(c);
  // Delete follows the same rules as Remove on "Channels": without a selection it does nothing,
  // and after a deletion no other row becomes selected. The last click in this test therefore
  // leaves both "b" and "c", and Edit3 still reads "a".
  QTest::mouseClick(Dlg->Button2, Qt::LeftButton);
  QCOMPARE(Dlg->ListBox3->count(), 3);
  ClickItem(Dlg->ListBox3, 0);
  QCOMPARE(Dlg->Edit3->text(), QString("a"));
  QTest::mouseClick(Dlg->Button2, Qt::LeftButton);
  QCOMPARE(Dlg->ListBox3->count(), 2);
  QCOMPARE(Dlg->ListBox3->item(0)->text(), QString("b"));
  QCOMPARE(Dlg->Edit3->text(), QString("a"));
  QTest::mouseClick(Dlg->Button2, Qt::LeftButton);
  QCOMPARE(Dlg->ListBox3->count(), 2);
}

void TestConfig::showPageSwitchesWithoutReset() {
  Dlg->ShowPage("Standard");
  QVERIFY(QTest::qWaitForWindowExposed(Dlg.get()));
  Dlg->CheckBox1->setChecked(true);
  Dlg->Edit1->setText("typed");
  // The first ShowPage centres the window, so it is moved away to expose a later call that would
  // centre it again. The position is read back afterwards, because the window system may not place
  // it exactly where asked.
  Dlg->move(Dlg->pos() + QPoint(13, 7));
  const QPoint where = Dlg->pos();
  Dlg->ShowPage("Channels");
  QCOMPARE(Dlg->TabbedNotebook1->currentWidget()->objectName(), QString("Channels"));
  QVERIFY(Dlg->isVisible());
  QCOMPARE(Dlg->pos(), where);
  QVERIFY(Dlg->CheckBox1->isChecked());
  QCOMPARE(Dlg->Edit1->text(), QString("typed"));
  for (const char* page : {"Response", "Commands", "Accounts", "Standard"}) {
    Dlg->ShowPage(page);
    QCOMPARE(Dlg->TabbedNotebook1->tabText(Dlg->TabbedNotebook1->currentIndex()), QString(page));
  }
}

void TestConfig::showPageUnknownCaptionKeepsPage() {
  Dlg->ShowPage("Commands");
  // A caption that matches no tab leaves the current page as it is, and the dialog remains
  // visible.
  Dlg->ShowPage("No such page");
  QCOMPARE(Dlg->TabbedNotebook1->tabText(Dlg->TabbedNotebook1->currentIndex()), QString("Commands"));
  QVERIFY(Dlg->isVisible());
}

void TestConfig::typedTextSurvivesHiding() {
  Dlg->ShowPage("Response");
  QVERIFY(QTest::qWaitForWindowExposed(Dlg.get()));
  // These pointers stay usable after OK, because the dialog is only hidden and its controls live
  // on until cleanup.
  QLineEdit* key = Child<QLineEdit>("Edit16");
  QLineEdit* response = Child<QLineEdit>("Edit26");
  QTest::keyClicks(key, "hello");
  QTest::keyClicks(response, "hi @user");
  Child<QLineEdit>("Edit5")->setText("!speak");
  Dlg->ListBox2->addItem("kept");
  QTest::mouseClick(Dlg->SpeedButton5, Qt::LeftButton);
  QVERIFY(!Dlg->isVisible());
  Dlg->ShowPage("Commands");
  QCOMPARE(key->text(), QString("hello"));
  QCOMPARE(response->text(), QString("hi @user"));
  QCOMPARE(Child<QLineEdit>("Edit5")->text(), QString("!speak"));
  QCOMPARE(Dlg->ListBox2->count(), 1);
}

void TestConfig::tabGoesFromKeyWordToResponse() {
  Dlg->ShowPage("Response");
  QVERIFY(QTest::qWaitForWindowActive(Dlg.get()));
  Child<QLineEdit>("Edit16")->setFocus();
  // Focus is given only within the active window and may arrive a little later, so this comparison
  // is retried before any key is sent.
  QTRY_COMPARE(QApplication::focusWidget(), Child<QLineEdit>("Edit16"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  // Tab runs across each row before going down: Edit16, then Edit26 beside it, then Edit17 on the
  // next row. Walking down one column first would fail here.
  QCOMPARE(QApplication::focusWidget(), Child<QLineEdit>("Edit26"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), Child<QLineEdit>("Edit17"));
}

// Each page drawn in full; with KORVANE_SCREENSHOTS set to a folder, saved there to be looked at.
void TestConfig::pictures() {
  const QString folder = qEnvironmentVariable("KORVANE_SCREENSHOTS");
  for (int i = 0; i < Dlg->TabbedNotebook1->count(); ++i) {
    const QString page = Dlg->TabbedNotebook1->tabText(i);
    Dlg->ShowPage(page);
    QVERIFY(QTest::qWaitForWindowExposed(Dlg.get()));
    const QImage shot = Dlg->grab().toImage();
    // On a scaled screen the grabbed image has more pixels than the dialog has units. At a ratio
    // of 2 it is 658 by 688, which divides back to 329 by 344.
    QCOMPARE(shot.size() / shot.devicePixelRatio(), QSize(329, 344));
    // save() returns false when the file cannot be written, for example if the folder does not
    // exist, and that fails the test. The page caption becomes part of the name, as in
    // config-Standard.png.
    if (!folder.isEmpty()) QVERIFY(shot.save(folder + "/config-" + page + ".png"));
  }
}

// Supplies main() with the application object that widgets need. The moc output is included below
// because a class with Q_OBJECT defined in a .cpp file has its generated code compiled in that
// same file.
QTEST_MAIN(TestConfig)
#include "tst_config.moc"
