// TSockets against a real loopback peer, and its failure paths through a replaced socket
// interface.

#include "ConnectFailures.h"
#include "Dialogs.h"
#include "FakeResolver.h"
#include "Sockets.h"
#include "WinSock.h"
#include "WinSockPosix.h"
#include "Unanswering.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ws = WinSock;

namespace {

// An empty type of its own, so that a test expecting the end of the program cannot mistake another
// exception for it.
struct Terminated {};

// Everything the component tells its owner, in order, as text ("connected 5").
struct Recorder {
  // Tests mostly compare the whole list, which makes a doubled, misplaced or unexpected event fail
  // as surely as a missing one.
  std::vector<std::string> Events;
  std::vector<MessageBoxRequest> Boxes;
  int Terminations = 0;

  // The handlers point back to this recorder, so it has to outlive the component's use of them.
  // Without an error handler the component takes its other way, the message box followed by the
  // end of the program.
  void Attach(TSockets& s, bool WithErrorHandler = true) {
    auto note = [this](const char* what) {
      return [this, what](TObject*, int Socket) { Events.push_back(what + (" " + std::to_string(Socket))); };
    };
    s.OnDataAvailable = note("read");
    s.OnDataNeeded = note("write");
    s.OnSessionClosed = note("closed");
    s.OnSessionAvailable = note("accept");
    s.OnSessionConnected = note("connected");
    if (WithErrorHandler)
      s.OnErrorOccurred = [this](TObject*, int Socket, int Error, std::string Msg) {
        // The text holds the socket, the code and the message, as in "error 7 10061 Connection
        // refused". A socket of -1 means that there was none.
        Events.push_back("error " + std::to_string(Socket) + " " + std::to_string(Error) + " " + Msg);
      };
  }
  bool Has(const std::string& e) const { return std::find(Events.begin(), Events.end(), e) != Events.end(); }
};

// Boxes and the end of the program go to the recorder while a test runs; the end of the program
// becomes an exception, since it must not return.
class Hooks {
 public:
  // Setting a hook hands back the one before it, which is kept for the destructor. The recorder is
  // held by reference and has to be declared before the hooks.
  explicit Hooks(Recorder& r)
      : FOldBox(SetMessageBoxHook([&r](const MessageBoxRequest& b) {
          r.Boxes.push_back(b);
          // Answers the box as if OK had been pressed, so that no test waits for a user.
          return IDOK;
        })),
        FOldEnd(SetTerminateHook([&r] {
          // The count goes up before the throw, so a test can read it even where the exception is
          // caught on its way.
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

// The POSIX calls, with the ones a test switches on replaced.
class FakeApi : public ws::PosixApi {
 public:
  // Anything but 0 is returned without calling the real start.
  int StartupResult = 0;
  int SocketError = 0;  // socket() fails with it
  int SocketFamily = AF_UNSPEC;  // ... for this family only (AF_UNSPEC: for every one)
  int SocketCalls = 0;
  int ServiceLookups = 0;
  int ProtocolLookups = 0;
  bool HoldConnect = false;  // connect notes the address and stays "in progress"
  sockaddr_in Remote{};
  bool ControlSend = false;  // send takes at most Room bytes, 10035 at 0, or fails with SendError
  // Goes down by what send takes. At 0 the fake answers as a socket whose buffer is full.
  std::size_t Room = 0;
  int SendError = 0;
  // Collects the bytes that the controlled send accepted; they go nowhere else.
  std::string Wire;
  int CloseError = 0;  // the close happens, but reports this
  int RecvCalls = 0;

  int WSAStartup(ws::u_short V, ws::WSADATA* D) override {
    return StartupResult ? StartupResult : PosixApi::WSAStartup(V, D);
  }
  servent* getservbyname(const char* Name, const char* Proto) override {
    ++ServiceLookups;
    return PosixApi::getservbyname(Name, Proto);
  }
  protoent* getprotobyname(const char* Name) override {
    ++ProtocolLookups;
    return PosixApi::getprotobyname(Name);
  }
  ws::SOCKET socket(int Af, int Type, int Protocol) override {
    // Counted before the decision, so calls that fail are in the number too.
    ++SocketCalls;
    if (!SocketError || (SocketFamily != AF_UNSPEC && Af != SocketFamily)) return PosixApi::socket(Af, Type, Protocol);
    WSASetLastError(SocketError);
    return ws::INVALID_SOCKET;
  }
  int connect(ws::SOCKET S, const sockaddr* Name, int Len) override {
    if (!HoldConnect) return PosixApi::connect(S, Name, Len);
    // Copies the size of an IPv4 address, so tests that look at Remote have to connect to IPv4
    // addresses.
    std::memcpy(&Remote, Name, sizeof Remote);
    // This is the usual answer of a connect that does not block. The component then waits for
    // FD_CONNECT, which the test sends itself with the result it wants.
    WSASetLastError(ws::WSAEWOULDBLOCK);
    return ws::SOCKET_ERROR;
  }
  int send(ws::SOCKET S, const char* Buf, int Len, int Flags) override {
    if (!ControlSend) return PosixApi::send(S, Buf, Len, Flags);
    // A set SendError wins over the room, so a test can let a send fail while there would be
    // space.
    if (SendError || Room == 0) {
      WSASetLastError(SendError ? SendError : ws::WSAEWOULDBLOCK);
      return ws::SOCKET_ERROR;
    }
    // A short count is a normal result of send: of 5 bytes with room for 3, 3 are taken and the
    // caller has to keep the other 2.
    const std::size_t n = std::min(static_cast<std::size_t>(Len), Room);
    Wire.append(Buf, n);
    Room -= n;
    return static_cast<int>(n);
  }
  int recv(ws::SOCKET S, char* Buf, int Len, int Flags) override {
    ++RecvCalls;
    return PosixApi::recv(S, Buf, Len, Flags);
  }
  int closesocket(ws::SOCKET S) override {
    // The real close comes first, so the descriptor is gone although the caller is then told of an
    // error. A real failure is passed on as it is.
    const int rc = PosixApi::closesocket(S);
    if (rc != 0 || CloseError == 0) return rc;
    WSASetLastError(CloseError);
    return ws::SOCKET_ERROR;
  }
};

// Swaps in a replacement interface for the length of a test. Declare it before the component,
// so the component is gone before the interface it started on.
class ApiSwap {
 public:
  // SetApi returns the interface in use so far, and the destructor puts it back, also when a
  // failed check leaves the test early.
  explicit ApiSwap(ws::Api& a) : FOld(ws::SetApi(&a)) {}
  ~ApiSwap() { ws::SetApi(FOld); }

 private:
  ws::Api* FOld;
};

// Gives tests the component's reporting step.
class TProbe : public TSockets {
 public:
  using TSockets::ReportError;
  using TSockets::TSockets;
};

// A loopback peer that accepts connections and keeps them.
struct Peer {
  QTcpServer Server;
  // A QPointer turns null when its socket is deleted, so Conn then gives null and not a dangling
  // pointer.
  std::vector<QPointer<QTcpSocket>> Conns;
  // With port 0 the system picks a free port, which PortText then gives to the component under
  // test.
  explicit Peer(const QHostAddress& At = QHostAddress::LocalHost, quint16 Port = 0) {
    // Without a listener none of the expectations could hold, so the whole program stops here.
    if (!Server.listen(At, Port)) qFatal("cannot listen on loopback");
    QObject::connect(&Server, &QTcpServer::newConnection, &Server, [this] {
      while (QTcpSocket* c = Server.nextPendingConnection()) Conns.push_back(c);
    });
  }
  std::string PortText() const { return std::to_string(Server.serverPort()); }
  // Gives null for a connection that has not come yet, which lets a test use the call itself as
  // the condition to wait for.
  QTcpSocket* Conn(std::size_t i = 0) const { return i < Conns.size() ? Conns[i].data() : nullptr; }
};

// The system hands out a free port, and the server is closed again on return. Nothing listens
// there any more, so a connect is refused.
std::string ClosedPortText() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0)) qFatal("cannot listen on loopback");
  return std::to_string(probe.serverPort());
}

// Builds the message that reports a socket event, with the event in the low word and the error in
// the high word. Perform handles it at once, so its effects can be checked on the next line.
void SendNotify(TSockets& s, int Socket, long Event, int Error) {
  s.Perform(WM_SOCKET_NOTIFY, static_cast<WPARAM>(Socket), ws::WSAMAKESELECTREPLY(Event, Error));
}


// The component's clock, moved by the test; moving it lets the address timer fire.
struct SocketClock {
  // In milliseconds. The tests only ever add to it, so just the differences matter.
  std::int64_t Ms = 1000000;
  void Attach(TSockets& s) {
    s.SetClock([this] { return Ms; });
  }
  // Moving the time changes nothing by itself; the timer message makes the component look at the
  // clock. A test that wants time to pass unnoticed adds to Ms directly.
  void Advance(TSockets& s, std::int64_t By) {
    Ms += By;
    s.Perform(WM_TIMER, TSockets::AddressTimerId, 0);
  }
};

// Looks at the start of the texts, so it finds an error of any code on any socket.
bool HasError(const std::vector<std::string>& Events) {
  return std::any_of(Events.begin(), Events.end(), [](auto& e) { return e.rfind("error", 0) == 0; });
}

}  // namespace

class tst_Sockets : public QObject {
  Q_OBJECT
 private slots:
  void propertiesAfterConstruction();
  void asyncRoundTrip();
  void refusedConnect_data();
  void refusedConnect();
  void notifyTable_data();
  void notifyTable();
  void errorText_data();
  void errorText();
  void reportErrorComposesTheBoxText();
  void sconnectRefusals_data();
  void sconnectRefusals();
  void badPortTextRaisesConvertError_data();
  void badPortTextRaisesConvertError();
  void portAndAddress_data();
  void portAndAddress();
  void startupFailureEndsInTheBox();
  void failedClose_data();
  void failedClose();
  void getTextWithoutSocketMakesNoCall();
  void sendQueueKeepsOrder();
  void sendQueueFailureAndDisconnectDropIt();
  void sendQueueIsBounded_data();
  void sendQueueIsBounded();
  void sendWhileConnectingKeepsTheRefusal();
  void blockingTimeout_data();
  void blockingTimeout();
  void blockingConnectTimeout();
  void blockingRoundTrip();
  void secondSConnectClosesTheFirst();
  void unknownHost_data();
  void unknownHost();
  void lookupThatNeverAnswers();
  void addressesTriedInTurn_data();
  void addressesTriedInTurn();
  void systemResolverFindsLocalhost();
  void ipv6_data();
  void ipv6();
  void sconnectStopsAtTheFirstFailure();
  void silentAddressGivesWayAfterItsShare_data();
  void silentAddressGivesWayAfterItsShare();
  void socketFailingForOneFamily_data();
  void socketFailingForOneFamily();
  void failureReportedWhenAllFail_data();
  void failureReportedWhenAllFail();
  void failureChosen_data();
  void failureChosen();
  void hangingLookupIsJoinedNotRepeated();
  void portAndProtocolAskedOnce();
  void closeLetsTakenBytesOut();
  void destructionClosesAnOpenSocket();
};

// These are the values a caller gets without setting anything: calls that do not block, a timeout
// of 30, and -1 as the handle that means no socket.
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
  // Replaces the handler that Attach has set, so arriving data is collected here and leaves no
  // "read" in the recorder.
  s.OnDataAvailable = [&](TObject* Sender, int Socket) {
    QCOMPARE(Sender, &s);
    QCOMPARE(Socket, s.SocketHandle());
    received += s.GetText();
  };
  s.SetIPAddr("127.0.0.1");
  s.SetPort(peer.PortText());
  s.SConnect();
  const int handle = s.SocketHandle();
  QVERIFY(handle >= 0);
  QTRY_VERIFY_WITH_TIMEOUT(rec.Has("connected " + std::to_string(handle)), 10000);
  // Nothing may come before the connect, not even the notice that the socket can be written.
  QCOMPARE(rec.Events.front(), "connected " + std::to_string(handle));
  QTRY_VERIFY_WITH_TIMEOUT(peer.Conn(), 10000);

  // The length is given because the text holds a zero byte; built from the literal alone, it would
  // end after "hello".
  s.SetText(std::string("hello\0world", 11));
  QTRY_COMPARE_WITH_TIMEOUT(peer.Conn()->bytesAvailable(), 11, 10000);
  QCOMPARE(peer.Conn()->readAll(), QByteArray("hello\0world", 11));

  // Zero bytes do not cut what arrives.
  peer.Conn()->write(QByteArray("a\0b\r\nc\r", 7));
  // The data also ends in a lone carriage return, which has to arrive unchanged: the component
  // hands on bytes, not lines.
  QTRY_COMPARE_WITH_TIMEOUT(received, std::string("a\0b\r\nc\r", 7), 10000);

  peer.Conn()->disconnectFromHost();
  QTRY_VERIFY_WITH_TIMEOUT(rec.Has("closed " + std::to_string(handle)), 10000);
  QCOMPARE(s.SocketHandle(), handle);  // a close by the peer leaves the handle until Disconnect
  s.Disconnect();
  QCOMPARE(s.SocketHandle(), -1);
  // A close by the peer and the Disconnect after it are ordinary ends, so neither may be reported
  // as an error.
  QVERIFY(std::none_of(rec.Events.begin(), rec.Events.end(), [](auto& e) { return e.rfind("error", 0) == 0; }));
}

void tst_Sockets::refusedConnect_data() {
  QTest::addColumn<bool>("handler");
  QTest::newRow("with handler") << true;
  QTest::newRow("without handler") << false;
}

void tst_Sockets::refusedConnect() {
  QFETCH(bool, handler);
  Recorder rec;
  // The hooks stand before the component, so they are still in place while it is destroyed.
  Hooks hooks(rec);
  TSockets s(nullptr);
  rec.Attach(s, handler);
  s.SetIPAddr("127.0.0.1");
  s.SetPort(ClosedPortText());
  s.SConnect();
  const int handle = s.SocketHandle();
  if (handler) {
    QTRY_VERIFY_WITH_TIMEOUT(!rec.Events.empty(), 10000);
    QTest::qWait(100);  // room for a wrong OnSessionConnected
    // The whole list is compared: one refusal gives one report, with neither a second error nor a
    // connect after it.
    QCOMPARE(rec.Events, std::vector<std::string>{"error " + std::to_string(handle) + " 10061 Connection refused"});
    s.Disconnect();
  } else {
    // Without a handler the box is shown and then the end of the program is asked for. The hook
    // counts that before it throws, so the count can be waited for.
    QTRY_COMPARE_WITH_TIMEOUT(rec.Terminations, 1, 10000);
    QCOMPARE(rec.Boxes.front().Text, std::string("Error 10061 in function FD_CONNECT\r\nConnection refused"));
    QCOMPARE(rec.Boxes.front().Caption, std::string("WINSOCK ERROR"));
    QCOMPARE(rec.Boxes.front().Flags, unsigned(MB_OKCANCEL));
    QVERIFY(rec.Events.empty());
    // From here on an error would go to this empty handler. Otherwise one raised by Disconnect
    // would reach the hook that throws.
    s.OnErrorOccurred = [](TObject*, int, int, std::string) {};
    s.Disconnect();
  }
}

// Each row is one notification with its two possible outcomes. Where there is no error the second
// column is empty, and the same event is expected with and without an error handler.
void tst_Sockets::notifyTable_data() {
  QTest::addColumn<int>("event");
  QTest::addColumn<int>("error");
  QTest::addColumn<QString>("raised");  // with a handler on OnErrorOccurred
  QTest::addColumn<QString>("box");     // without one
  QTest::newRow("FD_READ") << 1 << 0 << "read 7" << "";
  QTest::newRow("FD_WRITE") << 2 << 0 << "write 7" << "";
  QTest::newRow("FD_ACCEPT") << 8 << 0 << "accept 7" << "";
  QTest::newRow("FD_CONNECT") << 16 << 0 << "connected 7" << "";
  QTest::newRow("FD_CLOSE") << 32 << 0 << "closed 7" << "";
  // An error of 10000 is treated as no error, so the connect is reported as successful.
  QTest::newRow("10000 counts as none") << 16 << 10000 << "connected 7" << "";
  QTest::newRow("FD_OOB raises nothing") << 4 << 0 << "" << "";
  QTest::newRow("FD_READ error") << 1 << 10050 << "error 7 10050 Network is down"
                                 << "Error 10050 in function FD_READ\r\nNetwork is down";
  QTest::newRow("FD_WRITE error") << 2 << 10055 << "error 7 10055 No buffer space available"
                                  << "Error 10055 in function FD_WRITE\r\nNo buffer space available";
  QTest::newRow("FD_ACCEPT error") << 8 << 10024 << "error 7 10024 Too many open files"
                                   << "Error 10024 in function FD_ACCEPT\r\nToo many open files";
  QTest::newRow("FD_CONNECT error") << 16 << 10061 << "error 7 10061 Connection refused"
                                    << "Error 10061 in function FD_CONNECT\r\nConnection refused";
  QTest::newRow("FD_CLOSE reset") << 32 << 10054 << "error 7 10054 Connection reset by peer"
                                  << "Error 10054 in function FD_CLOSE\r\nConnection reset by peer";
  QTest::newRow("FD_CLOSE abort") << 32 << 10053 << "error 7 10053 Software caused connection abort"
                                  << "Error 10053 in function FD_CLOSE\r\nSoftware caused connection abort";
  // The event has no name for the box, so the text after "in function" stays empty, and the code
  // has no description of its own either.
  QTest::newRow("unknown event error") << 4 << 10001 << "error 7 10001 Not a WinSock error"
                                       << "Error 10001 in function \r\nNot a WinSock error";
}

void tst_Sockets::notifyTable() {
  QFETCH(int, event);
  QFETCH(int, error);
  QFETCH(QString, raised);
  QFETCH(QString, box);
  // An empty column has to become an empty list. A list with one empty string would never equal a
  // recorder that heard nothing.
  const std::vector<std::string> expected =
      raised.isEmpty() ? std::vector<std::string>{} : std::vector<std::string>{raised.toStdString()};
  Recorder rec;
  Hooks hooks(rec);
  {
    TSockets s(nullptr);
    rec.Attach(s);
    // The socket 7 is not the component's. The handler gets the number from the message, and the
    // component's own handle stays at -1.
    SendNotify(s, 7, event, error);
    QCOMPARE(rec.Events, expected);
    QCOMPARE(s.SocketHandle(), -1);  // the handler closes nothing and sets nothing
  }
  rec.Events.clear();
  TSockets s(nullptr);
  rec.Attach(s, false);
  // In a row with an error the terminate hook throws while the message is handled. The checks
  // below rely on the exception ending there, unlike in a direct call of ReportError, which lets
  // it out.
  SendNotify(s, 7, event, error);
  if (box.isEmpty()) {
    QCOMPARE(rec.Events, expected);
    QVERIFY(rec.Boxes.empty());
    QCOMPARE(rec.Terminations, 0);
  } else {
    QVERIFY(rec.Events.empty());
    QCOMPARE(rec.Terminations, 1);
    QCOMPARE(rec.Boxes.front().Text, box.toStdString());
    QCOMPARE(rec.Boxes.front().Caption, std::string("WINSOCK ERROR"));
  }
}

void tst_Sockets::errorText_data() {
  QTest::addColumn<int>("code");
  QTest::addColumn<QString>("text");
  // The last six rows have no description of their own: 0, codes at the edges of the known ranges,
  // and a negative one, which is not taken for 10004.
  const std::pair<int, const char*> table[] = {
      {10004, "Interrupted system call"},
      {10009, "Bad file number"},
      {10013, "Permission denied"},
      {10014, "Bad address"},
      {10022, "Invalid argument"},
      {10024, "Too many open files"},
      {10035, "Operation would block"},
      {10036, "Operation now in progress"},
      {10037, "Operation already in progress"},
      {10038, "Socket operation on non-socket"},
      {10039, "Destination address required"},
      {10040, "Message too long"},
      {10041, "Protocol wrong type for socket"},
      {10042, "Protocol not available"},
      {10043, "Protocol not supported"},
      {10044, "Socket type not supported"},
      {10045, "Operation not supported on socket"},
      {10046, "Protocol family not supported"},
      {10047, "Address family not supported by protocol family"},
      {10048, "Address already in use"},
      {10049, "Can't assign requested address"},
      {10050, "Network is down"},
      {10051, "Network is unreachable"},
      {10052, "Network dropped connection on reset"},
      {10053, "Software caused connection abort"},
      {10054, "Connection reset by peer"},
      {10055, "No buffer space available"},
      {10056, "Socket is already connected"},
      {10057, "Socket is not connected"},
      {10058, "Can't send after socket shutdown"},
      {10059, "Too many references: can't splice"},
      {10060, "Connection timed out"},
      {10061, "Connection refused"},
      {10062, "Too many levels of symbolic links"},
      {10063, "File name too long"},
      {10064, "Host is down"},
      {10065, "No route to host"},
      {10066, "Directory not empty"},
      {10067, "Too many processes"},
      {10068, "Too many users"},
      {10069, "Disc quota exceeded"},
      {10070, "Stale NFS file handle"},
      {10071, "Too many levels of remote in path"},
      {10091, "Network sub-system is unusable"},
      {10092, "WinSock DLL cannot support this application"},
      {10093, "WinSock not initialized"},
      {11001, "Host not found"},
      {11002, "Non-authoritative host not found"},
      {11003, "Non-recoverable error"},
      {11004, "No Data"},
      {0, "Not a WinSock error"},
      {10000, "Not a WinSock error"},
      {10001, "Not a WinSock error"},
      {10072, "Not a WinSock error"},
      {11005, "Not a WinSock error"},
      {-10004, "Not a WinSock error"},
  };
  // The code serves as the row's name, so a failing row can be read straight from the output.
  for (const auto& [code, text] : table) QTest::addRow("%d", code) << code << QString::fromLatin1(text);
}

void tst_Sockets::errorText() {
  QFETCH(int, code);
  QFETCH(QString, text);
  QCOMPARE(TSockets::ErrorText(code), text.toStdString());
}

void tst_Sockets::reportErrorComposesTheBoxText() {
  Recorder rec;
  Hooks hooks(rec);
  // The probe makes the protected reporting step callable, so it can be tested without a failing
  // socket.
  TProbe s(nullptr);
  s.OnErrorOccurred = [&](TObject* Sender, int Socket, int Error, std::string Msg) {
    QCOMPARE(Sender, &s);
    rec.Events.push_back(std::to_string(Socket) + " " + std::to_string(Error) + " " + Msg);
  };
  // The handler gets the plain description. The name of the step appears only in the box.
  s.ReportError(42, "SetText (Send)", 10054);
  QCOMPARE(rec.Events, std::vector<std::string>{"42 10054 Connection reset by peer"});  // the description alone
  QVERIFY(rec.Boxes.empty());

  s.OnErrorOccurred = nullptr;
  const std::string longStep(300, 's');
  // The step is too long on purpose. "Error 10054 in function " takes 24 characters, so of the 255
  // that are kept 231 are left for the 300 letters, and the description drops out entirely.
  QVERIFY_THROWS_EXCEPTION(Terminated, s.ReportError(42, longStep, 10054));
  QCOMPARE(rec.Terminations, 1);
  const std::string full = "Error 10054 in function " + longStep + "\r\nConnection reset by peer";
  QCOMPARE(rec.Boxes.front().Text, full.substr(0, 255));
  QCOMPARE(rec.Boxes.front().Caption, std::string("WINSOCK ERROR"));
  QCOMPARE(rec.Boxes.front().Flags, unsigned(MB_OKCANCEL));
}

void tst_Sockets::sconnectRefusals_data() {
  QTest::addColumn<QString>("port");
  QTest::addColumn<QString>("host");
  QTest::addColumn<bool>("handler");
  QTest::addColumn<QString>("box");
  QTest::newRow("no port") << "" << "127.0.0.1" << true << "No Port Specified";
  // With both missing, the port is the one complained about, which fixes the order of the checks.
  QTest::newRow("no port, no address") << "" << "" << false << "No Port Specified";
  QTest::newRow("no address") << "6112" << "" << false << "No IP Address Specified";
  // Never wrapped into another port, never cut into another name.
  const QString range = QStringLiteral("Port %1 is out of range: a port is a number from 1 to 65535");
  // Cut to 16 bits, 71648 would be 71648 - 65536 = 6112, a perfectly usable port, and the
  // connection would go to the wrong place without a word.
  QTest::newRow("port above 65535") << "71648" << "127.0.0.1" << true << range.arg(71648);
  QTest::newRow("port 0") << "0" << "127.0.0.1" << true << range.arg(0);
  QTest::newRow("negative port") << "-1" << "127.0.0.1" << false << range.arg(-1);
  // One byte above the limit of 255.
  QTest::newRow("host of 256 bytes") << "6112" << QString(256, 'h') << true
                                     << "Host name too long: at most 255 characters";
}

void tst_Sockets::sconnectRefusals() {
  QFETCH(QString, port);
  QFETCH(QString, host);
  QFETCH(bool, handler);
  QFETCH(QString, box);
  // A lookup started in spite of the refusal would show up as a request here and not go out to a
  // real name service.
  FakeResolver resolver;
  ResolverSwap swap(resolver);
  Recorder rec;
  Hooks hooks(rec);
  TSockets s(nullptr);
  rec.Attach(s, handler);
  s.SetPort(port.toStdString());
  s.SetIPAddr(host.toStdString());
  s.SConnect();
  QCOMPARE(resolver.Requests.size(), std::size_t(0));
  QVERIFY(!s.Busy());
  // The box appears with or without an error handler: these refusals are told to the user directly
  // and do not go through OnErrorOccurred.
  QCOMPARE(rec.Boxes.size(), std::size_t(1));
  QCOMPARE(rec.Boxes.front().Text, box.toStdString());
  QCOMPARE(rec.Boxes.front().Caption, std::string("WINSOCK ERROR"));
  QCOMPARE(rec.Boxes.front().Flags, unsigned(MB_OKCANCEL));
  // Unlike a reported socket error, a refused input does not end the program.
  QCOMPARE(rec.Terminations, 0);
  QCOMPARE(s.SocketHandle(), -1);
  QTest::qWait(50);
  QVERIFY(rec.Events.empty());
}

void tst_Sockets::badPortTextRaisesConvertError_data() {
  QTest::addColumn<QString>("port");
  QTest::newRow("no such service") << "no-such-service-x";
  // Blanks are allowed in front of a number, as a row of portAndAddress shows, but not behind it.
  QTest::newRow("trailing blank") << "6112 ";
  QTest::newRow("inner blank") << "61 12";
}

void tst_Sockets::badPortTextRaisesConvertError() {
  QFETCH(QString, port);
  Recorder rec;
  Hooks hooks(rec);
  TSockets s(nullptr);
  rec.Attach(s);
  s.SetPort(port.toStdString());
  s.SetIPAddr("127.0.0.1");
  // The exception leaves SConnect itself, so the caller has to be ready for it. Nothing has been
  // opened, shown or reported by then.
  QVERIFY_THROWS_EXCEPTION(EConvertError, s.SConnect());
  QCOMPARE(s.SocketHandle(), -1);
  QVERIFY(rec.Boxes.empty());
  QVERIFY(rec.Events.empty());
}

void tst_Sockets::portAndAddress_data() {
  QTest::addColumn<QString>("port");
  QTest::addColumn<QString>("host");
  QTest::addColumn<int>("remotePort");
  QTest::addColumn<QString>("remoteHost");
  // The name is turned into its port by the service table, which gives 22.
  QTest::newRow("service name") << "ssh" << "127.0.0.1" << 22 << "127.0.0.1";
  QTest::newRow("number") << "6112" << "10.1.2.3" << 6112 << "10.1.2.3";
  QTest::newRow("number after blanks") << "  6112" << "10.1.2.3" << 6112 << "10.1.2.3";
  QTest::newRow("host name, answered later") << "6112" << "gateway.test" << 6112 << "10.9.8.7";
}

void tst_Sockets::portAndAddress() {
  QFETCH(QString, port);
  QFETCH(QString, host);
  QFETCH(int, remotePort);
  QFETCH(QString, remoteHost);
  FakeApi fake;
  // The connect is only noted, so no row reaches the network and Remote shows where it would have
  // gone.
  fake.HoldConnect = true;
  ApiSwap swap(fake);
  FakeResolver resolver;
  ResolverSwap swapResolver(resolver);
  Recorder rec;
  TSockets s(nullptr);
  rec.Attach(s);
  s.SetPort(port.toStdString());
  s.SetIPAddr(host.toStdString());
  s.SConnect();
  // Only the row with a name leaves a request; a literal address is connected to directly within
  // SConnect.
  if (!resolver.Requests.empty()) {
    // A name waits for its answer with no socket; the connect starts with the answer.
    QCOMPARE(resolver.Requests.at(1).Host, host.toStdString());
    QVERIFY(s.LookupPending() && s.Busy());
    QCOMPARE(s.SocketHandle(), -1);
    // The fake calls the component's answer function before it returns, so the socket already
    // exists on the next lines.
    QVERIFY(resolver.Answer(0, {remoteHost.toStdString()}));
    QVERIFY(!s.LookupPending());
  }
  QVERIFY(s.SocketHandle() >= 0);
  QCOMPARE(int(fake.Remote.sin_family), AF_INET);
  // The port is stored in network byte order and has to be turned round before it is compared.
  QCOMPARE(int(ntohs(fake.Remote.sin_port)), remotePort);
  QCOMPARE(QString::fromLatin1(inet_ntoa(fake.Remote.sin_addr)), remoteHost);
  s.Disconnect();
  QVERIFY(rec.Events.empty());
}

void tst_Sockets::startupFailureEndsInTheBox() {
  FakeApi fake;
  fake.StartupResult = ws::WSASYSNOTREADY;
  ApiSwap swap(fake);
  Recorder rec;
  Hooks hooks(rec);
  // The start fails inside the constructor, before anybody could set an error handler, so the box
  // and the end of the program are the only way left.
  QVERIFY_THROWS_EXCEPTION(Terminated, std::make_unique<TSockets>(nullptr));
  QCOMPARE(rec.Terminations, 1);
  QCOMPARE(rec.Boxes.size(), std::size_t(1));
  QCOMPARE(rec.Boxes.front().Text,
           std::string("Error 10091 in function Constructor (WSAStartup)\r\nNetwork sub-system is unusable"));
  QCOMPARE(rec.Boxes.front().Caption, std::string("WINSOCK ERROR"));
}

void tst_Sockets::failedClose_data() {
  QTest::addColumn<bool>("open");
  QTest::addColumn<bool>("handler");
  // Disconnect without a socket is not passed over in silence: it reports an error on socket -1.
  QTest::newRow("no socket, with handler") << false << true;
  QTest::newRow("no socket, without handler") << false << false;
  QTest::newRow("close fails, with handler") << true << true;
}

void tst_Sockets::failedClose() {
  QFETCH(bool, open);
  QFETCH(bool, handler);
  FakeApi fake;
  fake.HoldConnect = true;
  ApiSwap swap(fake);
  Recorder rec;
  Hooks hooks(rec);
  TSockets s(nullptr);
  rec.Attach(s, handler);
  if (open) {
    s.SetPort("6112");
    s.SetIPAddr("127.0.0.1");
    s.SConnect();
    QVERIFY(s.SocketHandle() >= 0);
    // Set after the connect, so that the close under test is the one that reports the failure.
    fake.CloseError = ws::WSAENOTSOCK;
  }
  // Read before Disconnect, which forgets the handle, while the report still names it.
  const int handle = s.SocketHandle();
  if (handler) {
    s.Disconnect();
    QCOMPARE(rec.Events, std::vector<std::string>{"error " + std::to_string(handle) + " 10038 Socket operation on non-socket"});
  } else {
    QVERIFY_THROWS_EXCEPTION(Terminated, s.Disconnect());
    QCOMPARE(rec.Boxes.front().Text,
             std::string("Error 10038 in function Disconnect (closesocket)\r\nSocket operation on non-socket"));
  }
  // The handle is given up even if the close reports an error, so the component does not hold on
  // to a number the system may hand out again.
  QCOMPARE(s.SocketHandle(), -1);
}

void tst_Sockets::getTextWithoutSocketMakesNoCall() {
  FakeApi fake;
  ApiSwap swap(fake);
  Recorder rec;
  TSockets s(nullptr);
  rec.Attach(s);
  QCOMPARE(s.GetText(), std::string());
  // The component answers from its own state. Asking the platform would give an error about a bad
  // socket where an empty text is enough.
  QCOMPARE(fake.RecvCalls, 0);
  QVERIFY(rec.Events.empty());
}

void tst_Sockets::sendQueueKeepsOrder() {
  FakeApi fake;
  fake.HoldConnect = true;
  fake.ControlSend = true;
  ApiSwap swap(fake);
  Recorder rec;
  TSockets s(nullptr);
  rec.Attach(s);
  s.SetPort("6112");
  s.SetIPAddr("127.0.0.1");
  // The held connect leaves a real handle whose sends all go to the fake, so the test alone
  // decides when there is room.
  s.SConnect();
  const int h = s.SocketHandle();

  fake.Room = 3;
  s.SetText("hello");  // a short count
  QCOMPARE(fake.Wire, std::string("hel"));
  // After the first text "lo" is waiting, and this one is put behind it. The queue now holds "lo
  // world".
  s.SetText(" world");  // queued behind, not sent before the rest
  QCOMPARE(fake.Wire, std::string("hel"));
  SendNotify(s, h, ws::FD_WRITE, 0);  // no room yet
  QCOMPARE(fake.Wire, std::string("hel"));
  // Room for four sends "lo w" and leaves "orld", so one notice need not empty the queue and the
  // cut may fall inside a text.
  fake.Room = 4;
  SendNotify(s, h, ws::FD_WRITE, 0);
  QCOMPARE(fake.Wire, std::string("hello w"));
  fake.Room = 100;
  SendNotify(s, h, ws::FD_WRITE, 0);
  QCOMPARE(fake.Wire, std::string("hello world"));
  // With nothing waiting the text goes out within SetText; no further notice is needed.
  s.SetText("!");  // queue empty: straight out
  QCOMPARE(fake.Wire, std::string("hello world!"));

  fake.Room = 0;
  s.SetText("abc");  // 10035: nothing taken, nothing lost
  QCOMPARE(fake.Wire, std::string("hello world!"));
  fake.Room = 100;
  SendNotify(s, h, ws::FD_WRITE, 0);
  QCOMPARE(fake.Wire, std::string("hello world!abc"));

  // OnDataNeeded is raised for each FD_WRITE; no error was reported.
  const std::string write = "write " + std::to_string(h);
  // Four notices give four events, including the one that could send nothing.
  QCOMPARE(rec.Events, (std::vector<std::string>{write, write, write, write}));
  s.Disconnect();
}

void tst_Sockets::sendQueueFailureAndDisconnectDropIt() {
  FakeApi fake;
  fake.HoldConnect = true;
  fake.ControlSend = true;
  ApiSwap swap(fake);
  Recorder rec;
  TSockets s(nullptr);
  rec.Attach(s);
  s.SetPort("6112");
  s.SetIPAddr("127.0.0.1");
  s.SConnect();
  const int h = s.SocketHandle();

  // A real failure while sending the queue is reported once and the queue is dropped.
  fake.Room = 2;
  // "ab" goes out and "cdef" waits, which is what the failure below has to throw away.
  s.SetText("abcdef");
  fake.SendError = ws::WSAECONNRESET;
  SendNotify(s, h, ws::FD_WRITE, 0);
  fake.SendError = 0;
  // There is room again, so anything still in the queue would now reach the wire.
  fake.Room = 100;
  SendNotify(s, h, ws::FD_WRITE, 0);
  QCOMPARE(fake.Wire, std::string("ab"));
  const std::string hs = std::to_string(h);
  // The queue is worked on before the owner is told of the notice, so the error comes first, and
  // the notice is still passed on after it.
  QCOMPARE(rec.Events, (std::vector<std::string>{"error " + hs + " 10054 Connection reset by peer", "write " + hs,
                                                 "write " + hs}));

  // A real failure of a new text is reported and nothing is kept.
  rec.Events.clear();
  fake.SendError = ws::WSAENOTCONN;
  // The queue is empty here, so the failure comes from the direct send inside SetText. The text
  // must not be queued for a later try.
  s.SetText("x");
  fake.SendError = 0;
  SendNotify(s, h, ws::FD_WRITE, 0);
  QCOMPARE(fake.Wire, std::string("ab"));
  QCOMPARE(rec.Events, (std::vector<std::string>{"error " + hs + " 10057 Socket is not connected", "write " + hs}));

  // Disconnect drops what waits; a new connection starts with an empty queue.
  rec.Events.clear();
  fake.Room = 0;
  s.SetText("stale");
  s.Disconnect();
  // The same component is used again, so a queue that survived Disconnect would send "stale" to
  // the new connection.
  s.SConnect();
  const int h2 = s.SocketHandle();
  fake.Room = 100;
  SendNotify(s, h2, ws::FD_WRITE, 0);
  s.SetText("fresh");
  QCOMPARE(fake.Wire, std::string("abfresh"));
  s.Disconnect();
  QCOMPARE(rec.Events, std::vector<std::string>{"write " + std::to_string(h2)});
}

void tst_Sockets::sendQueueIsBounded_data() {
  QTest::addColumn<int>("piece");
  QTest::newRow("many small texts") << 4096;
  // One byte above the bound, so a single text can break it without any queue before it.
  QTest::newRow("one text over the bound") << int(TSockets::MaxSendQueue) + 1;
}

void tst_Sockets::sendQueueIsBounded() {
  // A peer that stops reading: the platform takes nothing more, and what waits must not grow
  // without end. Reaching the bound fails the connection, reported once.
  QFETCH(int, piece);
  FakeApi fake;
  fake.HoldConnect = true;
  fake.ControlSend = true;
  ApiSwap swap(fake);
  Recorder rec;
  TSockets s(nullptr);
  rec.Attach(s);
  s.SetPort("6112");
  s.SetIPAddr("127.0.0.1");
  s.SConnect();
  const std::string hs = std::to_string(s.SocketHandle());

  // The first ten bytes go out and everything after them has to wait. With pieces of 4096, the
  // first call leaves 4086 bytes in the queue.
  fake.Room = 10;
  const std::string text(static_cast<std::size_t>(piece), 'x');
  std::size_t handed = 0;
  // The size limit ends the loop even if the error never comes, so an unbounded queue fails the
  // check below and does not fill the memory.
  while (handed <= 2 * TSockets::MaxSendQueue && rec.Events.empty()) {
    s.SetText(text);
    handed += text.size();
  }
  QCOMPARE(rec.Events, std::vector<std::string>{"error " + hs + " 10055 No buffer space available"});
  // What was handed over is at most the full queue, the ten bytes sent, and the one text that went
  // over the bound.
  QVERIFY(handed <= TSockets::MaxSendQueue + 10 + text.size());

  // Failed: nothing more is queued, sent or reported until the next connection.
  for (int i = 0; i < 3; ++i) s.SetText("more");
  // Room for everything: if the queue had been kept, it would now run onto the wire behind the ten
  // bytes.
  fake.Room = TSockets::MaxSendQueue * 2;
  SendNotify(s, s.SocketHandle(), ws::FD_WRITE, 0);
  QCOMPARE(fake.Wire, std::string(10, 'x'));
  QCOMPARE(rec.Events, (std::vector<std::string>{"error " + hs + " 10055 No buffer space available", "write " + hs}));

  s.Disconnect();
  // A new connection lifts the failed state, and its first text goes straight out again.
  s.SConnect();
  rec.Events.clear();
  s.SetText("fresh");
  QCOMPARE(fake.Wire, std::string(10, 'x') + "fresh");
  QVERIFY(rec.Events.empty());
  s.Disconnect();
}

void tst_Sockets::sendWhileConnectingKeepsTheRefusal() {
  // A line sent after the refusal arrived but before its notification: the refusal is still
  // what the connection reports, and no connect is reported.
  Recorder rec;
  TSockets s(nullptr);
  rec.Attach(s);
  s.SetIPAddr("127.0.0.1");
  s.SetPort(ClosedPortText());
  s.SConnect();
  const std::string hs = std::to_string(s.SocketHandle());
  ::usleep(50 * 1000);  // the refusal arrives; the event loop does not run
  // On Linux a send can take the waiting error off the socket. If this text went to the platform
  // now, the later look at the connect's result would find no error and report a connection that
  // does not exist.
  s.SetText("too early\r\n");
  QTRY_VERIFY_WITH_TIMEOUT(!rec.Events.empty(), 10000);
  QTest::qWait(100);  // room for a wrong OnSessionConnected
  QCOMPARE(rec.Events, std::vector<std::string>{"error " + hs + " 10061 Connection refused"});
  s.Disconnect();
}

void tst_Sockets::blockingTimeout_data() {
  QTest::addColumn<bool>("handler");
  QTest::newRow("with handler") << true;
  QTest::newRow("without handler") << false;
}

void tst_Sockets::blockingTimeout() {
  QFETCH(bool, handler);
  Peer peer;  // accepts, never writes
  Recorder rec;
  Hooks hooks(rec);
  TSockets s(nullptr);
  rec.Attach(s, handler);
  s.SetNonBlocking(false);
  // Short, so that waiting for the timeout does not hold the test up for long.
  s.SetTimeout(1);
  s.SetIPAddr("127.0.0.1");
  s.SetPort(peer.PortText());
  s.SConnect();  // returns connected; no event in blocking mode
  const int h = s.SocketHandle();
  QVERIFY(h >= 0);
  // The timer belongs to a waiting call. It must not run on after the connect, or it would cancel
  // something later.
  QVERIFY(!s.TimerActive(BLOCK_TIMER_ID));
  if (handler) {
    QCOMPARE(s.GetText(), std::string());
    const std::string hs = std::to_string(h);
    // One timeout gives two reports: first the timer says that it cancels the call, then the
    // cancelled receive ends as interrupted.
    QCOMPARE(rec.Events, (std::vector<std::string>{"error " + hs + " 10060 Blocking call timed out",
                                                   "error " + hs + " 10004 Interrupted system call"}));
    QVERIFY(rec.Boxes.empty());
  } else {
    QVERIFY_THROWS_EXCEPTION(Terminated, s.GetText());
    // Without a handler both become boxes. The first is answered with OK and lets the call be
    // cancelled; only the second, from the failed receive, leads on to the end of the program.
    QCOMPARE(rec.Boxes.size(), std::size_t(2));
    QCOMPARE(rec.Boxes[0].Text, std::string("Error 10060\r\nBlocking call timed out"));
    QCOMPARE(rec.Boxes[0].Caption, std::string("WINSOCK CALL CANCELED"));
    QCOMPARE(rec.Boxes[0].Flags, unsigned(MB_OKCANCEL));
    QCOMPARE(rec.Boxes[1].Text, std::string("Error 10004 in function GetText (Recv)\r\nInterrupted system call"));
    QCOMPARE(rec.Terminations, 1);
    QVERIFY(rec.Events.empty());
    s.OnErrorOccurred = [](TObject*, int, int, std::string) {};
  }
  QVERIFY(!s.TimerActive(BLOCK_TIMER_ID));
  s.Disconnect();
}

void tst_Sockets::blockingConnectTimeout() {
  // A listener whose accept queue is full: the kernel drops further connection requests, so a
  // connect never completes.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  QCOMPARE(::bind(listener, reinterpret_cast<sockaddr*>(&a), len), 0);
  QCOMPARE(::listen(listener, 0), 0);
  QCOMPARE(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  std::vector<int> fill;
  // The connections are made and never accepted, so they fill the queue of length 0. They stay
  // open until the test is over, to keep it full.
  for (int i = 0; i < 2; ++i) {
    fill.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    ::connect(fill.back(), reinterpret_cast<sockaddr*>(&a), len);
  }

  Recorder rec;
  TSockets s(nullptr);
  rec.Attach(s);
  s.SetNonBlocking(false);
  s.SetTimeout(1);
  s.SetIPAddr("127.0.0.1");
  s.SetPort(std::to_string(ntohs(a.sin_port)));
  bool loopTurned = false;
  // The timer can fire only if the event loop turns, and nothing turns it between here and the
  // check except SConnect.
  QTimer::singleShot(100, [&] { loopTurned = true; });
  s.SConnect();
  QVERIFY(loopTurned);  // the window's messages and timers ran while connect waited
  const std::string hs = std::to_string(s.SocketHandle());
  // The connect ends as the receive in blockingTimeout does, with the timeout followed by the
  // interrupted call.
  QCOMPARE(rec.Events, (std::vector<std::string>{"error " + hs + " 10060 Blocking call timed out",
                                                 "error " + hs + " 10004 Interrupted system call"}));
  s.Disconnect();
  for (int f : fill) ::close(f);
  ::close(listener);
}

void tst_Sockets::blockingRoundTrip() {
  Peer peer;
  Recorder rec;
  TSockets s(nullptr);
  rec.Attach(s);
  s.SetNonBlocking(false);
  s.SetIPAddr("127.0.0.1");
  s.SetPort(peer.PortText());
  s.SConnect();
  QVERIFY(s.SocketHandle() >= 0);
  s.SetText("ping");
  QTRY_VERIFY_WITH_TIMEOUT(peer.Conn() && peer.Conn()->bytesAvailable() == 4, 10000);
  QCOMPARE(peer.Conn()->readAll(), QByteArray("ping"));
  // Qt may hold these bytes back until the event loop turns, and the peer lives in this thread.
  // GetText therefore has to keep the loop turning while it waits, or the answer could never
  // arrive.
  peer.Conn()->write("pong");
  QCOMPARE(s.GetText(), std::string("pong"));  // waits for the bytes, the loop turning
  QTest::qWait(50);
  QVERIFY(rec.Events.empty());  // no notification events in blocking mode
  s.Disconnect();
  QVERIFY(rec.Events.empty());
}

void tst_Sockets::secondSConnectClosesTheFirst() {
  Peer peer;
  Recorder rec;
  TSockets s(nullptr);
  rec.Attach(s);
  s.SetIPAddr("127.0.0.1");
  s.SetPort(peer.PortText());
  s.SConnect();
  // The first attempt may already be on its way to the peer, so the component has to close it and
  // also ignore whatever is still reported about it.
  s.SConnect();  // before the first attempt was even reported
  const int h = s.SocketHandle();
  // Both attempts reach the peer: the first connection is seen to close and the second one stays.
  QTRY_VERIFY_WITH_TIMEOUT(peer.Conn(1), 10000);
  QTRY_COMPARE_WITH_TIMEOUT(peer.Conn(0)->state(), QAbstractSocket::UnconnectedState, 10000);
  QTRY_VERIFY_WITH_TIMEOUT(rec.Has("connected " + std::to_string(h)), 10000);
  QTest::qWait(100);
  // The new socket may get the number of the old one, so looking for its event is not enough; the
  // count shows that there was no second report.
  QCOMPARE(std::count_if(rec.Events.begin(), rec.Events.end(), [](auto& e) { return e.rfind("connected", 0) == 0; }), 1);
  QVERIFY(std::none_of(rec.Events.begin(), rec.Events.end(), [](auto& e) { return e.rfind("error", 0) == 0; }));
  QCOMPARE(peer.Conn(1)->state(), QAbstractSocket::ConnectedState);
  s.Disconnect();
}

void tst_Sockets::destructionClosesAnOpenSocket() {
  Peer peer;
  auto s = std::make_unique<TSockets>(nullptr);
  s->SetIPAddr("127.0.0.1");
  s->SetPort(peer.PortText());
  s->SConnect();
  QTRY_VERIFY_WITH_TIMEOUT(peer.Conn(), 10000);
  const int h = s->SocketHandle();
  s.reset();
  QTRY_COMPARE_WITH_TIMEOUT(peer.Conn()->state(), QAbstractSocket::UnconnectedState, 10000);
  // Asking for the flags of a closed descriptor fails with -1, which shows that the handle was
  // released and not merely shut down.
  QCOMPARE(::fcntl(h, F_GETFD), -1);
}

void tst_Sockets::unknownHost_data() {
  QTest::addColumn<bool>("handler");
  QTest::newRow("told through OnLookupFailed") << true;
  QTest::newRow("without that handler: the box") << false;
}

// A name that does not resolve: the answer comes later, the attempt is over, no socket.
void tst_Sockets::unknownHost() {
  QFETCH(bool, handler);
  FakeResolver resolver;
  ResolverSwap swap(resolver);
  Recorder rec;
  Hooks hooks(rec);
  TSockets s(nullptr);
  rec.Attach(s);
  std::vector<int> failures;
  // Left unset in the other row. Attach has set OnErrorOccurred in both, so the box there shows
  // that a failed lookup does not go to that handler.
  if (handler) s.OnLookupFailed = [&](TObject* Sender, int Error) {
    QCOMPARE(Sender, &s);
    failures.push_back(Error);
  };
  s.SetPort("6112");
  s.SetIPAddr("nowhere.invalid");
  s.SConnect();
  // SConnect returns without any complaint; the failure is told only when the answer comes.
  QVERIFY(rec.Boxes.empty());
  QVERIFY(resolver.Answer(ws::WSAHOST_NOT_FOUND));
  QVERIFY(!s.Busy());
  QCOMPARE(s.SocketHandle(), -1);
  if (handler) {
    QCOMPARE(failures, std::vector<int>{ws::WSAHOST_NOT_FOUND});
    QVERIFY(rec.Boxes.empty());
  } else {
    QCOMPARE(rec.Boxes.size(), std::size_t(1));
    QCOMPARE(rec.Boxes.front().Text, std::string("Cannot convert host address"));
    QCOMPARE(rec.Boxes.front().Caption, std::string("WINSOCK ERROR"));
  }
  // A name that cannot be found is the user's to correct, so the box does not end the program.
  QCOMPARE(rec.Terminations, 0);
  QVERIFY(rec.Events.empty());
}

// A lookup that hangs holds nothing up: the event loop turns, and Disconnect ends it.
void tst_Sockets::lookupThatNeverAnswers() {
  FakeResolver resolver;
  ResolverSwap swap(resolver);
  Recorder rec;
  Hooks hooks(rec);
  TSockets s(nullptr);
  rec.Attach(s);
  s.SetPort("6112");
  s.SetIPAddr("slow.invalid");
  s.SConnect();
  QVERIFY(s.LookupPending());
  int ticks = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
  // The ticks prove that the loop is free: a lookup that blocked the thread would keep the count
  // at 0.
  tick.start(1);
  QTRY_VERIFY_WITH_TIMEOUT(ticks >= 5, 10000);
  QVERIFY(s.LookupPending());
  s.Disconnect();
  QVERIFY(!s.Busy() && !s.LookupPending());
  // The request is left to finish (the system's cannot be stopped), wanted by nobody.
  QCOMPARE(resolver.Pending(), 1);
  // Answer gives true because the request was not cancelled, so the component really receives the
  // late address and has to drop it.
  QVERIFY(resolver.Answer(0, {"127.0.0.1"}));  // a late answer goes nowhere
  QCOMPARE(s.SocketHandle(), -1);
  QVERIFY(!s.Busy());
  // A new attempt starts a new lookup; the attempt after it joins the one that still runs.
  s.SConnect();
  s.SConnect();
  QCOMPARE(resolver.Pending(), 1);
  // Two in all: the one answered late and the one both new attempts share.
  QCOMPARE(resolver.Requests.size(), std::size_t(2));
  QVERIFY(rec.Events.empty() && rec.Boxes.empty());
}

void tst_Sockets::addressesTriedInTurn_data() {
  QTest::addColumn<QStringList>("addresses");
  QTest::addColumn<bool>("connects");
  // 127.0.0.2 refuses: the peer listens on 127.0.0.1 only.
  QTest::newRow("the second answers") << QStringList{"127.0.0.2", "127.0.0.1"} << true;
  QTest::newRow("the first answers") << QStringList{"127.0.0.1", "127.0.0.2"} << true;
  // Both addresses refuse, and the owner hears of it once, after the second.
  QTest::newRow("none answers: one error") << QStringList{"127.0.0.2", "127.0.0.3"} << false;
}

void tst_Sockets::addressesTriedInTurn() {
  QFETCH(QStringList, addresses);
  QFETCH(bool, connects);
  Peer peer;
  FakeResolver resolver;
  ResolverSwap swap(resolver);
  Recorder rec;
  TSockets s(nullptr);
  rec.Attach(s);
  s.SetPort(peer.PortText());
  s.SetIPAddr("gateway.test");
  s.SConnect();
  std::vector<std::string> literals;
  for (const QString& a : addresses) literals.push_back(a.toStdString());
  QVERIFY(resolver.Answer(0, literals));
  QTRY_VERIFY_WITH_TIMEOUT(!rec.Events.empty(), 10000);
  // Leaves time for a late second report, which the comparisons below would catch.
  QTest::qWait(50);
  const int handle = s.SocketHandle();
  if (connects) {
    // The connect has to be the first event: a refusal by an earlier address stays unmentioned
    // when a later one answers.
    QCOMPARE(rec.Events.front(), "connected " + std::to_string(handle));
    QTRY_VERIFY_WITH_TIMEOUT(peer.Conn(), 10000);
  } else {
    QCOMPARE(rec.Events, std::vector<std::string>{"error " + std::to_string(handle) + " 10061 Connection refused"});
  }
  // The first event has been compared above, and the wait before has made sure that it exists, so
  // the search may begin behind it.
  QVERIFY(std::none_of(rec.Events.begin() + 1, rec.Events.end(), [](auto& e) { return e.rfind("error", 0) == 0; }));
  s.Disconnect();
}

// The system's resolver, on its own thread: "localhost" may give ::1 first, where nothing
// listens; the next address is tried.
void tst_Sockets::systemResolverFindsLocalhost() {
  Peer peer;
  Recorder rec;
  TSockets s(nullptr);
  rec.Attach(s);
  s.SetPort(peer.PortText());
  s.SetIPAddr("localhost");
  s.SConnect();
  // The wait is longer than elsewhere because a real name service is asked here.
  QTRY_VERIFY_WITH_TIMEOUT(!rec.Events.empty(), 20000);
  QCOMPARE(rec.Events.front(), "connected " + std::to_string(s.SocketHandle()));
  QTRY_VERIFY_WITH_TIMEOUT(peer.Conn(), 10000);
  s.Disconnect();
}

void tst_Sockets::ipv6_data() {
  QTest::addColumn<QString>("host");
  QTest::addColumn<bool>("viaLookup");
  QTest::newRow("literal") << "::1" << false;
  // The brackets are taken off before the address is read; a name lookup would be asked for
  // otherwise.
  QTest::newRow("literal in brackets") << "[::1]" << false;
  QTest::newRow("a name with only an IPv6 address") << "six.test" << true;
}

void tst_Sockets::ipv6() {
  QFETCH(QString, host);
  QFETCH(bool, viaLookup);
  QTcpServer server;
  // Some machines have no IPv6 loopback, which says nothing about the component.
  if (!server.listen(QHostAddress::LocalHostIPv6, 0)) QSKIP("no IPv6 loopback here");
  FakeResolver resolver;
  ResolverSwap swap(resolver);
  Recorder rec;
  TSockets s(nullptr);
  rec.Attach(s);
  s.SetPort(std::to_string(server.serverPort()));
  s.SetIPAddr(host.toStdString());
  s.SConnect();
  // Literals need no resolver, so the connect is already under way; the name waits for the answer
  // given on the next line.
  QCOMPARE(s.LookupPending(), viaLookup);
  if (viaLookup) QVERIFY(resolver.Answer(0, {"::1"}));
  QTRY_VERIFY_WITH_TIMEOUT(!rec.Events.empty(), 10000);
  QCOMPARE(rec.Events.front(), "connected " + std::to_string(s.SocketHandle()));
  QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), 10000);
  s.Disconnect();
}

// One failing step is one report: nothing runs on with no socket.
void tst_Sockets::sconnectStopsAtTheFirstFailure() {
  FakeApi fake;
  fake.SocketError = ws::WSAEMFILE;
  ApiSwap swap(fake);
  Recorder rec;
  TSockets s(nullptr);
  rec.Attach(s);
  s.SetPort("6112");
  s.SetIPAddr("127.0.0.1");
  s.SConnect();
  QTest::qWait(50);
  // The report carries -1 because no socket was made. Going on to connect with that handle would
  // have added a second error.
  QCOMPARE(rec.Events, std::vector<std::string>{"error -1 10024 Too many open files"});
  QVERIFY(!s.Busy());
}

// A close asked for lets what the platform took go out, and ends with an orderly close.
void tst_Sockets::closeLetsTakenBytesOut() {
  Peer peer;
  Recorder rec;
  TSockets s(nullptr);
  rec.Attach(s);
  s.SetPort(peer.PortText());
  s.SetIPAddr("127.0.0.1");
  s.SConnect();
  QTRY_VERIFY_WITH_TIMEOUT(rec.Has("connected " + std::to_string(s.SocketHandle())), 10000);
  QTRY_VERIFY_WITH_TIMEOUT(peer.Conn(), 10000);
  QTcpSocket* conn = peer.Conn();
  // The peer sends too, unread by us: a close must not turn that into a reset.
  conn->write(QByteArray(1000, 'u'));
  conn->flush();
  QTest::qWait(50);
  const QByteArray bytes(200000, 'x');
  s.SetText(bytes.toStdString());
  // Called directly after SetText, with no turn of the event loop between them, so the bytes have
  // had no time to be seen by the peer.
  s.Close();
  QCOMPARE(s.SocketHandle(), -1);
  QByteArray got;
  // Each look also reads what has come, so the condition itself makes room for more. It ends with
  // the full amount or with the connection, whichever is first.
  QTRY_VERIFY_WITH_TIMEOUT((got += conn->readAll()).size() == bytes.size() ||
                               conn->state() == QAbstractSocket::UnconnectedState,
                           10000);
  // Bytes can arrive together with the close, so the rest is read once more before the count.
  got += conn->readAll();
  QCOMPARE(got.size(), bytes.size());
  QVERIFY(std::none_of(rec.Events.begin(), rec.Events.end(), [](auto& e) { return e.rfind("error", 0) == 0; }));
}

void tst_Sockets::silentAddressGivesWayAfterItsShare_data() {
  QTest::addColumn<int>("lookupMs");   // driven time the lookup took
  QTest::addColumn<int>("limit");      // the owner's limit on the attempt (0: none)
  QTest::addColumn<int>("addresses");  // silent ones on 127.0.0.1, then the peer on 127.0.0.2
  QTest::addColumn<int>("shares");     // addresses given up after their share
  QTest::newRow("the second after the first's share") << 0 << 30000 << 2 << 1;
  QTest::newRow("the third after two shares") << 0 << 30000 << 3 << 2;
  QTest::newRow("no limit of the owner's") << 0 << 0 << 2 << 1;
  QTest::newRow("a slow lookup leaves room for a share") << 15000 << 30000 << 2 << 1;
  // 30000 - 20000 leaves 10000, which is less than the first address may use, so it keeps its turn
  // until the owner's limit and the second is not tried.
  QTest::newRow("a slower one leaves none: the limit ends it") << 20000 << 30000 << 2 << 0;
  // 30000 - 11000 leaves 19000: enough for the first address's share, but after it too little for
  // another, so the second address is the last one tried.
  QTest::newRow("room for one share of two") << 11000 << 30000 << 3 << 1;
}

// An address that never answers holds the next one up for its share of the attempt only, and
// never past the attempt's limit; the last one has no share of its own.
void tst_Sockets::silentAddressGivesWayAfterItsShare() {
  QFETCH(int, lookupMs);
  QFETCH(int, limit);
  QFETCH(int, addresses);
  QFETCH(int, shares);
  Unanswering hole;
  QVERIFY(hole.Port != 0);
  // The peer has the port of the silent listener but another loopback address. One port text
  // therefore serves both, and the address alone decides whether an answer comes.
  Peer peer(QHostAddress(QStringLiteral("127.0.0.2")), hole.Port);
  FakeApi api;  // the real calls, counted
  ApiSwap swapApi(api);
  FakeResolver resolver;
  ResolverSwap swap(resolver);
  Recorder rec;
  TSockets s(nullptr);
  rec.Attach(s);
  SocketClock clock;
  clock.Attach(s);
  s.SetConnectLimit(limit);
  s.SetPort(std::to_string(hole.Port));
  s.SetIPAddr("gateway.test");
  s.SConnect();
  // Only the clock moves, with no timer message. The time spent on the lookup counts towards the
  // limit of the attempt.
  clock.Ms += lookupMs;
  // The silent address is repeated; the component has to give each copy its own turn.
  std::vector<std::string> literals(static_cast<std::size_t>(addresses - 1), "127.0.0.1");
  literals.push_back("127.0.0.2");
  QVERIFY(resolver.Answer(0, literals));
  QCOMPARE(api.SocketCalls, 1);
  for (int k = 0; k < addresses - 1; ++k) {
    // One millisecond short of the share nothing may change yet, which fixes the moment of the
    // change exactly.
    clock.Advance(s, TSockets::AddressShareMs - 1);
    QCOMPARE(api.SocketCalls, k + 1);  // not before its share is up
    clock.Advance(s, 1);
    // With three addresses and one share the sockets count 1, then 2 after the first round, and
    // still 2 after the second, because no room for a further share is left.
    QCOMPARE(api.SocketCalls, k + 1 + (k < shares ? 1 : 0));
  }
  if (shares == addresses - 1) {
    QTRY_VERIFY_WITH_TIMEOUT(rec.Has("connected " + std::to_string(s.SocketHandle())), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(peer.Conn(), 10000);
    QCOMPARE(peer.Conn()->localAddress(), QHostAddress(QStringLiteral("127.0.0.2")));
  } else {
    QTest::qWait(100);
    QVERIFY(rec.Events.empty());
    // No timer is running once the last possible address has its turn, so the attempt stays busy
    // until the owner stops it.
    QVERIFY(!s.TimerActive(TSockets::AddressTimerId));
    QVERIFY(s.Busy());  // the owner's limit ends it
  }
  QVERIFY(!HasError(rec.Events));
  // A timer left over after a successful connect could later take the working connection away.
  QVERIFY(!s.TimerActive(TSockets::AddressTimerId));
  s.Disconnect();
}

void tst_Sockets::socketFailingForOneFamily_data() {
  QTest::addColumn<QStringList>("addresses");
  QTest::addColumn<int>("family");  // socket() fails for it (AF_UNSPEC: for every family)
  QTest::addColumn<int>("error");
  QTest::addColumn<QString>("reported");  // empty: connected to the peer on 127.0.0.1
  QTest::addColumn<int>("socketCalls");
  QTest::newRow("IPv6 switched off: IPv4 next") << QStringList{"::1", "127.0.0.1"} << AF_INET6 << 10047 << "" << 2;
  // The first address connects, so the family that is missing is never asked for and there is a
  // single call.
  QTest::newRow("IPv6 switched off, IPv4 first") << QStringList{"127.0.0.1", "::1"} << AF_INET6 << 10047 << "" << 1;
  QTest::newRow("protocol family not supported") << QStringList{"::1", "127.0.0.1"} << AF_INET6 << 10046 << "" << 2;
  // Both addresses are tried and both fail, which gives two calls but one report.
  QTest::newRow("every address's family missing")
      << QStringList{"::1", "::1"} << AF_INET6 << 10047 << "error -1 10047 Address family not supported by protocol family"
      << 2;
  // The machine's own fault meets every address alike: reported at once, once.
  QTest::newRow("no descriptors left") << QStringList{"::1", "127.0.0.1"} << AF_UNSPEC << 10024
                                       << "error -1 10024 Too many open files" << 1;
}

void tst_Sockets::socketFailingForOneFamily() {
  QFETCH(QStringList, addresses);
  QFETCH(int, family);
  QFETCH(int, error);
  QFETCH(QString, reported);
  QFETCH(int, socketCalls);
  Peer peer;
  FakeApi fake;
  fake.SocketError = error;
  fake.SocketFamily = family;
  ApiSwap swapApi(fake);
  FakeResolver resolver;
  ResolverSwap swap(resolver);
  Recorder rec;
  TSockets s(nullptr);
  rec.Attach(s);
  s.SetPort(peer.PortText());
  s.SetIPAddr("gateway.test");
  s.SConnect();
  std::vector<std::string> literals;
  for (const QString& a : addresses) literals.push_back(a.toStdString());
  QVERIFY(resolver.Answer(0, literals));
  if (reported.isEmpty()) {
    QTRY_VERIFY_WITH_TIMEOUT(!rec.Events.empty(), 10000);
    // The missing family is not mentioned, as the first event is already the connect.
    QCOMPARE(rec.Events.front(), "connected " + std::to_string(s.SocketHandle()));
    QTRY_VERIFY_WITH_TIMEOUT(peer.Conn(), 10000);
  } else {
    QTest::qWait(50);
    QCOMPARE(rec.Events, std::vector<std::string>{reported.toStdString()});
    QVERIFY(!s.Busy());
  }
  // The number includes failed calls, so it shows how many addresses were really tried.
  QCOMPARE(fake.SocketCalls, socketCalls);
  s.Disconnect();
}

void tst_Sockets::failureReportedWhenAllFail_data() {
  // What each address does: refused, unreachable (host), netunreachable, timedout (the
  // platform gave up), silent (its share runs out; never the last), nofamily (socket() fails).
  QTest::addColumn<QStringList>("outcomes");
  QTest::addColumn<int>("reported");
  // A refusal ranks highest, since a machine has answered. Next come the errors for a host or
  // network out of reach, then timeouts, and last a missing address family. The rows below go
  // through these ranks in both orders.
  QTest::newRow("refused after a silent one") << QStringList{"silent", "refused"} << 10061;
  QTest::newRow("refused before unreachable") << QStringList{"unreachable", "refused"} << 10061;
  QTest::newRow("refused, then unreachable") << QStringList{"refused", "unreachable"} << 10061;
  QTest::newRow("unreachable before a silent one") << QStringList{"silent", "unreachable"} << 10065;
  QTest::newRow("unreachable before a timeout") << QStringList{"timedout", "unreachable"} << 10065;
  // Both mean out of reach and rank alike, so the earlier one, 10051, is kept.
  QTest::newRow("the first of equals") << QStringList{"netunreachable", "unreachable"} << 10051;
  // An address that used up its share has no error from the platform. It counts as a timeout,
  // 10060.
  QTest::newRow("a silence before a missing family") << QStringList{"silent", "nofamily"} << 10060;
  QTest::newRow("a missing family says least") << QStringList{"nofamily", "timedout"} << 10060;
  QTest::newRow("only missing families") << QStringList{"nofamily", "nofamily"} << 10047;
  // Traced: 10047 is noted first, the silence replaces it with 10060, the unreachable host
  // replaces that with 10065, and the timeout at the end ranks lower and changes nothing.
  QTest::newRow("four addresses") << QStringList{"nofamily", "silent", "unreachable", "timedout"} << 10065;
  QTest::newRow("one address") << QStringList{"timedout"} << 10060;
}

// One report when every address has failed: the most telling failure, whatever the order.
void tst_Sockets::failureReportedWhenAllFail() {
  QFETCH(QStringList, outcomes);
  QFETCH(int, reported);
  FakeApi fake;
  fake.HoldConnect = true;  // nothing reaches the network; the test says how each connect ends
  // Every IPv6 socket fails with this error, so an outcome of "nofamily" is made simply by
  // answering with ::1.
  fake.SocketError = ws::WSAEAFNOSUPPORT;
  fake.SocketFamily = AF_INET6;
  ApiSwap swapApi(fake);
  FakeResolver resolver;
  ResolverSwap swap(resolver);
  Recorder rec;
  TSockets s(nullptr);
  rec.Attach(s);
  SocketClock clock;
  clock.Attach(s);
  s.SetPort("6112");
  s.SetIPAddr("gateway.test");
  s.SConnect();
  std::vector<std::string> literals;
  for (int i = 0; i < outcomes.size(); ++i)
    literals.push_back(outcomes[i] == "nofamily" ? "::1" : "127.0.0." + std::to_string(i + 1));
  QVERIFY(resolver.Answer(0, literals));
  const std::map<QString, int> codes = {
      {"refused", ws::WSAECONNREFUSED}, {"unreachable", ws::WSAEHOSTUNREACH},
      {"netunreachable", ws::WSAENETUNREACH}, {"timedout", ws::WSAETIMEDOUT}};
  for (const QString& o : outcomes) {
    if (o == "nofamily") continue;  // its socket() already failed when its turn came
    // Up to the last address nothing may be reported; the component still has somewhere to go.
    QVERIFY(rec.Events.empty());
    if (o == "silent")
      clock.Advance(s, TSockets::AddressShareMs);
    else
      SendNotify(s, s.SocketHandle(), ws::FD_CONNECT, codes.at(o));
  }
  // The handle is read after the last failure. It is -1 if the last address never got a socket.
  const std::string expected = "error " + std::to_string(s.SocketHandle()) + " " + std::to_string(reported) + " " +
                               TSockets::ErrorText(reported);
  QCOMPARE(rec.Events, std::vector<std::string>{expected});
  s.Disconnect();
}

void tst_Sockets::failureChosen_data() {
  QTest::addColumn<QList<int>>("errors");
  QTest::addColumn<int>("chosen");  // the index of the failure reported, -1: none
  QTest::newRow("none") << QList<int>{} << -1;
  QTest::newRow("one") << QList<int>{10060} << 0;
  QTest::newRow("the first of equals") << QList<int>{10061, 10061} << 0;
  QTest::newRow("a later refusal") << QList<int>{10065, 10060, 10061} << 2;
  // The four codes share one rank, so the first stays, although a more specific one follows.
  QTest::newRow("down counts as out of reach") << QList<int>{10050, 10065, 10064, 10051} << 0;
  QTest::newRow("out of reach before a timeout") << QList<int>{10060, 10064} << 1;
  // Errors without a rank of their own come below a timeout, so the last entry wins over the two
  // before it.
  QTest::newRow("anything else says least") << QList<int>{10047, 10013, 10060} << 2;
  QTest::newRow("among the rest the first") << QList<int>{10013, 10047} << 0;
}

void tst_Sockets::failureChosen() {
  QFETCH(QList<int>, errors);
  QFETCH(int, chosen);
  TConnectFailures f;
  // The step carries the index of its error, so the checks below show that the error and the step
  // kept come from the same call of Note.
  for (int i = 0; i < errors.size(); ++i) f.Note(errors[i], "step " + std::to_string(i));
  QCOMPARE(f.Any(), chosen >= 0);
  // With nothing noted the error is 0 and the step is empty.
  QCOMPARE(f.Error(), chosen >= 0 ? errors[chosen] : 0);
  QCOMPARE(f.Step(), chosen >= 0 ? "step " + std::to_string(chosen) : std::string());
  f.Clear();
  QVERIFY(!f.Any());
}

// A name service that hangs: attempt after attempt joins the one request that runs, and a
// name asked for meanwhile waits for it, so one owner never has two requests (threads) out.
void tst_Sockets::hangingLookupIsJoinedNotRepeated() {
  Peer peer;
  FakeResolver resolver;
  ResolverSwap swap(resolver);
  Recorder rec;
  TSockets s(nullptr);
  rec.Attach(s);
  s.SetPort(peer.PortText());
  s.SetIPAddr("gateway.test");
  // Five attempts are started and given up while the name service is silent. None of the rounds
  // may add a request.
  for (int i = 0; i < 5; ++i) {
    s.SConnect();
    QVERIFY(s.LookupPending());
    s.Disconnect();
  }
  s.SConnect();
  QCOMPARE(resolver.Requests.size(), std::size_t(1));
  QVERIFY(resolver.Answer(0, {"127.0.0.1"}));  // the joined request's answer is this attempt's
  // The answer belongs to a request started by an earlier attempt that was given up, and it still
  // opens the connection for the present one.
  QTRY_VERIFY_WITH_TIMEOUT(rec.Has("connected " + std::to_string(s.SocketHandle())), 10000);
  s.Disconnect();
  rec.Events.clear();

  s.SetIPAddr("slow.test");
  s.SConnect();
  s.Disconnect();
  s.SetIPAddr("other.test");
  s.SConnect();
  // Neither attempt for the new name starts a lookup while the one for slow.test is out, so the
  // number of requests stays at two.
  s.SConnect();
  QCOMPARE(resolver.Requests.size(), std::size_t(2));
  QVERIFY(s.LookupPending());
  // The hanging one answers at last: not the name wanted, so it opens nothing, and the wanted
  // name is asked for now.
  QVERIFY(resolver.Answer(0, {"127.0.0.2"}));
  QCOMPARE(s.SocketHandle(), -1);
  // The third request goes out while the old answer is being handled, without another call of
  // SConnect.
  QCOMPARE(resolver.Requests.size(), std::size_t(3));
  QCOMPARE(resolver.Requests.at(3).Host, std::string("other.test"));
  QCOMPARE(resolver.Pending(), 1);
  QVERIFY(resolver.Answer(0, {"127.0.0.1"}));
  QTRY_VERIFY_WITH_TIMEOUT(rec.Has("connected " + std::to_string(s.SocketHandle())), 10000);
  QVERIFY(!HasError(rec.Events));
  s.Disconnect();
}

// The service and protocol records come from the name service, which may block: asked once
// per port text, not at every attempt or address.
void tst_Sockets::portAndProtocolAskedOnce() {
  FakeApi fake;
  fake.HoldConnect = true;
  ApiSwap swapApi(fake);
  FakeResolver resolver;
  ResolverSwap swap(resolver);
  Recorder rec;
  TSockets s(nullptr);
  rec.Attach(s);
  s.SetPort("6112");
  s.SetIPAddr("gateway.test");
  for (int i = 0; i < 3; ++i) {
    // Every attempt begins with an answered lookup and goes through both addresses, so three
    // rounds make six sockets.
    s.SConnect();
    QVERIFY(resolver.Answer(0, {"127.0.0.1", "127.0.0.2"}));
    SendNotify(s, s.SocketHandle(), ws::FD_CONNECT, ws::WSAECONNREFUSED);  // on to the second
    QCOMPARE(QString::fromLatin1(inet_ntoa(fake.Remote.sin_addr)), QStringLiteral("127.0.0.2"));
    QCOMPARE(int(ntohs(fake.Remote.sin_port)), 6112);
    s.Disconnect();
  }
  QCOMPARE(fake.SocketCalls, 6);
  // A number is also looked up as a service name once. The result is then kept for the later
  // addresses and attempts.
  QCOMPARE(fake.ServiceLookups, 1);
  QCOMPARE(fake.ProtocolLookups, 1);
  s.SetPort("ssh");
  s.SetIPAddr("127.0.0.1");
  s.SConnect();
  QCOMPARE(int(ntohs(fake.Remote.sin_port)), 22);
  // Going back to the earlier text gives no third service lookup below: the count stays at 2, one
  // for each text, so the first answer was still remembered.
  s.SetPort("6112");
  s.SConnect();
  QCOMPARE(int(ntohs(fake.Remote.sin_port)), 6112);
  QCOMPARE(fake.ServiceLookups, 2);
  // The protocol does not depend on the port, so the change of port causes no new question.
  QCOMPARE(fake.ProtocolLookups, 1);
  s.Disconnect();
  QVERIFY(rec.Events.empty());
}

// These tests send the component its messages directly or let the event loop bring them, so an
// application without a display is enough.
QTEST_GUILESS_MAIN(tst_Sockets)
#include "tst_sockets.moc"
