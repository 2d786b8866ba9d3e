// TSockets against a real loopback peer, and its failure paths through a replaced socket
// interface.

#include "Dialogs.h"
#include "Sockets.h"
#include "WinSock.h"
#include "WinSockPosix.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>
#include <string>
#include <vector>

namespace ws = WinSock;

namespace {

struct Terminated {};

// Everything the component tells its owner, in order, as text.
struct Recorder {
  std::vector<std::string> Events;
  std::vector<MessageBoxRequest> Boxes;
  int Terminations = 0;

  void Attach(TSockets& s, bool WithErrorHandler = true) {
    s.OnDataAvailable = [this](TObject*, int) { Events.push_back("read"); };
    s.OnDataNeeded = [this](TObject*, int) { Events.push_back("write"); };
    s.OnSessionClosed = [this](TObject*, int) { Events.push_back("closed"); };
    s.OnSessionAvailable = [this](TObject*, int) { Events.push_back("accept"); };
    s.OnSessionConnected = [this](TObject*, int) { Events.push_back("connected"); };
    if (WithErrorHandler)
      s.OnErrorOccurred = [this](TObject*, int, int Error, std::string Msg) {
        Events.push_back("error " + std::to_string(Error) + " " + Msg);
      };
  }
  bool Has(const std::string& e) const { return std::find(Events.begin(), Events.end(), e) != Events.end(); }
};

// Boxes and the end of the program go to the recorder while a test runs.
class Hooks {
 public:
  explicit Hooks(Recorder& r)
      : FOldBox(SetMessageBoxHook([&r](const MessageBoxRequest& b) {
          r.Boxes.push_back(b);
          return IDOK;
        })),
        FOldEnd(SetTerminateHook([&r] {
          ++r.Terminations;
          throw Terminated{};
        })) {}
  ~Hooks() {
    SetMessageBoxHook(FOldBox);
    SetTerminateHook(FOldEnd);
  }

 private:
  MessageBoxHook FOldBox;
  TerminateHook FOldEnd;
};

// Swaps in a replacement interface for the length of a test.
class ApiSwap {
 public:
  explicit ApiSwap(ws::Api& a) : FOld(ws::SetApi(&a)) {}
  ~ApiSwap() { ws::SetApi(FOld); }

 private:
  ws::Api* FOld;
};

// A loopback peer that accepts one connection and keeps it.
struct Peer {
  QTcpServer Server;
  QPointer<QTcpSocket> Conn;
  Peer() {
    QVERIFY(Server.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&Server, &QTcpServer::newConnection, &Server, [this] { Conn = Server.nextPendingConnection(); });
  }
  std::string PortText() const { return std::to_string(Server.serverPort()); }
};

}  // namespace

class tst_Sockets : public QObject {
  Q_OBJECT
 private slots:
  void propertiesAfterConstruction();
  void asyncRoundTrip();
  void refusedConnectReports10061();
};

void tst_Sockets::propertiesAfterConstruction() {
  TSockets s(nullptr);
  QCOMPARE(s.MaximumReceiveLength(), 8192);
  QCOMPARE(s.IPAddr(), std::string());
  QCOMPARE(s.Port(), std::string());
  QCOMPARE(s.NonBlocking(), true);
  QCOMPARE(s.Timeout(), 30);
  QCOMPARE(s.SocketHandle(), -1);
  QVERIFY(!s.OnDataAvailable && !s.OnDataNeeded && !s.OnSessionClosed && !s.OnSessionAvailable &&
          !s.OnSessionConnected && !s.OnErrorOccurred);
}

void tst_Sockets::asyncRoundTrip() {
  Peer peer;
  Recorder rec;
  TSockets s(nullptr);
  rec.Attach(s);
  std::string received;
  s.OnDataAvailable = [&](TObject* Sender, int Socket) {
    QCOMPARE(Sender, &s);
    QCOMPARE(Socket, s.SocketHandle());
    rec.Events.push_back("read");
    received += s.GetText();
  };
  s.SetIPAddr("127.0.0.1");
  s.SetPort(peer.PortText());
  s.SConnect();
  QVERIFY(s.SocketHandle() >= 0);
  QTRY_VERIFY_WITH_TIMEOUT(rec.Has("connected"), 10000);
  QCOMPARE(rec.Events.front(), std::string("connected"));
  QTRY_VERIFY_WITH_TIMEOUT(peer.Conn, 10000);

  s.SetText(std::string("hello\0world", 11));
  QTRY_COMPARE_WITH_TIMEOUT(peer.Conn->bytesAvailable(), 11, 10000);
  QCOMPARE(peer.Conn->readAll(), QByteArray("hello\0world", 11));

  // Zero bytes do not cut what arrives.
  peer.Conn->write(QByteArray("a\0b\r\nc\r", 7));
  QTRY_COMPARE_WITH_TIMEOUT(received, std::string("a\0b\r\nc\r", 7), 10000);

  peer.Conn->disconnectFromHost();
  QTRY_VERIFY_WITH_TIMEOUT(rec.Has("closed"), 10000);
  QVERIFY(s.SocketHandle() >= 0);  // a close by the peer leaves the handle until Disconnect
  s.Disconnect();
  QCOMPARE(s.SocketHandle(), -1);
  QVERIFY(!rec.Has("error 10038 Socket operation on non-socket"));
}

void tst_Sockets::refusedConnectReports10061() {
  quint16 port = 0;
  {
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    port = probe.serverPort();
  }
  Recorder rec;
  TSockets s(nullptr);
  rec.Attach(s);
  s.SetIPAddr("127.0.0.1");
  s.SetPort(std::to_string(port));
  s.SConnect();
  QTRY_VERIFY_WITH_TIMEOUT(!rec.Events.empty(), 10000);
  QCoreApplication::processEvents();
  QCOMPARE(rec.Events, std::vector<std::string>{"error 10061 Connection refused"});
  s.Disconnect();
}

QTEST_GUILESS_MAIN(tst_Sockets)
#include "tst_sockets.moc"
