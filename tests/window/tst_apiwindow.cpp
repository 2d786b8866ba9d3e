// The main window when its chat client's server is the chat API's URL: the side buttons and the
// "Channels" page that need commands the API lacks send nothing and say so in red, once per
// click, and the first channel event asks for no home channel. The link itself is the loopback
// stand-in's line link, so that anything the window would send is seen; the window tells the
// API by the server text alone.

#include <QListWidget>
#include <QTest>

#include "ChatLog.h"
#include "UiFixture.h"

namespace {

const std::string ApiServer = "ws://127.0.0.1:1/v1/rpc/chat";

enum class Action { ScanAllies, UserInfo, Squelch, JoinChannel };

}  // namespace

Q_DECLARE_METATYPE(Action)

class tst_ApiWindow : public QObject {
  Q_OBJECT

  // Connected to the peer with Amy as an ally and, when Api, the API's URL as the server; not
  // yet named by the gateway.
  static bool Connected(TWindows& W, TLoopbackPeer& Peer, bool Api) {
    W.OKBottomDlg3.Edit3->setText(QStringLiteral("Amy"));
    W.OKBottomDlg3.Button1Click(nullptr);
    W.SetServer(Peer.Port());
    W.Form1.BattleChat1->SetAntiFlood(false);
    QTest::mouseClick(W.Form1.Button1, Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return W.Form1.BattleChat1->Connected() && Peer.Received.endsWith("\n\r"); }, 20000))
      return false;
    if (Api) W.Form1.BattleChat1->SetServer(ApiServer);
    return true;
  }
  // Named Warden, in the channel "Guard" with Ann.
  static bool InChannel(TWindows& W, TLoopbackPeer& Peer) {
    if (!NamedBy(W, Peer, "Warden")) return false;
    Peer.Send("1007 CHANNEL \"Guard\"\r\n1001 USER Warden 0012 [CHAT]\r\n1001 USER Ann 0010 [CHAT]\r\n");
    return QTest::qWaitFor([&] { return W.ListEntries().size() == 2; }, 20000);
  }
  // Every line the window sent before has reached the peer once this one has.
  static bool AllSent(TWindows& W, TLoopbackPeer& Peer) {
    W.Form1.BattleChat1->SendLine("end of test");
    return QTest::qWaitFor([&] { return Peer.ReceivedLine("end of test"); }, 20000);
  }
  static void Do(TWindows& W, Action What) {
    TForm1& f = W.Form1;
    switch (What) {
      case Action::ScanAllies: return QTest::mouseClick(f.SpeedButton4, Qt::LeftButton);
      case Action::UserInfo: return QTest::mouseClick(f.SpeedButton3, Qt::LeftButton);
      case Action::Squelch: return QTest::mouseClick(f.SpeedButton6, Qt::LeftButton);
      case Action::JoinChannel: emit W.OKBottomDlg3.JoinChannel(QStringLiteral("Town Square"));
    }
  }
  static void SelectAnn(TWindows& W) {
    const auto items = W.Form1.ListBox1->findItems(QStringLiteral("Ann"), Qt::MatchExactly);
    QVERIFY(!items.isEmpty());
    W.Form1.ListBox1->setCurrentItem(items.front());
  }
  static int RedLines(const TWindows& W, std::size_t From) {
    int red = 0;
    for (std::size_t i = From; i < W.LogCount(); ++i) red += W.Form1.RichEdit1->LineColor(i) == clRed;
    return red;
  }

 private slots:
  void lackingCommands_data();
  void lackingCommands();
  void homeChannel_data();
  void homeChannel();
};

void tst_ApiWindow::lackingCommands_data() {
  QTest::addColumn<Action>("action");
  QTest::addColumn<bool>("api");
  QTest::addColumn<QByteArray>("command");  // what the line protocol's gateway is sent
  QTest::addColumn<QString>("said");        // over the API, in red, once per click
  const struct {
    const char* Name;
    Action What;
    QByteArray Command;
    const char* Said;
  } rows[] = {
      {"Scan Allies", Action::ScanAllies, "/whereis Amy",
       "<<< The chat API cannot scan allies: it has no /whereis >>>"},
      {"User Info", Action::UserInfo, "/whois Ann", "<<< The chat API cannot show user info: it has no /whois >>>"},
      {"Squelch", Action::Squelch, "/squelch Ann", "<<< The chat API cannot squelch users: it has no /squelch >>>"},
      {"Channels page", Action::JoinChannel, "/channel Town Square",
       "<<< The chat API cannot join other channels: it has no /join or /channel, and the gateway keeps the bot in "
       "its own >>>"},
  };
  for (const auto& row : rows) {
    QTest::addRow("%s over the API", row.Name) << row.What << true << row.Command << QString::fromLatin1(row.Said);
    QTest::addRow("%s over the line protocol", row.Name) << row.What << false << row.Command << QString();
  }
}

void tst_ApiWindow::lackingCommands() {
  QFETCH(Action, action);
  QFETCH(bool, api);
  QFETCH(QByteArray, command);
  QFETCH(QString, said);
  TWindows w;
  TLoopbackPeer peer;
  TBoxRecorder boxes;
  QVERIFY(Connected(w, peer, api));
  QVERIFY(InChannel(w, peer));
  w.Form1.Edit1->setText(QStringLiteral("keep me"));
  const std::size_t before = w.LogCount();
  if (!api) {
    SelectAnn(w);
    Do(w, action);
    QVERIFY(QTest::qWaitFor([&] { return peer.ReceivedLine(command); }, 20000));
    QCOMPARE(RedLines(w, before), 0);
    return;
  }
  // Said before a user is looked for: a click with nobody selected says the same, and no box.
  Do(w, action);
  SelectAnn(w);
  Do(w, action);
  QVERIFY(boxes.Boxes.empty());
  QCOMPARE(w.LogCount(), before + 2);
  for (std::size_t i = before; i < w.LogCount(); ++i) {
    QCOMPARE(w.LogText(i), said);
    QCOMPARE(w.Form1.RichEdit1->LineColor(i), clRed);
  }
  QCOMPARE(w.Form1.Edit1->text(), QStringLiteral("keep me"));
  QVERIFY(AllSent(w, peer));
  QVERIFY2(!peer.Received.contains(command.left(command.indexOf(' '))), peer.Received.constData());
}

void tst_ApiWindow::homeChannel_data() {
  QTest::addColumn<bool>("api");
  QTest::newRow("over the API") << true;
  QTest::newRow("over the line protocol") << false;
}

// The first channel event asks for the home channel over the line protocol only; over the API
// it is where the gateway keeps the bot, and nothing is said of it.
void tst_ApiWindow::homeChannel() {
  QFETCH(bool, api);
  TWindows w;
  TLoopbackPeer peer;
  QVERIFY(Connected(w, peer, api));
  QVERIFY(InChannel(w, peer));
  QVERIFY(w.Form1.HomeChannelJoined);
  QCOMPARE(RedLines(w, 0), 0);
  QVERIFY(AllSent(w, peer));
  QCOMPARE(peer.ReceivedLine("/channel Blizzard Chat 1"), !api);
  if (api) QVERIFY2(!peer.Received.contains("/channel"), peer.Received.constData());
}

QTEST_MAIN(tst_ApiWindow)
#include "tst_apiwindow.moc"
