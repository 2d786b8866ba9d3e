// The setup dialog: its controls and defaults, focus order, the server list, the port field's
// rules, and the OK button that refuses an empty name.

#include <QApplication>
#include <QComboBox>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include "Bevel.h"
#include "Dialogs.h"
#include "Setup.h"
#include "SpinEdit.h"

namespace {

class TBoxRecorder {
 public:
  TBoxRecorder()
      : FOld(SetMessageBoxHook([this](const MessageBoxRequest& Box) {
          Boxes.push_back(Box);
          return IDOK;
        })) {}
  ~TBoxRecorder() { SetMessageBoxHook(FOld); }
  std::vector<MessageBoxRequest> Boxes;

 private:
  MessageBoxHook FOld;
};

}  // namespace

class tst_Setup : public QObject {
  Q_OBJECT
 private slots:
  void window();
  void controls_data();
  void controls();
  void defaults();
  void officialApiEndpointLast();
  void focusOrder();
  void portField_data();
  void portField();
  void portArrows();
  void okButton();
};

void tst_Setup::window() {
  TOKBottomDlg d;
  QCOMPARE(d.windowTitle(), QStringLiteral("Setup"));
  QCOMPARE(d.size(), QSize(209, 214));
  QCOMPARE(d.minimumSize(), d.maximumSize());
  const Qt::WindowFlags flags = d.windowFlags();
  QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool);
  QVERIFY(flags & Qt::WindowStaysOnTopHint);
  QVERIFY(!(flags & (Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint)));
  // Escape does not close it: only OK does.
  d.show();
  QVERIFY(QTest::qWaitForWindowExposed(&d));
  QTest::keyClick(&d, Qt::Key_Escape);
  QVERIFY(d.isVisible());
}

void tst_Setup::controls_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QRect>("bounds");
  QTest::addColumn<QString>("caption");
  QTest::newRow("Bevel1") << "Bevel1" << QRect(0, 0, 209, 169) << "";
  QTest::newRow("Label1") << "Label1" << QRect(8, 8, 0, 0) << "Name";
  QTest::newRow("Edit1") << "Edit1" << QRect(64, 8, 137, 21) << "Guest";
  QTest::newRow("Label2") << "Label2" << QRect(8, 32, 0, 0) << "Password";
  QTest::newRow("Edit2") << "Edit2" << QRect(64, 32, 137, 21) << "";
  QTest::newRow("Bevel3") << "Bevel3" << QRect(8, 58, 193, 9) << "";
  QTest::newRow("Label5") << "Label5" << QRect(8, 64, 0, 0) << "Channel";
  QTest::newRow("Edit3") << "Edit3" << QRect(64, 64, 137, 21) << "Blizzard Chat 1";
  QTest::newRow("Bevel2") << "Bevel2" << QRect(8, 96, 193, 65) << "";
  QTest::newRow("Label3") << "Label3" << QRect(16, 104, 0, 0) << "Server";
  QTest::newRow("ComboBox1") << "ComboBox1" << QRect(56, 104, 137, 21) << "";
  QTest::newRow("Label4") << "Label4" << QRect(16, 128, 0, 0) << "Port";
  QTest::newRow("SpinEdit1") << "SpinEdit1" << QRect(56, 128, 137, 22) << "";
  QTest::newRow("SpeedButton1") << "SpeedButton1" << QRect(64, 181, 81, 25) << "&OK";
}

void tst_Setup::controls() {
  QFETCH(QString, name);
  QFETCH(QRect, bounds);
  QFETCH(QString, caption);
  TOKBottomDlg d;
  auto* control = d.findChild<QWidget*>(name);
  QVERIFY(control);
  // Labels take the size of their caption; only their place is fixed.
  if (bounds.size().isEmpty())
    QCOMPARE(control->pos(), bounds.topLeft());
  else
    QCOMPARE(control->geometry(), bounds);
  if (auto* label = qobject_cast<QLabel*>(control)) QCOMPARE(label->text(), caption);
  if (auto* button = qobject_cast<QAbstractButton*>(control)) QCOMPARE(button->text(), caption);
  if (auto* edit = qobject_cast<QLineEdit*>(control)) QCOMPARE(edit->text(), caption);
}

void tst_Setup::defaults() {
  TOKBottomDlg d;
  QCOMPARE(d.Edit2->echoMode(), QLineEdit::Password);
  QCOMPARE(d.SpinEdit1->Value(), 6112);
  QCOMPARE(d.SpinEdit1->MinValue(), 1);
  QCOMPARE(d.SpinEdit1->MaxValue(), 9999);
  QVERIFY(d.ComboBox1->isEditable());
  QCOMPARE(d.ComboBox1->count(), 16);
  // Two host names of the service, then thirteen dotted IPv4 addresses; the first is the default.
  for (int i = 0; i < 15; ++i) {
    const QString entry = d.ComboBox1->itemText(i);
    QHostAddress address;
    const bool dotted = address.setAddress(entry) && address.protocol() == QAbstractSocket::IPv4Protocol;
    QVERIFY2(dotted == (i >= 2), qPrintable(entry));
    if (i < 2) QVERIFY2(entry.endsWith(QLatin1String(".battle.net")), qPrintable(entry));
  }
  QCOMPARE(d.ComboBox1->currentText(), d.ComboBox1->itemText(0));
  QCOMPARE(d.ComboBox1->currentText(), QStringLiteral("useast.battle.net"));
  QCOMPARE(d.SpeedButton1->focusPolicy(), Qt::NoFocus);
  QVERIFY(d.SpeedButton1->autoRaise());
  QCOMPARE(d.Bevel3->Shape(), TBevel::bsTopLine);
  QCOMPARE(d.Bevel2->Shape(), TBevel::bsFrame);
  // A server typed by hand stays out of the list and is the text read.
  d.ComboBox1->setEditText(QStringLiteral("chat.example.org"));
  QCOMPARE(d.ComboBox1->currentText(), QStringLiteral("chat.example.org"));
  QCOMPARE(d.ComboBox1->count(), 16);
}

// The official gateway's chat API is the list's last entry, so that nobody types it. Chosen, it
// is the server read back as it stands; the port, which means nothing to a URL, stays as it was
// and OK takes it.
void tst_Setup::officialApiEndpointLast() {
  TBoxRecorder boxes;
  TOKBottomDlg d;
  const QString official = QStringLiteral("wss://connect-bot.classic.blizzard.com/v1/rpc/chat");
  QCOMPARE(d.ComboBox1->itemText(d.ComboBox1->count() - 1), official);
  QCOMPARE(TOKBottomDlg::Servers().indexOf(official), TOKBottomDlg::Servers().size() - 1);
  d.SpinEdit1->SetValue(4000);
  d.show();
  QVERIFY(QTest::qWaitForWindowExposed(&d));
  d.ComboBox1->setCurrentIndex(d.ComboBox1->count() - 1);
  TProfile p;
  d.ReadProfile(p);
  QCOMPARE(p.Server, official);
  QCOMPARE(p.Port, 4000);
  d.SpeedButton1Click(d.SpeedButton1);
  QVERIFY(boxes.Boxes.empty());
  QVERIFY(!d.isVisible());
}

void tst_Setup::focusOrder() {
  TOKBottomDlg d;
  d.show();
  QVERIFY(QTest::qWaitForWindowActive(&d));
  d.Edit1->setFocus();
  QCOMPARE(QApplication::focusWidget(), d.Edit1);
  const QList<QWidget*> order = {d.Edit2, d.ComboBox1, d.SpinEdit1, d.Edit3, d.Edit1};
  for (QWidget* next : order) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* focus = QApplication::focusWidget();
    // The combo box and the spin edit hand the focus to their inner line edit.
    while (focus && focus != next && focus->parentWidget() != &d) focus = focus->parentWidget();
    QCOMPARE(focus, next);
  }
}

void tst_Setup::portField_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QString>("textWhileTyping");
  QTest::addColumn<int>("value");
  QTest::addColumn<QString>("textAfterFocusLeaves");
  QTest::newRow("a port") << "6113" << "6113" << 6113 << "6113";
  QTest::newRow("letters refused") << "6a1b1x2" << "6112" << 6112 << "6112";
  QTest::newRow("empty") << "" << "" << 1 << "";
  QTest::newRow("lone sign") << "-" << "-" << 1 << "-";
  QTest::newRow("fraction") << "1.5" << "1.5" << 1 << "1.5";
  QTest::newRow("above the range") << "10000" << "10000" << 10000 << "9999";
  QTest::newRow("zero") << "0" << "0" << 0 << "1";
  QTest::newRow("negative") << "-5" << "-5" << -5 << "1";
  QTest::newRow("explicit plus") << "+80" << "+80" << 80 << "+80";
}

void tst_Setup::portField() {
  QFETCH(QString, typed);
  QFETCH(QString, textWhileTyping);
  QFETCH(int, value);
  QFETCH(QString, textAfterFocusLeaves);
  TOKBottomDlg d;
  d.show();
  QVERIFY(QTest::qWaitForWindowActive(&d));
  d.SpinEdit1->setFocus();
  d.SpinEdit1->selectAll();
  QTest::keyClick(d.SpinEdit1, Qt::Key_Delete);
  QTest::keyClicks(d.SpinEdit1, typed);
  QCOMPARE(d.SpinEdit1->Text(), textWhileTyping);
  QCOMPARE(d.SpinEdit1->Value(), value);
  // Moving to another control of the dialog pulls the number into range.
  QTest::keyClick(d.SpinEdit1, Qt::Key_Tab);
  QVERIFY(!d.SpinEdit1->hasFocus());
  QCOMPARE(d.SpinEdit1->Text(), textAfterFocusLeaves);
}

void tst_Setup::portArrows() {
  TOKBottomDlg d;
  d.SpinEdit1->stepBy(1);
  QCOMPARE(d.SpinEdit1->Value(), 6113);
  d.SpinEdit1->SetValue(9999);
  d.SpinEdit1->stepBy(1);
  QCOMPARE(d.SpinEdit1->Value(), 9999);
  d.SpinEdit1->SetValue(1);
  d.SpinEdit1->stepBy(-1);
  QCOMPARE(d.SpinEdit1->Value(), 1);
  d.SpinEdit1->SetValue(20000);
  QCOMPARE(d.SpinEdit1->Text(), QStringLiteral("9999"));
}

void tst_Setup::okButton() {
  TBoxRecorder boxes;
  TOKBottomDlg d;
  d.show();
  QVERIFY(QTest::qWaitForWindowExposed(&d));
  // The defaults close at once.
  QTest::mouseClick(d.SpeedButton1, Qt::LeftButton);
  QVERIFY(!d.isVisible());
  QVERIFY(boxes.Boxes.empty());

  d.show();
  d.Edit1->clear();
  d.Edit3->setText(QStringLiteral("Clan Home"));
  QTest::mouseClick(d.SpeedButton1, Qt::LeftButton);
  QVERIFY(d.isVisible());
  QCOMPARE(boxes.Boxes.size(), std::size_t(1));
  QCOMPARE(boxes.Boxes[0].Text, std::string("Enter a username"));
  QCOMPARE(boxes.Boxes[0].Caption, std::string());
  QCOMPARE(boxes.Boxes[0].Flags, unsigned(MB_OK));

  // A name of blanks is a name; Alt+O is the button's accelerator.
  d.Edit1->setText(QStringLiteral("   "));
  d.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&d));
  QTest::keyClick(&d, Qt::Key_O, Qt::AltModifier);
  QTRY_VERIFY(!d.isVisible());
  QCOMPARE(boxes.Boxes.size(), std::size_t(1));
  // Hiding keeps every control's content.
  QCOMPARE(d.Edit3->text(), QStringLiteral("Clan Home"));
  QCOMPARE(d.Edit1->text(), QStringLiteral("   "));
}

QTEST_MAIN(tst_Setup)
#include "tst_setup.moc"
