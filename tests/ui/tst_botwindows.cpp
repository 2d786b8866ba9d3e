// Several bot windows in one program, against the in-process gateway: New Bot gives a window
// with everything of its own, two windows on two accounts never mix, closing one keeps the other
// connected, E&xit and the owner's !shutdown close all, captions name each bot, and the log's
// lines as they go to standard output without a screen.

#include <QBuffer>
#include <QCheckBox>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

#include "BotWindows.h"
#include "InProcessGateway.h"
#include "LogOutput.h"
#include "RadioGroup.h"
#include "UiFixture.h"

namespace {

constexpr int Timeout = 20000;

// Points a bot's setup at the gateway with its own account and home channel.
void PointAt(TBotWindow& W, quint16 Port, const QString& Name, const QString& Home) {
  W.OKBottomDlg()->Edit1->setText(Name);
  W.OKBottomDlg()->Edit2->setText(QStringLiteral("pw"));
  W.OKBottomDlg()->Edit3->setText(Home);
  W.OKBottomDlg()->ComboBox1->setEditText(QStringLiteral("127.0.0.1"));
  W.OKBottomDlg()->SpinEdit1->SetText(QString::number(Port));
}

bool LogHas(const TForm1* F, const QString& Piece) {
  for (std::size_t i = 0; i < F->RichEdit1->Count(); ++i)
    if (F->RichEdit1->LineText(i).contains(Piece)) return true;
  return false;
}

// Connects with the button and waits until the bot is in its home channel.
bool ConnectInto(TForm1* F, const QString& Home) {
  QTest::mouseClick(F->Button1, Qt::LeftButton);
  return QTest::qWaitFor([&] { return F->BattleChat1->Connected() && F->BattleChat1->CurrentChannel() == Home.toStdString(); },
                         Timeout);
}

}  // namespace

class tst_BotWindows : public QObject {
  Q_OBJECT
 private slots:
  void newBotHasItsOwn();
  void accountsDoNotMix();
  void closingOneKeepsTheOther_data();
  void closingOneKeepsTheOther();
  void everyWindowCloses_data();
  void everyWindowCloses();
  void captionNamesTheBot();
  void logLinesNameTheWindow();
  void logOutput_data();
  void logOutput();
  void logOutputBatches();
  void logOutputStopsOnFailure();
};

void tst_BotWindows::newBotHasItsOwn() {
  TBotWindows windows;
  TForm1* first = windows.Open();
  QVERIFY(first->isVisible());
  first->NewBot1->trigger();
  QCOMPARE(windows.Count(), std::size_t(2));
  QCOMPARE(first->NewBot1->shortcut(), QKeySequence(QKeySequence::New));
  TBotWindow* a = windows.Find(first);
  TBotWindow* b = windows.Find(windows.Forms()[1]);
  QVERIFY(a && b && a != b);
  TForm1* second = b->Form1();
  QVERIFY(second->isVisible());
  // Nothing shared: chat client, bot, dialogs, anti-idle timer.
  QVERIFY(first->BattleChat1 != second->BattleChat1);
  QVERIFY(first->ChannelBot1 != second->ChannelBot1);
  QVERIFY(a->OKBottomDlg() != b->OKBottomDlg() && a->OKBottomDlg3() != b->OKBottomDlg3());
  QVERIFY(a->AboutBox() != b->AboutBox() && a->Form2() != b->Form2());
  // A setting changed in one window stays there.
  a->OKBottomDlg()->Edit1->setText(QStringLiteral("Amy"));
  a->OKBottomDlg3()->RadioGroup2->SetItemIndex(1);
  a->OKBottomDlg3()->CheckBox1->setChecked(true);
  a->OKBottomDlg3()->RadioGroup1->SetItemIndex(0);
  a->OKBottomDlg3()->SpeedButton5Click(nullptr);
  QVERIFY(first->Timer1.isActive());
  QVERIFY(!second->Timer1.isActive());
  QCOMPARE(b->OKBottomDlg()->Edit1->text(), QStringLiteral("Guest"));
  QCOMPARE(b->OKBottomDlg3()->RadioGroup2->ItemIndex(), 0);
  QCOMPARE(first->SpeedButton1->text(), QStringLiteral("No Auto-Ban"));
  QCOMPARE(second->SpeedButton1->text(), QStringLiteral("Auto-Ban"));
  // The second window's menu opens its own dialogs.
  second->Setup1->trigger();
  QVERIFY(b->OKBottomDlg()->isVisible());
  QVERIFY(!a->OKBottomDlg()->isVisible());
}

void tst_BotWindows::accountsDoNotMix() {
  InProcessGateway gateway;
  QVERIFY(gateway.isListening());
  TBoxRecorder boxes;
  TBotWindows windows;
  TForm1* amy = windows.Open();
  TForm1* bob = windows.Open();
  PointAt(*windows.Find(amy), gateway.port(), QStringLiteral("amy"), QStringLiteral("Amy Home"));
  PointAt(*windows.Find(bob), gateway.port(), QStringLiteral("bob"), QStringLiteral("Bob Home"));
  // Amy guards her channel; Bob's bot does nothing.
  windows.Find(amy)->OKBottomDlg3()->RadioGroup2->SetItemIndex(1);
  QVERIFY(ConnectInto(amy, QStringLiteral("Amy Home")));
  QVERIFY(ConnectInto(bob, QStringLiteral("Bob Home")));

  auto carl = gateway.logIn("carl");
  carl->send("/join Amy Home\r\n");
  // Amy's guard bans Carl in her channel; Bob hears nothing of it, and his bot bans nobody.
  QVERIFY(QTest::qWaitFor([&] { return LogHas(amy, QStringLiteral("carl has been banned by amy")); }, Timeout));
  carl->send("/join Bob Home\r\nhello bob\r\n");
  QVERIFY(QTest::qWaitFor([&] { return LogHas(bob, QStringLiteral("<carl> hello bob")); }, Timeout));
  QVERIFY(!LogHas(bob, QStringLiteral("banned")));
  QVERIFY(!LogHas(amy, QStringLiteral("hello bob")));
  QVERIFY(!LogHas(bob, QStringLiteral("Amy Home")));
  QCOMPARE(amy->BattleChat1->UniqueName(), std::string("amy"));
  QCOMPARE(bob->BattleChat1->UniqueName(), std::string("bob"));
  // Typed lines leave from their own window only.
  amy->Edit1->setText(QStringLiteral("from amy"));
  QTest::keyClick(amy->Edit1, Qt::Key_Return);
  QVERIFY(QTest::qWaitFor([&] { return LogHas(amy, QStringLiteral("<amy> from amy")); }, Timeout));
  QVERIFY(!LogHas(bob, QStringLiteral("from amy")));
  QVERIFY(boxes.Boxes.empty());
}

void tst_BotWindows::closingOneKeepsTheOther_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("close box") << "close";
  QTest::newRow("side button Exit") << "SpeedButton7";
}

void tst_BotWindows::closingOneKeepsTheOther() {
  QFETCH(QString, how);
  InProcessGateway gateway;
  TBoxRecorder boxes;
  TBotWindows windows;
  QSignalSpy last(&windows, &TBotWindows::LastClosed);
  TForm1* amy = windows.Open();
  TForm1* bob = windows.Open();
  PointAt(*windows.Find(amy), gateway.port(), QStringLiteral("amy"), QStringLiteral("Home"));
  PointAt(*windows.Find(bob), gateway.port(), QStringLiteral("bob"), QStringLiteral("Home"));
  QVERIFY(ConnectInto(amy, QStringLiteral("Home")));
  QVERIFY(ConnectInto(bob, QStringLiteral("Home")));
  auto carl = gateway.logIn("carl");
  carl->send("/join Home\r\n");
  QVERIFY(QTest::qWaitFor([&] { return LogHas(bob, QStringLiteral("carl")); }, Timeout));

  if (how == QLatin1String("close"))
    amy->close();
  else
    QTest::mouseClick(amy->SpeedButton7, Qt::LeftButton);
  // Amy's connection is closed at once; her windows go on the next turn of the loop.
  QVERIFY(carl->waitForLineStarting("1003 LEAVE amy", Timeout));
  QCOMPARE(windows.Count(), std::size_t(1));
  QCOMPARE(windows.Forms()[0], bob);
  QTRY_VERIFY(windows.Find(amy) == nullptr);
  QVERIFY(bob->isVisible());
  QVERIFY(bob->BattleChat1->Connected());
  carl->send("still here?\r\n");
  QVERIFY(QTest::qWaitFor([&] { return LogHas(bob, QStringLiteral("<carl> still here?")); }, Timeout));
  QCOMPARE(last.count(), 0);
}

void tst_BotWindows::everyWindowCloses_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("File, E&xit") << "Exit1";
  QTest::newRow("!shutdown from the owner") << "shutdown";
}

void tst_BotWindows::everyWindowCloses() {
  QFETCH(QString, how);
  InProcessGateway gateway;
  TBoxRecorder boxes;
  TBotWindows windows;
  QSignalSpy last(&windows, &TBotWindows::LastClosed);
  TForm1* amy = windows.Open();
  TForm1* bob = windows.Open();
  PointAt(*windows.Find(amy), gateway.port(), QStringLiteral("amy"), QStringLiteral("Home"));
  PointAt(*windows.Find(bob), gateway.port(), QStringLiteral("bob"), QStringLiteral("Home"));
  windows.Find(bob)->OKBottomDlg3()->Edit14->setText(QStringLiteral("carl"));  // Bob's owner
  QVERIFY(ConnectInto(amy, QStringLiteral("Home")));
  QVERIFY(ConnectInto(bob, QStringLiteral("Home")));
  auto carl = gateway.logIn("carl");
  carl->send("/join Home\r\n");
  QVERIFY(QTest::qWaitFor([&] { return LogHas(bob, QStringLiteral("carl")); }, Timeout));

  if (how == QLatin1String("Exit1"))
    bob->Exit1->trigger();
  else
    carl->send("/w bob !shutdown\r\n");
  QTRY_COMPARE_WITH_TIMEOUT(last.count(), 1, Timeout);
  QCOMPARE(windows.Count(), std::size_t(0));
  // Both connections ended.
  const auto left = [&](const QByteArray& Name) {
    return QTest::qWaitFor(
        [&] {
          const QList<QByteArray>& lines = carl->allLines();
          return std::any_of(lines.begin(), lines.end(),
                             [&](const QByteArray& l) { return l.startsWith("1003 LEAVE " + Name); });
        },
        Timeout);
  };
  QVERIFY(left("amy"));
  QVERIFY(left("bob"));
  // Said once, however many windows closed.
  QTest::qWait(50);
  QCOMPARE(last.count(), 1);
}

void tst_BotWindows::captionNamesTheBot() {
  InProcessGateway gateway;
  TBoxRecorder boxes;
  TBotWindows windows;
  TForm1* first = windows.Open();
  TForm1* second = windows.Open();
  // The same account twice: the gateway gives the second its own unique name.
  PointAt(*windows.Find(first), gateway.port(), QStringLiteral("amy"), QStringLiteral("Home"));
  PointAt(*windows.Find(second), gateway.port(), QStringLiteral("amy"), QStringLiteral("Home"));
  const QString plain = QString::fromLatin1(TForm1::Caption);
  QCOMPARE(first->windowTitle(), plain);
  QVERIFY(ConnectInto(first, QStringLiteral("Home")));
  QVERIFY(ConnectInto(second, QStringLiteral("Home")));
  const QString firstName = QString::fromStdString(first->BattleChat1->UniqueName());
  const QString secondName = QString::fromStdString(second->BattleChat1->UniqueName());
  QVERIFY(firstName != secondName);
  QCOMPARE(first->windowTitle(), plain + QStringLiteral(" - ") + firstName);
  QCOMPARE(second->windowTitle(), plain + QStringLiteral(" - ") + secondName);
  // Not connected: the caption alone.
  QTest::mouseClick(first->Button1, Qt::LeftButton);
  QTRY_COMPARE(first->windowTitle(), plain);
  QCOMPARE(second->windowTitle(), plain + QStringLiteral(" - ") + secondName);
}

void tst_BotWindows::logLinesNameTheWindow() {
  TBotWindows windows;
  std::vector<std::pair<std::string, std::string>> lines;
  windows.OnLogLine = [&](std::string_view Prefix, std::string_view Line) { lines.emplace_back(Prefix, Line); };
  TForm1* amy = windows.Open();
  windows.Find(amy)->OKBottomDlg()->Edit1->setText(QStringLiteral("amy"));
  amy->BattleChat1Talk(nullptr, "carl", "0010", "one window");
  QCOMPARE(lines.size(), std::size_t(1));
  QCOMPARE(lines[0], std::make_pair(std::string(), std::string("<carl> one window")));
  TForm1* bob = windows.Open();
  windows.Find(bob)->OKBottomDlg()->Edit1->setText(QStringLiteral("bob"));
  amy->BattleChat1Talk(nullptr, "carl", "0010", "to amy");
  bob->BattleChat1Talk(nullptr, "carl", "0010", "to bob");
  QCOMPARE(lines.size(), std::size_t(3));
  QCOMPARE(lines[1], std::make_pair(std::string("amy: "), std::string("<carl> to amy")));
  QCOMPARE(lines[2], std::make_pair(std::string("bob: "), std::string("<carl> to bob")));
}

void tst_BotWindows::logOutput_data() {
  QTest::addColumn<QByteArray>("prefix");
  QTest::addColumn<QByteArray>("line");
  QTest::addColumn<QByteArray>("written");
  QTest::newRow("plain") << QByteArray() << QByteArray("<carl> hi") << QByteArray("<carl> hi\n");
  QTest::newRow("prefix") << QByteArray("amy: ") << QByteArray("<carl> hi") << QByteArray("amy: <carl> hi\n");
  QTest::newRow("Windows-1252 as UTF-8") << QByteArray() << QByteArray("Bj\xF6rn") << QByteArray("Bj\xC3\xB6rn\n");
  QTest::newRow("UTF-8 kept") << QByteArray() << QByteArray("Bj\xC3\xB6rn") << QByteArray("Bj\xC3\xB6rn\n");
  // A terminal reading the output never gets a command from the channel.
  QTest::newRow("escape") << QByteArray() << QByteArray("a\x1B]0;owned\x07" "b") << QByteArray("a?]0;owned?b\n");
  QTest::newRow("C1 control as UTF-8") << QByteArray() << QByteArray("a\xC2\x9B" "2Jb") << QByteArray("a?2Jb\n");
  QTest::newRow("tab kept") << QByteArray() << QByteArray("a\tb") << QByteArray("a\tb\n");
  QTest::newRow("empty") << QByteArray() << QByteArray() << QByteArray("\n");
}

void tst_BotWindows::logOutput() {
  QFETCH(QByteArray, prefix);
  QFETCH(QByteArray, line);
  QFETCH(QByteArray, written);
  QBuffer out;
  out.open(QIODevice::WriteOnly);
  {
    TLogOutput log(&out);
    log.Add(std::string_view(prefix.constData(), prefix.size()), std::string_view(line.constData(), line.size()));
  }
  QCOMPARE(out.data(), written);
}

void tst_BotWindows::logOutputBatches() {
  // Counts the writes that reach it.
  struct TCounting : QBuffer {
    int Writes = 0;
    qint64 writeData(const char* Data, qint64 Size) override {
      ++Writes;
      return QBuffer::writeData(Data, Size);
    }
  } out;
  out.open(QIODevice::WriteOnly);
  TLogOutput log(&out);
  for (int i = 0; i < 1000; ++i) log.Add({}, "line " + std::to_string(i));
  // Written on the next turn of the loop, in one piece and in order.
  QCOMPARE(out.data().size(), 0);
  QTRY_VERIFY(out.data().size() > 0);
  QCOMPARE(out.Writes, 1);
  const QList<QByteArray> lines = out.data().split('\n');
  QCOMPARE(lines.size(), 1001);
  QCOMPARE(lines[0], QByteArray("line 0"));
  QCOMPARE(lines[999], QByteArray("line 999"));
  // A flood is not held back until the loop turns: each batch goes when it is full.
  const std::string big(1000, 'x');
  for (int i = 0; i < 100; ++i) log.Add({}, big);
  QVERIFY(out.data().size() > 1000 * 64);
}

void tst_BotWindows::logOutputStopsOnFailure() {
  QBuffer out;  // not open for writing: every write fails, as on a closed pipe
  QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QBuffer): device not open");
  TLogOutput log(&out);
  log.Add({}, "one");
  log.Flush();
  log.Add({}, "two");
  log.Flush();
  // Tried once only: the second line is not offered to the stream.
  QCOMPARE(out.data().size(), 0);
}

QTEST_MAIN(tst_BotWindows)
#include "tst_botwindows.moc"
