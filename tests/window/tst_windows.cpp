// What the secondary windows share: only OK closes them, a speed button never takes the focus,
// every window is drawn in one style, the setup dialog opens centred every time, and a server
// typed into it is the server used.

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QProxyStyle>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <memory>

#include "About.h"
#include "Config.h"
#include "Help.h"
#include "Setup.h"
#include "Unit1.h"

namespace {

enum class Window { Setup, Configuration, Help, About, Main };
enum class CloseKey { Escape, WindowManager };

// The five windows as the program makes them.
struct TFiveWindows {
  TForm1 Form1;
  TAboutBox AboutBox;
  TForm2 Form2;
  TOKBottomDlg OKBottomDlg;
  TOKBottomDlg3 OKBottomDlg3{&Form1.Timer1};
  TFiveWindows() { Form1.SetWindows(&AboutBox, &Form2, &OKBottomDlg, &OKBottomDlg3); }
  QWidget* Get(Window W) {
    switch (W) {
      case Window::Setup: return &OKBottomDlg;
      case Window::Configuration: return &OKBottomDlg3;
      case Window::Help: return &Form2;
      case Window::About: return &AboutBox;
      case Window::Main: return &Form1;
    }
    return nullptr;
  }
};

// The style that draws a widget, seen through any proxy laid over it.
const QMetaObject* DrawingStyle(const QWidget* W) {
  const QStyle* style = W->style();
  while (const auto* proxy = qobject_cast<const QProxyStyle*>(style)) style = proxy->baseStyle();
  return style->metaObject();
}

}  // namespace

Q_DECLARE_METATYPE(Window)
Q_DECLARE_METATYPE(CloseKey)

class tst_Windows : public QObject {
  Q_OBJECT
 private slots:
  void onlyOkCloses_data();
  void onlyOkCloses();
  void speedButtonsTakeNoFocus_data();
  void speedButtonsTakeNoFocus();
  void oneStyle();
  void setupCentredEveryTime();
  void typedServer_data();
  void typedServer();
  void serverListItemHeight_data();
  void serverListItemHeight();
};

void tst_Windows::onlyOkCloses_data() {
  QTest::addColumn<Window>("window");
  QTest::addColumn<CloseKey>("key");
  const std::pair<const char*, Window> windows[] = {{"setup", Window::Setup},
                                                    {"configuration", Window::Configuration},
                                                    {"help", Window::Help},
                                                    {"about", Window::About}};
  for (const auto& [name, window] : windows) {
    QTest::addRow("%s, Escape", name) << window << CloseKey::Escape;
    QTest::addRow("%s, window manager's close", name) << window << CloseKey::WindowManager;
  }
}

void tst_Windows::onlyOkCloses() {
  QFETCH(Window, window);
  QFETCH(CloseKey, key);
  TFiveWindows w;
  QWidget* dialog = w.Get(window);
  dialog->show();
  QVERIFY(QTest::qWaitForWindowExposed(dialog));
  if (key == CloseKey::Escape) {
    dialog->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dialog, Qt::Key_Escape);
  } else {
    // What the window manager's close box and Alt+F4 ask for.
    dialog->windowHandle()->close();
  }
  QCoreApplication::processEvents();
  QVERIFY(dialog->isVisible());
  // OK still closes it.
  dialog->findChild<QToolButton*>(window == Window::Configuration ? QStringLiteral("SpeedButton5")
                                                                   : QStringLiteral("SpeedButton1"))
      ->click();
  QVERIFY(!dialog->isVisible());
}

void tst_Windows::speedButtonsTakeNoFocus_data() {
  QTest::addColumn<Window>("window");
  QTest::newRow("setup") << Window::Setup;
  QTest::newRow("configuration") << Window::Configuration;
  QTest::newRow("help") << Window::Help;
  QTest::newRow("about") << Window::About;
  QTest::newRow("main") << Window::Main;
}

void tst_Windows::speedButtonsTakeNoFocus() {
  QFETCH(Window, window);
  TFiveWindows w;
  QWidget* shown = w.Get(window);
  // The window's own speed buttons (a notebook's tab scroll arrows are tool buttons too).
  QList<QToolButton*> buttons = shown->findChildren<QToolButton*>();
  buttons.removeIf([](const QToolButton* b) { return !b->objectName().startsWith(QLatin1String("SpeedButton")); });
  QVERIFY(!buttons.isEmpty());
  for (QToolButton* b : buttons) QVERIFY2(b->focusPolicy() == Qt::NoFocus, qPrintable(b->objectName()));
  // Tabbing round the whole window never stops on one; a click leaves the focus where it was.
  shown->show();
  shown->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(shown));
  for (int i = 0; i < 80; ++i) {
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : shown, Qt::Key_Tab);
    QVERIFY(!qobject_cast<QToolButton*>(QApplication::focusWidget()));
  }
  QWidget* before = QApplication::focusWidget();
  QToolButton* last = buttons.back();
  QTest::mousePress(last, Qt::LeftButton);
  QCOMPARE(QApplication::focusWidget(), before);
  QTest::mouseRelease(last, Qt::LeftButton);
}

void tst_Windows::oneStyle() {
  // The same kind of control looks the same in every window.
  TFiveWindows w;
  const QMetaObject* style = DrawingStyle(&w.Form1);
  for (Window window : {Window::Setup, Window::Configuration, Window::Help, Window::About, Window::Main}) {
    QWidget* top = w.Get(window);
    QCOMPARE(DrawingStyle(top)->className(), style->className());
    for (QWidget* child : top->findChildren<QWidget*>())
      QVERIFY2(DrawingStyle(child) == style,
               qPrintable(top->objectName() + "." + child->objectName() + ": " + DrawingStyle(child)->className()));
  }
}

void tst_Windows::setupCentredEveryTime() {
  TOKBottomDlg d;
  const QRect screen = d.screen()->availableGeometry();
  for (int round = 0; round < 3; ++round) {
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    QVERIFY2((d.frameGeometry().center() - screen.center()).manhattanLength() <= 2,
             qPrintable(QStringLiteral("round %1").arg(round)));
    // Moved away and closed with OK: the next showing is centred again.
    d.move(screen.topLeft() + QPoint(5, 5));
    QTRY_COMPARE(d.pos(), screen.topLeft() + QPoint(5, 5));
    d.SpeedButton1->click();
    QVERIFY(!d.isVisible());
  }
}

void tst_Windows::typedServer_data() {
  QTest::addColumn<QString>("typed");
  QTest::newRow("start of a listed address") << "63.241.83.10";
  QTest::newRow("start of a listed host") << "useast";
  QTest::newRow("listed host in capitals") << "USEAST.BATTLE.NET";
  QTest::newRow("not in the list") << "chat.example.org";
  QTest::newRow("a listed address") << "63.240.202.121";
}

void tst_Windows::typedServer() {
  QFETCH(QString, typed);
  TOKBottomDlg d;
  d.show();
  d.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&d));
  d.ComboBox1->setFocus();
  d.ComboBox1->lineEdit()->selectAll();
  QTest::keyClick(d.ComboBox1->lineEdit(), Qt::Key_Delete);
  QTest::keyClicks(d.ComboBox1->lineEdit(), typed);
  QCOMPARE(d.ComboBox1->currentText(), typed);
  // Leaving the field keeps it as typed too.
  QTest::keyClick(d.ComboBox1->lineEdit(), Qt::Key_Tab);
  QCOMPARE(d.ComboBox1->currentText(), typed);
  QCOMPARE(d.ComboBox1->count(), TOKBottomDlg::Servers().size());
}

void tst_Windows::serverListItemHeight_data() {
  // Whatever style the desktop draws with, the rows keep their height.
  QTest::addColumn<QString>("style");
  for (const QString& style : QStyleFactory::keys()) QTest::newRow(qPrintable(style)) << style;
}

void tst_Windows::serverListItemHeight() {
  QFETCH(QString, style);
  std::unique_ptr<QStyle> drawing(QStyleFactory::create(style));
  TOKBottomDlg d;
  d.ComboBox1->setStyle(drawing.get());
  d.show();
  QVERIFY(QTest::qWaitForWindowExposed(&d));
  d.ComboBox1->showPopup();
  QAbstractItemView* list = d.ComboBox1->view();
  QTRY_VERIFY(list->isVisible());
  for (int row : {0, 1, 14, 15}) QCOMPARE(list->visualRect(list->model()->index(row, 0)).height(), 13);
  // The list is wider than the field: the chat API's URL, the longest entry, is read whole.
  const QModelIndex official = list->model()->index(15, 0);
  QVERIFY(list->viewport()->width() >= list->sizeHintForIndex(official).width());
  d.ComboBox1->hidePopup();
}

QTEST_MAIN(tst_Windows)
#include "tst_windows.moc"
