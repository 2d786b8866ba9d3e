// The program's main window against the local gateway on an ephemeral port, with a second
// client on a raw socket in the same channel: connect, log in, the home channel asked for
// once, the user list, talk, whisper, the anti-idle line, disconnect and reconnect.

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTcpSocket>
#include <QTest>
#include <QToolButton>

#include "GatewayProcess.h"
#include "UiFixture.h"

namespace {

// A second person on the gateway, logged in the way the program logs in, reading lines.
class TSecondClient {
 public:
  bool LogIn(quint16 Port, const QByteArray& Name, const QByteArray& Password) {
    FSocket.connectToHost(QStringLiteral("127.0.0.1"), Port);
    if (!FSocket.waitForConnected(20000)) return false;
    QObject::connect(&FSocket, &QTcpSocket::readyRead, [this] { Received += FSocket.readAll(); });
    Send("\x03\x04" + Name + "\n\r" + Password + "\n\r");
    return QTest::qWaitFor([this] { return Received.contains("2010 NAME"); }, 20000);
  }
  void Send(const QByteArray& Bytes) {
    FSocket.write(Bytes);
    FSocket.flush();
  }
  bool Saw(const QByteArray& Text) const { return Received.contains(Text); }

  QByteArray Received;

 private:
  QTcpSocket FSocket;
};

int CountLines(const TWindows& W, const QString& Prefix) {
  int n = 0;
  for (std::size_t i = 0; i < W.LogCount(); ++i)
    if (W.LogText(i).startsWith(Prefix)) ++n;
  return n;
}

}  // namespace

class tst_EndToEnd : public QObject {
  Q_OBJECT
 private slots:
  void chatWithTheGateway();
};

void tst_EndToEnd::chatWithTheGateway() {
  GatewayProcess gateway({QStringLiteral("--keepalive"), QStringLiteral("0")});
  QVERIFY2(gateway.isReady(), qPrintable(gateway.errorString()));
  TBoxRecorder boxes;

  // Bob is already in the channel that the program's user calls home.
  TSecondClient bob;
  QVERIFY(bob.LogIn(gateway.port(), "bob", "bobpw"));
  bob.Send("/channel Korvane Test\r\n");
  QTRY_VERIFY_WITH_TIMEOUT(bob.Saw("1007 CHANNEL \"Korvane Test\""), 20000);

  TWindows w;
  TForm1& f = w.Form1;
  w.SetServer(gateway.port());
  w.OKBottomDlg.Edit1->setText(QStringLiteral("ann"));
  w.OKBottomDlg.Edit2->setText(QStringLiteral("annpw"));
  w.OKBottomDlg.Edit3->setText(QStringLiteral("Korvane Test"));
  f.show();
  QVERIFY(QTest::qWaitForWindowExposed(&f));

  // Connect and log in; the first channel event asks for the home channel, once.
  QTest::mouseClick(f.Button1, Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(f.BattleChat1->Connected(), 20000);
  QCOMPARE(w.LogText(0), QStringLiteral("<<< Connecting to 127.0.0.1 >>>"));
  QTRY_COMPARE_WITH_TIMEOUT(f.Panel1->text(), QStringLiteral("Korvane Test"), 20000);
  QTRY_VERIFY_WITH_TIMEOUT(w.ListEntries().contains(QStringLiteral("bob")), 20000);
  QVERIFY(w.ListEntries().contains(QStringLiteral("ann")));
  QTRY_VERIFY_WITH_TIMEOUT(bob.Saw("1002 JOIN ann"), 20000);
  QTest::qWait(300);
  QCOMPARE(CountLines(w, QStringLiteral("Joining channel: ")), 2);
  QCOMPARE(f.Panel1->text(), QStringLiteral("Korvane Test"));

  // Bob talks: one white line.
  bob.Send("hello ann\r\n");
  QTRY_COMPARE_WITH_TIMEOUT(w.LastLog(), QStringLiteral("<bob> hello ann"), 20000);
  QCOMPARE(f.RichEdit1->LineColor(w.LogCount() - 1), clWhite);

  // A whisper to the selected user goes out as "/w NAME TEXT".
  f.ListBox1->setCurrentItem(f.ListBox1->findItems(QStringLiteral("bob"), Qt::MatchExactly).front());
  f.Edit1->setText(QStringLiteral("psst"));
  QTest::mouseClick(f.SpeedButton9, Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(bob.Saw("1004 WHISPER ann") && bob.Saw("\"psst\""), 20000);
  QTRY_COMPARE_WITH_TIMEOUT(w.LastLog(), QStringLiteral("<To: bob> psst"), 20000);
  QCOMPARE(f.RichEdit1->LineColor(w.LogCount() - 1), clSilver);
  QCOMPARE(f.Edit1->text(), QString());

  // The anti-idle line goes out again and again on a short interval.
  f.Edit1->setText(QStringLiteral("still here"));
  const qsizetype before = bob.Received.count("\"still here\"");
  f.Timer1.start(200);
  QTRY_VERIFY_WITH_TIMEOUT(bob.Received.count("\"still here\"") >= before + 3, 30000);
  f.Timer1.stop();
  QCOMPARE(f.Edit1->text(), QStringLiteral("still here"));

  // Disconnect: the gateway sees ann leave.
  QTest::mouseClick(f.Button1, Qt::LeftButton);
  QCOMPARE(f.Button1->text(), QStringLiteral("Connect"));
  QTRY_VERIFY_WITH_TIMEOUT(bob.Saw("1003 LEAVE ann"), 20000);

  // Reconnect: logged in again, and the home channel is not asked for a second time.
  bob.Received.clear();
  QTest::mouseClick(f.Button1, Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(f.BattleChat1->Connected(), 20000);
  QTRY_COMPARE_WITH_TIMEOUT(f.Panel1->text(), QStringLiteral("Chat"), 20000);
  QCOMPARE(w.LogText(0), QStringLiteral("<<< Connecting to 127.0.0.1 >>>"));
  QTest::qWait(500);
  QCOMPARE(f.Panel1->text(), QStringLiteral("Chat"));
  QVERIFY(!bob.Saw("1002 JOIN ann"));
  QVERIFY(boxes.Boxes.empty());
}

QTEST_MAIN(tst_EndToEnd)
#include "tst_e2e.moc"
