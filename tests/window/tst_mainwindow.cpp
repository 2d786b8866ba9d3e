// The main window driven offscreen: its layout and menu, and every command of it, against a
// loopback gateway stand-in that records what the client sends.

#include <QAction>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPrinterInfo>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <memory>

#include "../net/FakeResolver.h"
#include "RadioGroup.h"
#include "UiFixture.h"

class tst_MainWindow : public QObject {
  Q_OBJECT

  // Connects the window to the peer and waits until the chat client reports the connection.
  static bool ConnectTo(TWindows& W, TLoopbackPeer& Peer) {
    W.SetServer(Peer.Port());
    QTest::mouseClick(W.Form1.Button1, Qt::LeftButton);
    return QTest::qWaitFor([&] { return W.Form1.BattleChat1->Connected() && Peer.Received.endsWith("\n\r"); }, 20000);
  }
  static void AddUser(TWindows& W, const char* Name) { W.Form1.BattleChat1ShowUser(nullptr, Name, "0010", ""); }
  static void Select(TWindows& W, const QString& Name) {
    const auto items = W.Form1.ListBox1->findItems(Name, Qt::MatchExactly);
    QVERIFY(!items.isEmpty());
    W.Form1.ListBox1->setCurrentItem(items.front());
  }

 private slots:
  void window();
  void controls_data();
  void controls();
  void looks();
  void menuTree_data();
  void menuTree();
  void accessLetters_data();
  void accessLetters();
  void connectToggle();
  void connectionEnds_data();
  void connectionEnds();
  void refusedAttempt_data();
  void refusedAttempt();
  void clicksWhilePending();
  void sendInput_data();
  void sendInput();
  void notConnectedDoesNothing();
  void userCommands_data();
  void userCommands();
  void userCommandWithoutSelection_data();
  void userCommandWithoutSelection();
  void selectedUserLeaves_data() { userCommandWithoutSelection_data(); }
  void selectedUserLeaves();
  void autoBanCaption();
  void doubleClickAppendsName();
  void antiIdle();
  void focusReturnsToInput();
  void copyFromLog();
  void openWindows_data();
  void openWindows();
  void exitCloses_data();
  void exitCloses();
  void destroyClosesConnection();
  void printWithoutPrinter();
};

void tst_MainWindow::window() {
  TWindows w;
  TForm1& f = w.Form1;
  QCOMPARE(f.windowTitle(), QStringLiteral("Korvane v1.00 (Alpha Release 2)"));
  const Qt::WindowFlags flags = f.windowFlags();
  QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
  QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
  QVERIFY(flags & Qt::WindowCloseButtonHint);
  QVERIFY(flags & Qt::WindowSystemMenuHint);

  for (int i = 0; i < 2; ++i) QCOMPARE(f.StatusPanels[i]->width(), 200);
  QCOMPARE(f.StatusPanels[0]->text(), QStringLiteral("Status: [Not Connected]"));
  QCOMPARE(f.StatusPanels[1]->text(), QStringLiteral("Channel: [None]"));

  f.show();
  QVERIFY(QTest::qWaitForWindowExposed(&f));
  // Client area below the menu: 601 x 404, of which the status bar takes the last 19.
  QCOMPARE(f.centralWidget()->size(), QSize(601, 385));
  QCOMPARE(f.height() - f.MainMenu1->height(), 404);
  QCOMPARE(f.width(), 601);
  QCOMPARE(f.minimumSize(), f.maximumSize());
  QCOMPARE(f.centralWidget()->y(), f.MainMenu1->height());
  QCOMPARE(f.StatusBar1->geometry(), QRect(0, f.centralWidget()->geometry().bottom() + 1, 601, 19));
  const QRect screen = f.screen()->availableGeometry();
  QVERIFY2(qAbs(f.frameGeometry().center().x() - screen.center().x()) <= 1, "centred across");
  QVERIFY2(qAbs(f.frameGeometry().center().y() - screen.center().y()) <= 1, "centred down");
  QCOMPARE(QApplication::focusWidget(), f.Edit1);
  // The other windows stay hidden until a command shows them.
  QVERIFY(!w.AboutBox.isVisible() && !w.Form2.isVisible() && !w.OKBottomDlg.isVisible() &&
          !w.OKBottomDlg3.isVisible());
}

void tst_MainWindow::controls_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QRect>("bounds");
  QTest::addColumn<QString>("caption");
  QTest::addColumn<QString>("parentName");
  const QString client = QStringLiteral("ClientArea");
  const QString panel2 = QStringLiteral("Panel2");
  QTest::newRow("Bevel1") << "Bevel1" << QRect(0, 0, 601, 385) << "" << client;
  QTest::newRow("Button1") << "Button1" << QRect(8, 8, 96, 25) << "Connect" << client;
  QTest::newRow("Bevel2") << "Bevel2" << QRect(8, 35, 96, 3) << "" << client;
  QTest::newRow("SpeedButton1") << "SpeedButton1" << QRect(8, 41, 96, 40) << "Auto-Ban" << client;
  QTest::newRow("SpeedButton5") << "SpeedButton5" << QRect(8, 81, 96, 40) << "Ban" << client;
  QTest::newRow("SpeedButton2") << "SpeedButton2" << QRect(8, 121, 96, 40) << "Channel" << client;
  QTest::newRow("SpeedButton4") << "SpeedButton4" << QRect(8, 161, 96, 41) << "Scan Allies" << client;
  QTest::newRow("SpeedButton6") << "SpeedButton6" << QRect(8, 201, 96, 41) << "Squelch" << client;
  QTest::newRow("SpeedButton3") << "SpeedButton3" << QRect(8, 241, 96, 40) << "User Info" << client;
  QTest::newRow("SpeedButton7") << "SpeedButton7" << QRect(8, 281, 96, 41) << "Exit" << client;
  QTest::newRow("Bevel3") << "Bevel3" << QRect(8, 326, 96, 3) << "" << client;
  QTest::newRow("RichEdit1") << "RichEdit1" << QRect(104, 8, 353, 321) << "" << client;
  QTest::newRow("Panel1") << "Panel1" << QRect(456, 8, 137, 17) << "Blizzard Chat 1" << client;
  QTest::newRow("ListBox1") << "ListBox1" << QRect(456, 24, 137, 305) << "" << client;
  QTest::newRow("Panel2") << "Panel2" << QRect(8, 336, 585, 41) << "" << client;
  QTest::newRow("Label1") << "Label1" << QRect(8, 11, 42, 20) << "Send:" << panel2;
  QTest::newRow("Edit1") << "Edit1" << QRect(56, 10, 393, 21) << "" << panel2;
  QTest::newRow("SpeedButton8") << "SpeedButton8" << QRect(448, 10, 65, 21) << "Send" << panel2;
  QTest::newRow("SpeedButton9") << "SpeedButton9" << QRect(512, 10, 65, 21) << "Whisper" << panel2;
}

void tst_MainWindow::controls() {
  QFETCH(QString, name);
  QFETCH(QRect, bounds);
  QFETCH(QString, caption);
  QFETCH(QString, parentName);
  TWindows w;
  auto* control = w.Form1.findChild<QWidget*>(name);
  QVERIFY(control);
  QCOMPARE(control->parentWidget()->objectName(), parentName);
  QCOMPARE(control->geometry(), bounds);
  if (auto* button = qobject_cast<QAbstractButton*>(control))
    QCOMPARE(button->text(), caption);
  else if (auto* label = qobject_cast<QLabel*>(control))
    QCOMPARE(label->text(), caption);
  else if (auto* edit = qobject_cast<QLineEdit*>(control))
    QCOMPARE(edit->text(), caption);
}

void tst_MainWindow::looks() {
  TWindows w;
  TForm1& f = w.Form1;
  // Fonts by pixel height, in an installed family when the named one is missing.
  struct FontCase {
    QWidget* Control;
    int Height;
    bool Bold;
  };
  for (const FontCase& c : {FontCase{f.RichEdit1, 11, false}, FontCase{f.ListBox1, 11, false},
                            FontCase{f.Edit1, 11, false}, FontCase{f.Label1, 16, false},
                            FontCase{f.SpeedButton1, 11, true}, FontCase{f.SpeedButton7, 11, true},
                            FontCase{f.Button1, 11, false}, FontCase{f.SpeedButton8, 11, false}}) {
    const QFontInfo info(c.Control->font());
    QCOMPARE(info.pixelSize(), c.Height);
    QCOMPARE(info.bold(), c.Bold);
    QVERIFY2(QFontDatabase::families().contains(info.family()), qPrintable(info.family()));
  }
  for (QWidget* dark : {static_cast<QWidget*>(f.RichEdit1), static_cast<QWidget*>(f.ListBox1),
                        static_cast<QWidget*>(f.Edit1)}) {
    QCOMPARE(dark->palette().color(QPalette::Base), QColor(Qt::black));
    QCOMPARE(dark->palette().color(QPalette::Text), QColor(Qt::white));
  }
  QVERIFY(f.ListBox1->isSortingEnabled());
  QVERIFY(!f.Timer1.isActive());
  QCOMPARE(f.Timer1.interval(), 1000);
  // Flat side buttons, raised input-row buttons; none takes the focus.
  QVERIFY(f.SpeedButton1->autoRaise());
  QVERIFY(!f.SpeedButton8->autoRaise());
  QCOMPARE(f.SpeedButton9->focusPolicy(), Qt::NoFocus);
}

void tst_MainWindow::menuTree_data() {
  QTest::addColumn<QString>("menu");
  QTest::addColumn<QString>("menuCaption");
  QTest::addColumn<QStringList>("items");
  QTest::addColumn<QStringList>("captions");
  QTest::newRow("File") << "File1" << "&File" << QStringList{"Connect1", "NewBot1", "Print1", "OpenLogsFolder1", "N1", "Exit1"}
                        << QStringList{"&Connect", "&New Bot", "&Print...", "&Open Logs Folder", "", "E&xit"};
  QTest::newRow("Options") << "Options1" << "&Options"
                           << QStringList{"Configuration1", "Setup1", "N2", "Members1", "Channel1", "Commands1",
                                          "Response1", "N3", "SaveSettings1", "ForgetSettings1", "N4",
                                          "ReconnectAutomatically1", "ConnectAtStart1", "TimeStamps1", "KeepLogs1",
                                          "Notify1", "RememberPassword1"}
                           << QStringList{"Con&figuration...", "&Setup...", "", "&Accounts...", "&Channel...",
                                          "Co&mmands...", "&Response...", "", "Sa&ve Settings", "For&get Settings", "",
                                          "R&econnect Automatically", "Connect a&t Start", "T&ime Stamps", "&Keep Logs",
                                          "&Notify", "Remember &Password"};
  QTest::newRow("Help") << "Help1" << "&Help" << QStringList{"Contents1", "About1"}
                        << QStringList{"&Help", "&About..."};
}

void tst_MainWindow::menuTree() {
  QFETCH(QString, menu);
  QFETCH(QString, menuCaption);
  QFETCH(QStringList, items);
  QFETCH(QStringList, captions);
  TWindows w;
  auto* m = w.Form1.findChild<QMenu*>(menu);
  QVERIFY(m);
  QCOMPARE(m->title(), menuCaption);
  QVERIFY(w.Form1.MainMenu1->actions().contains(m->menuAction()));
  const QList<QAction*> actions = m->actions();
  QCOMPARE(actions.size(), items.size());
  for (int i = 0; i < actions.size(); ++i) {
    QCOMPARE(actions[i]->objectName(), items[i]);
    QCOMPARE(actions[i]->isSeparator(), captions[i].isEmpty());
    if (!captions[i].isEmpty()) QCOMPARE(actions[i]->text(), captions[i]);
  }
}

void tst_MainWindow::accessLetters_data() {
  QTest::addColumn<bool>("connecting");
  QTest::newRow("not connected") << false;
  QTest::newRow("connecting: File shows Disconnect") << true;
}

// Every item of every menu, and every menu of the bar, can be reached from the keyboard: each
// has an access letter, and no other item of its menu has the same one.
void tst_MainWindow::accessLetters() {
  QFETCH(bool, connecting);
  TWindows w;
  TLoopbackPeer peer;
  if (connecting) {
    w.SetServer(peer.Port());
    QTest::mouseClick(w.Form1.Button1, Qt::LeftButton);
    QCOMPARE(w.Form1.Connect1->text(), QStringLiteral("&Disconect"));
  }
  QList<QWidget*> menus{w.Form1.MainMenu1};
  int walked = 0;
  while (!menus.isEmpty()) {
    QWidget* menu = menus.takeFirst();
    QHash<QKeySequence, QString> letters;
    for (QAction* action : menu->actions()) {
      if (action->isSeparator()) continue;
      ++walked;
      const QString where = menu->objectName() + QLatin1Char('/') + action->objectName();
      const QKeySequence letter = QKeySequence::mnemonic(action->text());
      QVERIFY2(!letter.isEmpty(), qPrintable(where + QStringLiteral(" \"") + action->text() + "\" has no access letter"));
      QVERIFY2(!letters.contains(letter), qPrintable(where + QStringLiteral(" \"") + action->text() +
                                                     "\" has the letter of " + letters.value(letter)));
      letters.insert(letter, action->objectName());
      if (action->menu()) menus << action->menu();
    }
  }
  QCOMPARE(walked, 3 + 5 + 14 + 2);  // the bar's menus, then the items of File, Options and Help
}

void tst_MainWindow::connectToggle() {
  TWindows w;
  TLoopbackPeer peer;
  TForm1& f = w.Form1;
  f.RichEdit1->Append("old line", clWhite);
  w.OKBottomDlg.Edit2->setText(QStringLiteral("secret"));
  QVERIFY(ConnectTo(w, peer));
  // Connected and the login sent: logging in until the gateway names us.
  QCOMPARE(f.StatusPanels[0]->text(), QStringLiteral("Status: Logging in..."));
  QCOMPARE(f.Connect1->text(), QStringLiteral("&Disconect"));
  QCOMPARE(f.Button1->text(), QStringLiteral("Disconnect"));
  // The settings came from the setup dialog: default name, typed password, port as typed.
  QCOMPARE(peer.Received, QByteArray("\x03\x04Guest\n\rsecret\n\r"));
  QCOMPARE(f.BattleChat1->Port(), int(peer.Port()));
  QCOMPARE(f.BattleChat1->Server(), std::string("127.0.0.1"));
  // The log was cleared; the connecting line is the first of the fresh log.
  QCOMPARE(w.LogCount(), std::size_t(1));
  QCOMPARE(w.LogText(0), QStringLiteral("<<< Connecting to 127.0.0.1 >>>"));
  QCOMPARE(f.RichEdit1->LineColor(0), clBlue);
  peer.Send("2010 NAME Guest\r\n");
  QTRY_COMPARE_WITH_TIMEOUT(f.StatusPanels[0]->text(), QStringLiteral("Status: Connected"), 20000);
  QCOMPARE(f.Button1->text(), QStringLiteral("Disconnect"));

  // Through the menu this time: disconnects, captions back, log cleared.
  f.Connect1->trigger();
  QVERIFY(!f.BattleChat1->Connected());
  QCOMPARE(f.StatusPanels[0]->text(), QStringLiteral("Status: [Not Connected]"));
  QCOMPARE(f.Connect1->text(), QStringLiteral("&Connect"));
  QCOMPARE(f.Button1->text(), QStringLiteral("Connect"));
  QCOMPARE(w.LogCount(), std::size_t(0));
  QTRY_COMPARE_WITH_TIMEOUT(peer.OpenConnections(), 0, 20000);

  // The next click connects again with what the dialog holds now, OK pressed or not.
  w.OKBottomDlg.Edit1->setText(QStringLiteral("Ann"));
  QVERIFY(ConnectTo(w, peer));
  QCOMPARE(peer.Received, QByteArray("\x03\x04" "Ann\n\rsecret\n\r"));
  QCOMPARE(peer.Sockets.size(), 2);
}

void tst_MainWindow::connectionEnds_data() {
  QTest::addColumn<bool>("reset");
  QTest::addColumn<bool>("reconnect");
  QTest::addColumn<QString>("line");
  QTest::newRow("closed by the gateway") << false << false << "<<< The gateway closed the connection >>>";
  QTest::newRow("reset") << true << false << "<<< Connection lost: Connection reset by peer >>>";
  QTest::newRow("closed, reconnecting") << false << true << "<<< The gateway closed the connection >>>";
  QTest::newRow("reset, reconnecting") << true << true << "<<< Connection lost: Connection reset by peer >>>";
}

void tst_MainWindow::connectionEnds() {
  QFETCH(bool, reset);
  QFETCH(bool, reconnect);
  QFETCH(QString, line);
  TWindows w;
  TLoopbackPeer peer;
  TBoxRecorder boxes;
  QVERIFY(w.Form1.ReconnectAutomatically1->isChecked());  // ticked at start
  w.Form1.ReconnectAutomatically1->setChecked(reconnect);
  QCOMPARE(w.Form1.BattleChat1->ReconnectAutomatically(), reconnect);
  QVERIFY(ConnectTo(w, peer));
  peer.Close(reset);
  // One red line with the reason, and the captions say what is true.
  QTRY_VERIFY_WITH_TIMEOUT(w.Form1.BattleChat1->LinkState() != TLinkState::LoggingIn, 20000);
  const std::size_t red = w.LogCount() - (reconnect ? 2 : 1);
  QCOMPARE(w.LogText(red), line);
  QCOMPARE(w.Form1.RichEdit1->LineColor(red), clRed);
  if (reconnect) {
    // The wait is said in blue and shown in the status bar; the toggle stops it.
    QVERIFY(w.Form1.BattleChat1->LinkState() == TLinkState::WaitingToReconnect);
    const qint64 seconds = (w.Form1.BattleChat1->ReconnectDelay() + 500) / 1000;
    QVERIFY(seconds >= 4 && seconds <= 6);
    QCOMPARE(w.LastLog(), QStringLiteral("Reconnecting in %1 s, attempt 1").arg(seconds));
    QCOMPARE(w.Form1.RichEdit1->LineColor(w.LogCount() - 1), clBlue);
    QVERIFY(w.Form1.StatusPanels[0]->text().startsWith(QLatin1String("Status: Reconnecting at ")));
    QCOMPARE(w.Form1.Button1->text(), QStringLiteral("Disconnect"));
    QTest::mouseClick(w.Form1.Button1, Qt::LeftButton);
    QCOMPARE(w.LastLog(), QStringLiteral("<<< Reconnecting stopped >>>"));
    QVERIFY(!w.Form1.BattleChat1->TimerActive(TBattleChat::LinkTimerId));
  }
  QCOMPARE(w.Form1.Button1->text(), QStringLiteral("Connect"));
  QCOMPARE(w.Form1.StatusPanels[0]->text(), QStringLiteral("Status: [Not Connected]"));
  QCOMPARE(w.Form1.Connect1->text(), QStringLiteral("&Connect"));
  QVERIFY(!w.Form1.BattleChat1->Connected());
  const std::size_t lines = w.LogCount();
  QTest::qWait(100);
  QCOMPARE(w.LogCount(), lines);
  QVERIFY(boxes.Boxes.empty());
  // The next click connects.
  QVERIFY(ConnectTo(w, peer));
}

void tst_MainWindow::refusedAttempt_data() {
  QTest::addColumn<bool>("reconnect");
  QTest::newRow("not reconnecting") << false;
  QTest::newRow("reconnecting: tried again") << true;
}

void tst_MainWindow::refusedAttempt() {
  QFETCH(bool, reconnect);
  TWindows w;
  TBoxRecorder boxes;
  quint16 closedPort = 0;
  {
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    closedPort = probe.serverPort();
  }
  w.Form1.ReconnectAutomatically1->setChecked(reconnect);
  w.SetServer(closedPort);
  QTest::mouseClick(w.Form1.Button1, Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(w.Form1.BattleChat1->AttemptPending(), false, 20000);
  QCOMPARE(w.LogText(0), QStringLiteral("<<< Cannot connect to 127.0.0.1 port %1: Connection refused >>>").arg(closedPort));
  QCOMPARE(w.Form1.RichEdit1->LineColor(0), clRed);
  if (reconnect) {
    // The first attempt's wait is said and shown as a lost connection's is; the toggle stops it.
    QVERIFY(w.Form1.BattleChat1->LinkState() == TLinkState::WaitingToReconnect);
    QCOMPARE(w.LogCount(), std::size_t(2));
    const qint64 seconds = (w.Form1.BattleChat1->ReconnectDelay() + 500) / 1000;
    QVERIFY(seconds >= 4 && seconds <= 6);
    QCOMPARE(w.LastLog(), QStringLiteral("Reconnecting in %1 s, attempt 1").arg(seconds));
    QCOMPARE(w.Form1.RichEdit1->LineColor(1), clBlue);
    QVERIFY(w.Form1.StatusPanels[0]->text().startsWith(QLatin1String("Status: Reconnecting at ")));
    QCOMPARE(w.Form1.Button1->text(), QStringLiteral("Disconnect"));
    QTest::mouseClick(w.Form1.Button1, Qt::LeftButton);
    QCOMPARE(w.LastLog(), QStringLiteral("<<< Reconnecting stopped >>>"));
  }
  QCOMPARE(w.Form1.Button1->text(), QStringLiteral("Connect"));
  QCOMPARE(w.LogCount(), std::size_t(1));
  QCOMPARE(w.Form1.StatusPanels[0]->text(), QStringLiteral("Status: [Not Connected]"));
  QVERIFY(boxes.Boxes.empty());

  // An attempt that cannot start (no name) is not shown as connected either.
  w.OKBottomDlg.Edit1->clear();
  QTest::mouseClick(w.Form1.Button1, Qt::LeftButton);
  QCOMPARE(w.Form1.Button1->text(), QStringLiteral("Connect"));
  QCOMPARE(w.LogCount(), std::size_t(1));
  QCOMPARE(w.LastLog(), QStringLiteral("<<< Cannot connect: enter a username in Options, Setup... >>>"));
}

// While connecting (here: a lookup that never answers) the toggle ends the attempt at once,
// says so, and starts nothing new.
void tst_MainWindow::clicksWhilePending() {
  FakeResolver resolver;
  ResolverSwap swap(resolver);
  TWindows w;
  w.SetServer(6112, QStringLiteral("gateway.test"));
  QTest::mouseClick(w.Form1.Button1, Qt::LeftButton);
  QCOMPARE(w.Form1.Button1->text(), QStringLiteral("Disconnect"));
  QCOMPARE(w.Form1.Connect1->text(), QStringLiteral("&Disconect"));
  QCOMPARE(w.Form1.StatusPanels[0]->text(), QStringLiteral("Status: Connecting..."));
  QCOMPARE(resolver.Pending(), 1);
  // The window keeps answering meanwhile.
  QTest::qWait(50);
  QTest::mouseClick(w.Form1.Button1, Qt::LeftButton);
  QCOMPARE(w.Form1.Button1->text(), QStringLiteral("Connect"));
  QCOMPARE(w.Form1.StatusPanels[0]->text(), QStringLiteral("Status: [Not Connected]"));
  QVERIFY(!w.Form1.BattleChat1->Socket()->Busy());
  QCOMPARE(resolver.Requests.size(), std::size_t(1));
  // The lookup left to finish at the resolver is waited for by nobody: its answer opens nothing.
  resolver.Answer(0, {"127.0.0.1"});
  QVERIFY(!w.Form1.BattleChat1->Socket()->Busy());
  QCOMPARE(w.LogCount(), std::size_t(1));
  QCOMPARE(w.LastLog(), QStringLiteral("<<< Connection attempt cancelled >>>"));
  QVERIFY(!w.Form1.BattleChat1->TimerActive(TBattleChat::LinkTimerId));
}

void tst_MainWindow::sendInput_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("byButton");
  QTest::newRow("Enter") << "hello there" << false;
  QTest::newRow("Send") << "hello there" << true;
  QTest::newRow("empty line by Enter") << "" << false;
  QTest::newRow("gateway command") << "/whoami" << true;
  QTest::newRow("high bytes") << QString::fromLatin1("caf\xe9 \xbf?") << false;
}

void tst_MainWindow::sendInput() {
  QFETCH(QString, text);
  QFETCH(bool, byButton);
  TWindows w;
  TLoopbackPeer peer;
  QVERIFY(ConnectTo(w, peer));
  QVERIFY(NamedBy(w, peer));
  w.Form1.Edit1->setText(text);
  if (byButton)
    QTest::mouseClick(w.Form1.SpeedButton8, Qt::LeftButton);
  else
    QTest::keyClick(w.Form1.Edit1, Qt::Key_Return);
  QTRY_VERIFY_WITH_TIMEOUT(peer.ReceivedLine(text.toLatin1()), 20000);
  QCOMPARE(w.Form1.Edit1->text(), QString());
}

void tst_MainWindow::notConnectedDoesNothing() {
  TWindows w;
  TBoxRecorder boxes;
  TForm1& f = w.Form1;
  AddUser(w, "Ann");
  f.Edit1->setText(QStringLiteral("keep me"));
  QTest::keyClick(f.Edit1, Qt::Key_Return);
  for (QToolButton* b : {f.SpeedButton8, f.SpeedButton9, f.SpeedButton6, f.SpeedButton5})
    QTest::mouseClick(b, Qt::LeftButton);
  // Without a selection as well: not connected comes first.
  Select(w, QStringLiteral("Ann"));
  for (QToolButton* b : {f.SpeedButton9, f.SpeedButton6, f.SpeedButton5}) QTest::mouseClick(b, Qt::LeftButton);
  QCOMPARE(f.Edit1->text(), QStringLiteral("keep me"));
  QVERIFY(boxes.Boxes.empty());
  QCOMPARE(w.LogCount(), std::size_t(0));
  // "Scan Allies" and "User Info" have no command.
  QTest::mouseClick(f.SpeedButton4, Qt::LeftButton);
  QTest::mouseClick(f.SpeedButton3, Qt::LeftButton);
  QVERIFY(boxes.Boxes.empty());
  QCOMPARE(w.LogCount(), std::size_t(0));
}

void tst_MainWindow::userCommands_data() {
  QTest::addColumn<QString>("button");
  QTest::addColumn<QString>("input");
  QTest::addColumn<QByteArray>("sent");
  QTest::newRow("Whisper") << "SpeedButton9" << "hi there" << QByteArray("/w Ann hi there");
  QTest::newRow("Whisper, empty input") << "SpeedButton9" << "" << QByteArray("/w Ann ");
  QTest::newRow("Squelch") << "SpeedButton6" << "unrelated" << QByteArray("/squelch Ann");
  QTest::newRow("Ban") << "SpeedButton5" << "unrelated" << QByteArray("/ban Ann");
}

void tst_MainWindow::userCommands() {
  QFETCH(QString, button);
  QFETCH(QString, input);
  QFETCH(QByteArray, sent);
  TWindows w;
  TLoopbackPeer peer;
  QVERIFY(ConnectTo(w, peer));
  QVERIFY(NamedBy(w, peer));
  AddUser(w, "Bob");
  AddUser(w, "Ann");
  AddUser(w, "carl");
  Select(w, QStringLiteral("Ann"));
  w.Form1.Edit1->setText(input);
  QTest::mouseClick(w.Form1.findChild<QToolButton*>(button), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(peer.ReceivedLine(sent), 20000);
  QCOMPARE(w.Form1.Edit1->text(), QString());
}

void tst_MainWindow::userCommandWithoutSelection_data() {
  QTest::addColumn<QString>("button");
  QTest::newRow("Whisper") << "SpeedButton9";
  QTest::newRow("Squelch") << "SpeedButton6";
  QTest::newRow("Ban") << "SpeedButton5";
}

void tst_MainWindow::userCommandWithoutSelection() {
  QFETCH(QString, button);
  TWindows w;
  TLoopbackPeer peer;
  TBoxRecorder boxes;
  QVERIFY(ConnectTo(w, peer));
  QVERIFY(NamedBy(w, peer));
  AddUser(w, "Ann");
  w.Form1.Edit1->setText(QStringLiteral("keep me"));
  const QByteArray before = peer.Received;
  QTest::mouseClick(w.Form1.findChild<QToolButton*>(button), Qt::LeftButton);
  QCOMPARE(boxes.Boxes.size(), std::size_t(1));
  QCOMPARE(boxes.Boxes[0].Text, std::string("List index out of bounds (-1)"));
  QCOMPARE(boxes.Boxes[0].Caption, std::string("Korvane"));
  QCOMPARE(boxes.Boxes[0].Flags, unsigned(MB_OK | MB_ICONERROR));
  QCOMPARE(w.Form1.Edit1->text(), QStringLiteral("keep me"));
  QTest::qWait(100);
  QCOMPARE(peer.Received, before);
  // The window goes on working.
  Select(w, QStringLiteral("Ann"));
  QTest::mouseClick(w.Form1.findChild<QToolButton*>(button), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(peer.Received.size() > before.size(), 20000);
}

// The selected user leaving does not hand the selection to the user below: the next click acts
// on nobody. Another user leaving keeps the selection where the person put it.
void tst_MainWindow::selectedUserLeaves() {
  QFETCH(QString, button);
  TWindows w;
  TLoopbackPeer peer;
  TBoxRecorder boxes;
  QVERIFY(ConnectTo(w, peer));
  for (const char* name : {"Ann", "Bob", "Cy"}) AddUser(w, name);
  Select(w, QStringLiteral("Cy"));
  w.Form1.BattleChat1Leave(w.Form1.BattleChat1, "Ann", "0010", "");
  QCOMPARE(w.Form1.ListBox1->currentItem()->text(), QStringLiteral("Cy"));
  QVERIFY(w.Form1.ListBox1->currentItem()->isSelected());
  Select(w, QStringLiteral("Bob"));
  w.Form1.BattleChat1Leave(w.Form1.BattleChat1, "bob", "0010", "");
  QCOMPARE(w.ListEntries(), (QStringList{"Cy"}));
  QVERIFY(w.Form1.ListBox1->selectedItems().isEmpty());
  const QByteArray before = peer.Received;
  QTest::mouseClick(w.Form1.findChild<QToolButton*>(button), Qt::LeftButton);
  QCOMPARE(boxes.Boxes.size(), std::size_t(1));
  QCOMPARE(boxes.Boxes[0].Text, std::string("List index out of bounds (-1)"));
  QTest::qWait(100);
  QCOMPARE(peer.Received, before);
}

void tst_MainWindow::autoBanCaption() {
  TWindows w;
  // The button switches the configuration dialog's Autoban "Status"; its caption names what a
  // click does next.
  QTest::mouseClick(w.Form1.SpeedButton1, Qt::LeftButton);
  QCOMPARE(w.Form1.SpeedButton1->text(), QStringLiteral("No Auto-Ban"));
  QCOMPARE(w.OKBottomDlg3.RadioGroup2->ItemIndex(), 1);
  QTest::mouseClick(w.Form1.SpeedButton1, Qt::LeftButton);
  QCOMPARE(w.Form1.SpeedButton1->text(), QStringLiteral("Auto-Ban"));
  QCOMPARE(w.OKBottomDlg3.RadioGroup2->ItemIndex(), 0);
  // The dialog's choice shows on the button at once.
  w.OKBottomDlg3.RadioGroup2->SetItemIndex(1);
  QCOMPARE(w.Form1.SpeedButton1->text(), QStringLiteral("No Auto-Ban"));
}

void tst_MainWindow::doubleClickAppendsName() {
  TWindows w;
  TBoxRecorder boxes;
  TForm1& f = w.Form1;
  f.show();
  QVERIFY(QTest::qWaitForWindowExposed(&f));
  AddUser(w, "Bob");
  AddUser(w, "Ann");
  f.Edit1->setText(QStringLiteral("hello "));
  // With nothing selected: the list's index error, the input unchanged.
  QTest::mouseDClick(f.ListBox1->viewport(), Qt::LeftButton, {}, QPoint(60, 290));
  QCOMPARE(boxes.Boxes.size(), std::size_t(1));
  QCOMPARE(boxes.Boxes[0].Text, std::string("List index out of bounds (-1)"));
  QCOMPARE(f.Edit1->text(), QStringLiteral("hello "));

  const QRect annRow = f.ListBox1->visualItemRect(f.ListBox1->item(0));
  QCOMPARE(f.ListBox1->item(0)->text(), QStringLiteral("Ann"));
  // A real double click begins with a press that selects the entry.
  QTest::mouseClick(f.ListBox1->viewport(), Qt::LeftButton, {}, annRow.center());
  QTest::mouseDClick(f.ListBox1->viewport(), Qt::LeftButton, {}, annRow.center());
  QCOMPARE(f.Edit1->text(), QStringLiteral("hello Ann"));
  QCOMPARE(boxes.Boxes.size(), std::size_t(1));
}

void tst_MainWindow::antiIdle() {
  TWindows w;
  TLoopbackPeer peer;
  TBoxRecorder boxes;
  TForm1& f = w.Form1;
  // Not connected: the tick fails quietly.
  f.Edit1->setText(QStringLiteral("still here"));
  f.Timer1Timer(&f.Timer1);
  QCoreApplication::processEvents();
  QVERIFY(boxes.Boxes.empty());
  QCOMPARE(w.LogCount(), std::size_t(0));

  QVERIFY(ConnectTo(w, peer));
  QVERIFY(NamedBy(w, peer));
  f.Timer1.start(50);
  QTRY_VERIFY_WITH_TIMEOUT(peer.CountLine("still here") >= 3, 20000);
  QCOMPARE(f.Edit1->text(), QStringLiteral("still here"));
  f.Timer1.stop();
}

void tst_MainWindow::focusReturnsToInput() {
  TWindows w;
  TForm1& f = w.Form1;
  f.show();
  QVERIFY(QTest::qWaitForWindowActive(&f));
  f.RichEdit1->Append("a line", clWhite);
  f.ListBox1->setFocus();
  QCOMPARE(QApplication::focusWidget(), f.ListBox1);
  QTest::mouseClick(f.RichEdit1->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
  QCOMPARE(QApplication::focusWidget(), f.Edit1);
}

void tst_MainWindow::copyFromLog() {
  TWindows w;
  TForm1& f = w.Form1;
  f.show();
  QVERIFY(QTest::qWaitForWindowActive(&f));
  f.RichEdit1->Append("<Ann> hello", clWhite);
  f.RichEdit1->Append("<Bob> hi", clWhite);
  f.RichEdit1->FlushPending();
  f.RichEdit1->SelectAll();
  QGuiApplication::clipboard()->clear();
  // The focus is in the input line, which has no selection: Ctrl+C copies the log's.
  QTest::keyClick(f.Edit1, Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("<Ann> hello\n<Bob> hi"));
  // With a selection of its own the input line copies that.
  f.Edit1->setText(QStringLiteral("typed"));
  f.Edit1->selectAll();
  QTest::keyClick(f.Edit1, Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("typed"));
}

void tst_MainWindow::openWindows_data() {
  QTest::addColumn<QString>("command");
  QTest::addColumn<QString>("window");
  QTest::addColumn<QString>("page");
  QTest::newRow("Setup") << "Setup1" << "OKBottomDlg" << "";
  QTest::newRow("Configuration") << "Configuration1" << "OKBottomDlg3" << "Standard";
  QTest::newRow("Accounts") << "Members1" << "OKBottomDlg3" << "Accounts";
  QTest::newRow("Channel") << "Channel1" << "OKBottomDlg3" << "Channels";
  QTest::newRow("Channel side button") << "SpeedButton2" << "OKBottomDlg3" << "Channels";
  QTest::newRow("Commands") << "Commands1" << "OKBottomDlg3" << "Commands";
  QTest::newRow("Response") << "Response1" << "OKBottomDlg3" << "Response";
  QTest::newRow("Help") << "Contents1" << "Form2" << "";
  QTest::newRow("About") << "About1" << "AboutBox" << "";
}

void tst_MainWindow::openWindows() {
  QFETCH(QString, command);
  QFETCH(QString, window);
  QFETCH(QString, page);
  TWindows w;
  TForm1& f = w.Form1;
  f.show();
  QVERIFY(QTest::qWaitForWindowExposed(&f));
  if (auto* action = f.findChild<QAction*>(command))
    action->trigger();
  else
    QTest::mouseClick(f.findChild<QToolButton*>(command), Qt::LeftButton);
  QWidget* shown = nullptr;
  for (QWidget* candidate : {static_cast<QWidget*>(&w.AboutBox), static_cast<QWidget*>(&w.Form2),
                             static_cast<QWidget*>(&w.OKBottomDlg), static_cast<QWidget*>(&w.OKBottomDlg3)}) {
    QCOMPARE(candidate->isVisible(), candidate->objectName() == window);
    if (candidate->isVisible()) shown = candidate;
  }
  QVERIFY(shown);
  if (!page.isEmpty())
    QCOMPARE(w.OKBottomDlg3.TabbedNotebook1->tabText(w.OKBottomDlg3.TabbedNotebook1->currentIndex()), page);
  // Shown modeless: the main window stays usable.
  QVERIFY(!shown->isModal());
  QCOMPARE(QApplication::activeModalWidget(), nullptr);
  // Showing again keeps what was typed.
  if (window == QLatin1String("OKBottomDlg")) {
    w.OKBottomDlg.Edit3->setText(QStringLiteral("Op Korvane"));
    f.Setup1->trigger();
    QCOMPARE(w.OKBottomDlg.Edit3->text(), QStringLiteral("Op Korvane"));
  }
}

void tst_MainWindow::exitCloses_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("menu Exit") << "Exit1";
  QTest::newRow("side button Exit") << "SpeedButton7";
  QTest::newRow("close box") << "close";
}

void tst_MainWindow::exitCloses() {
  QFETCH(QString, how);
  TWindows w;
  TForm1& f = w.Form1;
  f.show();
  QVERIFY(QTest::qWaitForWindowExposed(&f));
  w.OKBottomDlg.show();
  if (how == QLatin1String("Exit1"))
    f.Exit1->trigger();
  else if (how == QLatin1String("SpeedButton7"))
    QTest::mouseClick(f.SpeedButton7, Qt::LeftButton);
  else
    f.close();
  QVERIFY(!f.isVisible());
}

void tst_MainWindow::destroyClosesConnection() {
  TLoopbackPeer peer;
  {
    auto w = std::make_unique<TWindows>();
    QVERIFY(ConnectTo(*w, peer));
    QCOMPARE(peer.OpenConnections(), 1);
  }
  QTRY_COMPARE_WITH_TIMEOUT(peer.OpenConnections(), 0, 20000);
}

void tst_MainWindow::printWithoutPrinter() {
  if (!QPrinterInfo::defaultPrinter().isNull()) QSKIP("this machine has a default printer");
  TWindows w;
  TBoxRecorder boxes;
  w.Form1.RichEdit1->Append("a line", clWhite);
  w.Form1.Print1->trigger();
  QCOMPARE(boxes.Boxes.size(), std::size_t(1));
  QCOMPARE(boxes.Boxes[0].Text, std::string("There is no default printer currently selected"));
  QCOMPARE(boxes.Boxes[0].Caption, std::string("Korvane"));
  QCOMPARE(boxes.Boxes[0].Flags, unsigned(MB_OK | MB_ICONERROR));
}

QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
