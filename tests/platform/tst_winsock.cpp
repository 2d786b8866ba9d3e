// The WinSock-style calls over POSIX, against real loopback sockets: the notification
// contract, the error codes and the blocking calls.

#include "Component.h"
#include "WinSock.h"

#include <QTimer>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace ws = WinSock;

namespace {

// Puts the socket layer on one end of a loopback connection and plain POSIX calls on the other,
// then compares the window messages, return values and error codes that come out. WSAAsyncSelect
// ties a socket to a Window and NotifyMsg; the window stores each such message as a text, and the
// tests check the texts, their order and their number. Messages arrive while the event loop runs,
// so tests wait with the QTRY macros, and a fixed qWait afterwards gives a wrong extra message
// time to show. The tests share the startup count that initTestCase raises, so a test that changes
// it has to put it back.
constexpr unsigned NotifyMsg = 1024;

// A message window that keeps the socket notifications it gets, as "FD_READ 0" texts.
class Window : public TWinControl {
 public:
  // In order of arrival. The error code is part of the text, so a refused connect reads
  // "FD_CONNECT 10061".
  std::vector<std::string> Got;
  // Runs inside the message handler and may be left empty. Tests use it to read from, switch off
  // or close the socket in the middle of a notification.
  std::function<void(long Event)> OnNotify;
  ws::SOCKET LastSocket = ws::INVALID_SOCKET;

  // Matches the whole text, error code included: "FD_CLOSE 10054" is not counted as "FD_CLOSE 0".
  int Count(const std::string& e) const { return static_cast<int>(std::count(Got.begin(), Got.end(), e)); }

 protected:
  // WParam carries the socket; LParam packs the event and its error code, taken apart by the two
  // WSAGETSELECT calls.
  void WndProc(TMessage& m) override {
    if (m.Msg != NotifyMsg) return TWinControl::WndProc(m);
    const long event = ws::WSAGETSELECTEVENT(static_cast<long>(m.LParam));
    // The lookup below uses at(), which throws for an event missing here, so an unknown value or
    // several bits in one message cannot pass as a normal notification.
    static const std::map<long, std::string> names = {{ws::FD_READ, "FD_READ"},       {ws::FD_WRITE, "FD_WRITE"},
                                                      {ws::FD_CONNECT, "FD_CONNECT"}, {ws::FD_CLOSE, "FD_CLOSE"},
                                                      {ws::FD_ACCEPT, "FD_ACCEPT"}};
    LastSocket = static_cast<ws::SOCKET>(m.WParam);
    Got.push_back(names.at(event) + " " + std::to_string(ws::WSAGETSELECTERROR(static_cast<long>(m.LParam))));
    // Called after the text is stored, so Count already includes this event and the order in Got
    // holds whatever the callback does.
    if (OnNotify) OnNotify(event);
  }
};

// A plain POSIX listening socket on 127.0.0.1 and the one connection it accepts; nothing is read
// or written unless the test says so.
struct RawPeer {
  int Listener = -1;
  // -1 means no connection. Code that closes it by hand must set it back to -1, or the destructor
  // would close that number again, by then perhaps another socket's.
  int Conn = -1;
  // In host byte order; Address() turns it back to network order.
  quint16 Port = 0;

  // Binds to port 0, so the kernel picks a free port, and getsockname then reads back which one.
  // Any failure ends the program through qFatal, as no test could go on without the listener.
  explicit RawPeer(int Backlog = 8) {
    Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(Listener, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(Listener, Backlog) != 0 ||
        ::getsockname(Listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      qFatal("cannot listen on loopback");
    Port = ntohs(a.sin_port);
  }
  ~RawPeer() {
    if (Conn >= 0) ::close(Conn);
    ::close(Listener);
  }
  sockaddr_in Address() const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(Port);
    return a;
  }
  // Waits until a connection is there, so it comes after Connect. The kernel completes the
  // handshake from the backlog without an accept, which is why one thread can play both ends.
  void Accept() { Conn = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC); }
  // Demands that the whole text is taken in one write. QCOMPARE returns only from this helper:
  // after a failure the test is marked failed, but its remaining lines still run.
  void Write(const std::string& s) { QCOMPARE(::write(Conn, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  // Reads what is there without waiting; returns the count.
  std::size_t Drain() {
    char buf[65536];
    std::size_t total = 0;
    // Ends on 0 or -1 alike, so nothing waiting, end of stream and an error all look the same to
    // the caller.
    for (ssize_t n; (n = ::recv(Conn, buf, sizeof buf, MSG_DONTWAIT)) > 0;) total += static_cast<std::size_t>(n);
    return total;
  }
  void Reset() {
    // Linger on with a time of 0 makes close() send a reset instead of the normal end of stream.
    const ::linger l{1, 0};
    ::setsockopt(Conn, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(Conn);
    Conn = -1;
  }
};

// Passes the layer's result on unchanged: SOCKET_ERROR with WSAEWOULDBLOCK once WSAAsyncSelect was
// called on the socket, 0 after a completed blocking connect.
int Connect(ws::SOCKET s, const sockaddr_in& a) {
  return ws::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

// FD_ACCEPT is left out because the listening side here is always a plain POSIX socket.
constexpr long AllEvents = ws::FD_READ | ws::FD_WRITE | ws::FD_CONNECT | ws::FD_CLOSE;

}  // namespace

// Qt Test runs the slots in the order declared, and runs a test once for each row of the _data
// slot of the same name.
class tst_WinSock : public QObject {
  Q_OBJECT
 private slots:
  // Qt Test calls this before the first test and cleanupTestCase after the last, so the startup
  // count is 1 whenever a test begins.
  void initTestCase() {
    ws::WSADATA d;
    QCOMPARE(ws::WSAStartup(0x0101, &d), 0);
    QCOMPARE(d.wVersion, ws::u_short(0x0101));
  }
  // Also fails if a test left the count at 0, since a cleanup without a startup returns
  // SOCKET_ERROR.
  void cleanupTestCase() { QCOMPARE(ws::WSACleanup(), 0); }

  void startupAndCleanupAreCounted();
  void errnoMapping_data();
  void errnoMapping();
  void callsOnANonSocketFailWith10038();
  void connectPostsConnectOnceThenWrite();
  void refusedConnectPostsConnectWith10061Only();
  void sendBeforeTheConnectNotificationKeepsTheRefusal();
  void readIsNotPostedAgainUntilRecv();
  void closeComesAfterTheData();
  void resetGives10054();
  void readInPiecesThenTheEnd_data();
  void readInPiecesThenTheEnd();
  void bufferedBytesOutliveSwitchingOff();
  void floodLeavesTheLoopTurning();
  void writeIsPostedWhenAFullBufferDrains();
  void switchedOffOrClosedSocketGetsNothingMore_data();
  void switchedOffOrClosedSocketGetsNothingMore();
  void queuedNotificationsKeepOrderAndDieWithTheSocket();
  void closingInsideAReadNotification();
  void closingFreesTheDescriptor();
  void blockingCallKeepsTheLoopTurningAndCanBeCancelled();
  void blockingRoundTrip();
};

// The count goes from 1 to 2 with the accepted startup, down to 1 and 0 with two cleanups, and the
// third cleanup fails. The refused version must not raise it, or that third cleanup would succeed.
void tst_WinSock::startupAndCleanupAreCounted() {
  ws::WSADATA d;
  QCOMPARE(ws::WSAStartup(0x0001, &d), ws::WSAVERNOTSUPPORTED);  // 1.0 is not offered
  QCOMPARE(ws::WSAStartup(0x0101, &d), 0);
  QCOMPARE(ws::WSACleanup(), 0);
  QCOMPARE(ws::WSACleanup(), 0);  // the one from initTestCase
  QCOMPARE(ws::WSACleanup(), ws::SOCKET_ERROR);
  QCOMPARE(ws::WSAGetLastError(), ws::WSANOTINITIALISED);
  // Puts back the startup that the later tests and cleanupTestCase rely on.
  QCOMPARE(ws::WSAStartup(0x0101, &d), 0);
}

// The expected codes are plain numbers, not the header's constants, so a wrong constant cannot
// hide a wrong mapping.
void tst_WinSock::errnoMapping_data() {
  QTest::addColumn<int>("err");
  QTest::addColumn<int>("code");
  QTest::newRow("EBADF") << EBADF << 10038;
  QTest::newRow("ENOTSOCK") << ENOTSOCK << 10038;
  QTest::newRow("EWOULDBLOCK") << EWOULDBLOCK << 10035;
  QTest::newRow("EAGAIN") << EAGAIN << 10035;
  // POSIX also gives EINPROGRESS for a non-blocking connect under way, yet the connect tests
  // expect WSAEWOULDBLOCK (10035), so connect needs its own answer and cannot take this mapping as
  // it is.
  QTest::newRow("EINPROGRESS") << EINPROGRESS << 10036;
  QTest::newRow("EINTR") << EINTR << 10004;
  QTest::newRow("ECONNRESET") << ECONNRESET << 10054;
  QTest::newRow("ECONNREFUSED") << ECONNREFUSED << 10061;
  QTest::newRow("ECONNABORTED") << ECONNABORTED << 10053;
  // Shares 10053 with ECONNABORTED, so the mapping cannot be reversed.
  QTest::newRow("EPIPE") << EPIPE << 10053;
  QTest::newRow("ENOTCONN") << ENOTCONN << 10057;
  QTest::newRow("ETIMEDOUT") << ETIMEDOUT << 10060;
  QTest::newRow("EHOSTUNREACH") << EHOSTUNREACH << 10065;
  QTest::newRow("EADDRINUSE") << EADDRINUSE << 10048;
  QTest::newRow("EMFILE") << EMFILE << 10024;
}

void tst_WinSock::errnoMapping() {
  QFETCH(int, err);
  QFETCH(int, code);
  QCOMPARE(ws::ErrnoToWinSock(err), code);
}

void tst_WinSock::callsOnANonSocketFailWith10038() {
  int pipeFds[2];
  // A pipe gives descriptors that are valid and open but are not sockets, which is a different
  // case from -1.
  QCOMPARE(::pipe(pipeFds), 0);
  char c = 0;
  QCOMPARE(ws::closesocket(-1), ws::SOCKET_ERROR);
  QCOMPARE(ws::WSAGetLastError(), ws::WSAENOTSOCK);
  QCOMPARE(ws::send(-1, "x", 1, 0), ws::SOCKET_ERROR);
  QCOMPARE(ws::WSAGetLastError(), ws::WSAENOTSOCK);
  // A descriptor that is not a socket is left alone, not closed.
  QCOMPARE(ws::closesocket(pipeFds[0]), ws::SOCKET_ERROR);
  QCOMPARE(ws::WSAGetLastError(), ws::WSAENOTSOCK);
  // F_GETFD succeeds only on an open descriptor, so this shows that the failed closesocket did not
  // close the pipe.
  QVERIFY(::fcntl(pipeFds[0], F_GETFD) >= 0);
  QCOMPARE(ws::recv(pipeFds[0], &c, 1, 0), ws::SOCKET_ERROR);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);

  // An unconnected socket cannot send.
  const ws::SOCKET s = ws::socket(AF_INET, SOCK_STREAM, 0);
  QVERIFY(s >= 0);
  QCOMPARE(ws::send(s, "x", 1, 0), ws::SOCKET_ERROR);
  QCOMPARE(ws::WSAGetLastError(), ws::WSAENOTCONN);
  QCOMPARE(ws::closesocket(s), 0);
}

void tst_WinSock::connectPostsConnectOnceThenWrite() {
  RawPeer peer;
  Window w;
  const ws::SOCKET s = ws::socket(AF_INET, SOCK_STREAM, 0);
  // Has to come before Connect: it makes the socket non-blocking, which is why the connect below
  // returns at once with WSAEWOULDBLOCK instead of waiting.
  QCOMPARE(ws::WSAAsyncSelect(s, &w, NotifyMsg, AllEvents), 0);
  QCOMPARE(Connect(s, peer.Address()), ws::SOCKET_ERROR);
  QCOMPARE(ws::WSAGetLastError(), ws::WSAEWOULDBLOCK);
  QTRY_COMPARE_WITH_TIMEOUT(w.Got.size(), std::size_t(2), 10000);
  // An exact comparison: FD_WRITE must not arrive before FD_CONNECT, and no other event may be
  // mixed in.
  QCOMPARE(w.Got, (std::vector<std::string>{"FD_CONNECT 0", "FD_WRITE 0"}));
  QCOMPARE(w.LastSocket, s);
  QTest::qWait(100);  // room for a wrong second FD_CONNECT or FD_WRITE
  QCOMPARE(w.Got.size(), std::size_t(2));
  QCOMPARE(ws::closesocket(s), 0);
}

void tst_WinSock::refusedConnectPostsConnectWith10061Only() {
  sockaddr_in closed{};
  {
    // Lives just long enough to be given a port. Its destructor closes the listener at the end of
    // the block, so the address names a port that refuses connections.
    RawPeer gone;
    closed = gone.Address();
  }
  Window w;
  const ws::SOCKET s = ws::socket(AF_INET, SOCK_STREAM, 0);
  QCOMPARE(ws::WSAAsyncSelect(s, &w, NotifyMsg, AllEvents), 0);
  QCOMPARE(Connect(s, closed), ws::SOCKET_ERROR);
  QCOMPARE(ws::WSAGetLastError(), ws::WSAEWOULDBLOCK);
  QTRY_COMPARE_WITH_TIMEOUT(w.Got.size(), std::size_t(1), 10000);
  // Leaves time for an FD_WRITE or FD_CLOSE, neither of which may follow a failed connect.
  QTest::qWait(100);
  QCOMPARE(w.Got, std::vector<std::string>{"FD_CONNECT 10061"});
  QCOMPARE(ws::closesocket(s), 0);
}

void tst_WinSock::sendBeforeTheConnectNotificationKeepsTheRefusal() {
  // The refusal has arrived but FD_CONNECT has not been posted yet: a send in between must not
  // take the pending error from the socket and let the connect look successful.
  sockaddr_in closed{};
  {
    RawPeer gone;
    closed = gone.Address();
  }
  Window w;
  const ws::SOCKET s = ws::socket(AF_INET, SOCK_STREAM, 0);
  QCOMPARE(ws::WSAAsyncSelect(s, &w, NotifyMsg, AllEvents), 0);
  QCOMPARE(Connect(s, closed), ws::SOCKET_ERROR);
  QCOMPARE(ws::WSAGetLastError(), ws::WSAEWOULDBLOCK);
  ::usleep(50 * 1000);  // the refusal arrives; the event loop does not run
  // On a POSIX socket, a call that reports the pending error also clears it. The layer therefore
  // has to answer without letting this send consume the refusal.
  QCOMPARE(ws::send(s, "x", 1, 0), ws::SOCKET_ERROR);
  QCOMPARE(ws::WSAGetLastError(), ws::WSAEWOULDBLOCK);  // held until the connect is decided
  QTRY_VERIFY_WITH_TIMEOUT(!w.Got.empty(), 10000);
  QTest::qWait(100);
  // Had the send used up the pending error, the connect would be reported here as "FD_CONNECT 0".
  QCOMPARE(w.Got, std::vector<std::string>{"FD_CONNECT 10061"});
  QCOMPARE(ws::closesocket(s), 0);
}

// Follows nine bytes: six and then three arrive with a single FD_READ, a recv of four leaves five
// and brings the second, and a recv of those five brings no third.
void tst_WinSock::readIsNotPostedAgainUntilRecv() {
  RawPeer peer;
  Window w;
  const ws::SOCKET s = ws::socket(AF_INET, SOCK_STREAM, 0);
  QCOMPARE(ws::WSAAsyncSelect(s, &w, NotifyMsg, AllEvents), 0);
  Connect(s, peer.Address());
  peer.Accept();
  QTRY_COMPARE_WITH_TIMEOUT(w.Count("FD_CONNECT 0"), 1, 10000);

  // Written only after FD_CONNECT was seen, so the counts below start from a settled connection.
  peer.Write("abcdef");
  QTRY_COMPARE_WITH_TIMEOUT(w.Count("FD_READ 0"), 1, 10000);
  peer.Write("ghi");
  QTest::qWait(150);
  QCOMPARE(w.Count("FD_READ 0"), 1);  // more data, but nothing read yet

  char buf[4];
  QCOMPARE(ws::recv(s, buf, 4, 0), 4);  // data remains: one more FD_READ
  QTRY_COMPARE_WITH_TIMEOUT(w.Count("FD_READ 0"), 2, 10000);
  char rest[16];
  QCOMPARE(ws::recv(s, rest, sizeof rest, 0), 5);
  QTest::qWait(150);
  QCOMPARE(w.Count("FD_READ 0"), 2);  // all read: nothing waits
  // Empty but still open has to be an error with WSAEWOULDBLOCK; a return of 0 would tell the
  // program that the peer had closed.
  QCOMPARE(ws::recv(s, rest, sizeof rest, 0), ws::SOCKET_ERROR);
  QCOMPARE(ws::WSAGetLastError(), ws::WSAEWOULDBLOCK);
  QCOMPARE(ws::closesocket(s), 0);
}

void tst_WinSock::closeComesAfterTheData() {
  RawPeer peer;
  Window w;
  const ws::SOCKET s = ws::socket(AF_INET, SOCK_STREAM, 0);
  QCOMPARE(ws::WSAAsyncSelect(s, &w, NotifyMsg, AllEvents), 0);
  Connect(s, peer.Address());
  peer.Accept();
  QTRY_COMPARE_WITH_TIMEOUT(w.Count("FD_CONNECT 0"), 1, 10000);
  peer.Write("last words");
  ::close(peer.Conn);
  // Keeps the peer's destructor from closing the descriptor a second time.
  peer.Conn = -1;

  QTRY_COMPARE_WITH_TIMEOUT(w.Count("FD_READ 0"), 1, 10000);
  QTest::qWait(150);
  QCOMPARE(w.Count("FD_CLOSE 0"), 0);  // unread data first
  char buf[64];
  // Takes all ten bytes of "last words" in one call. FD_CLOSE is held back until this has
  // happened.
  QCOMPARE(ws::recv(s, buf, sizeof buf, 0), 10);
  QTRY_COMPARE_WITH_TIMEOUT(w.Count("FD_CLOSE 0"), 1, 10000);
  QTest::qWait(100);
  QCOMPARE(w.Got.back(), std::string("FD_CLOSE 0"));
  QCOMPARE(w.Count("FD_CLOSE 0"), 1);
  // The end of the stream stays readable as 0 even after FD_CLOSE has reported it.
  QCOMPARE(ws::recv(s, buf, sizeof buf, 0), 0);
  QCOMPARE(ws::closesocket(s), 0);
}

void tst_WinSock::resetGives10054() {
  RawPeer peer;
  Window w;
  const ws::SOCKET s = ws::socket(AF_INET, SOCK_STREAM, 0);
  QCOMPARE(ws::WSAAsyncSelect(s, &w, NotifyMsg, AllEvents), 0);
  Connect(s, peer.Address());
  peer.Accept();
  QTRY_COMPARE_WITH_TIMEOUT(w.Count("FD_CONNECT 0"), 1, 10000);
  peer.Reset();
  QTRY_COMPARE_WITH_TIMEOUT(w.Count("FD_CLOSE 10054"), 1, 10000);
  // A reset makes a POSIX socket readable although there is nothing to read, so readiness alone
  // must not be turned into FD_READ.
  QCOMPARE(w.Count("FD_READ 0"), 0);
  QCOMPARE(ws::closesocket(s), 0);
}

// The piece size sets how often FD_READ must be posted again: 20000 bytes need at least 20
// notifications at 1000 bytes a read, and 20000 at one byte.
void tst_WinSock::readInPiecesThenTheEnd_data() {
  QTest::addColumn<bool>("reset");
  QTest::addColumn<int>("piece");
  QTest::newRow("close, 1000 bytes a read") << false << 1000;
  QTest::newRow("close, 1 byte a read") << false << 1;
  QTest::newRow("reset, 1000 bytes a read") << true << 1000;
  QTest::newRow("reset, 1 byte a read") << true << 1;
}

// The peer writes and ends at once; the window reads a piece per FD_READ. Every byte comes, in
// order, each FD_READ has something to read, and the end comes last, once.
void tst_WinSock::readInPiecesThenTheEnd() {
  QFETCH(bool, reset);
  QFETCH(int, piece);
  RawPeer peer;
  Window w;
  const ws::SOCKET s = ws::socket(AF_INET, SOCK_STREAM, 0);
  QCOMPARE(ws::WSAAsyncSelect(s, &w, NotifyMsg, AllEvents), 0);
  Connect(s, peer.Address());
  peer.Accept();
  QTRY_COMPARE_WITH_TIMEOUT(w.Count("FD_CONNECT 0"), 1, 10000);

  std::string sent;
  // Since 7 and 256 have no common factor, the pattern runs through all 256 byte values, zero
  // included, before it repeats. Swapped or altered bytes show in the comparison, and lost ones in
  // the size.
  for (int i = 0; i < 20000; ++i) sent += static_cast<char>(i * 7 % 256);
  std::string got;
  int emptyReads = 0;
  w.OnNotify = [&](long Event) {
    if (Event != ws::FD_READ) return;
    std::vector<char> buf(static_cast<std::size_t>(piece));
    // Exactly one recv for each FD_READ, so progress depends on the layer posting the next one
    // while bytes remain.
    const int n = ws::recv(s, buf.data(), piece, 0);
    if (n > 0)
      got.append(buf.data(), static_cast<std::size_t>(n));
    else
      ++emptyReads;
  };
  // This write blocks the thread that would also do the reading, so the text has to fit into what
  // the connection can buffer.
  peer.Write(sent);
  if (reset) {
    // The reset follows the data directly. The bytes sent before it must still be handed over in
    // full before FD_CLOSE 10054.
    peer.Reset();
  } else {
    ::close(peer.Conn);
    peer.Conn = -1;
  }
  const std::string end = reset ? "FD_CLOSE 10054" : "FD_CLOSE 0";
  // The end must come last, so once it is seen, got has to be complete and can be compared without
  // further waiting.
  QTRY_COMPARE_WITH_TIMEOUT(w.Count(end), 1, 10000);
  QCOMPARE(got.size(), sent.size());
  QVERIFY(got == sent);
  // Counts reads that returned 0 as well as failed ones; either would mean an FD_READ with nothing
  // behind it.
  QCOMPARE(emptyReads, 0);
  QTest::qWait(100);
  QCOMPARE(w.Got.back(), end);
  QCOMPARE(w.Count(end), 1);
  // A read after the end says how the stream ended.
  char c = 0;
  if (reset) {
    // Reporting the reset in FD_CLOSE does not use it up: a later recv still fails with it.
    QCOMPARE(ws::recv(s, &c, 1, 0), ws::SOCKET_ERROR);
    QCOMPARE(ws::WSAGetLastError(), ws::WSAECONNRESET);
  } else {
    QCOMPARE(ws::recv(s, &c, 1, 0), 0);
  }
  QCOMPARE(ws::closesocket(s), 0);
}

// Bytes the layer has already taken from the socket are still the program's after its
// notifications were switched off, and are offered again when they are switched on.
void tst_WinSock::bufferedBytesOutliveSwitchingOff() {
  RawPeer peer;
  Window w;
  const ws::SOCKET s = ws::socket(AF_INET, SOCK_STREAM, 0);
  QCOMPARE(ws::WSAAsyncSelect(s, &w, NotifyMsg, AllEvents), 0);
  Connect(s, peer.Address());
  peer.Accept();
  QTRY_COMPARE_WITH_TIMEOUT(w.Count("FD_CONNECT 0"), 1, 10000);
  peer.Write("abcdef");
  QTRY_COMPARE_WITH_TIMEOUT(w.Count("FD_READ 0"), 1, 10000);
  ws::u_long waiting = 0;
  // The count must cover bytes the layer already holds itself, not just those still in the
  // kernel's socket buffer.
  QCOMPARE(ws::ioctlsocket(s, static_cast<long>(FIONREAD), &waiting), 0);
  QCOMPARE(waiting, ws::u_long(6));

  QCOMPARE(ws::WSAAsyncSelect(s, &w, NotifyMsg, 0), 0);
  // Starts the record afresh, so what follows comes from the second WSAAsyncSelect alone.
  w.Got.clear();
  QCOMPARE(ws::WSAAsyncSelect(s, &w, NotifyMsg, AllEvents), 0);
  QTRY_COMPARE_WITH_TIMEOUT(w.Count("FD_READ 0"), 1, 10000);
  // No FD_CONNECT this time, because the connection was reported before; a usable socket reports
  // FD_WRITE first, then the waiting data.
  QCOMPARE(w.Got, (std::vector<std::string>{"FD_WRITE 0", "FD_READ 0"}));
  // Read outside a notification, with bytes left that only the layer holds: FD_READ again.
  char buf[16];
  QCOMPARE(ws::recv(s, buf, 2, 0), 2);
  QTRY_COMPARE_WITH_TIMEOUT(w.Count("FD_READ 0"), 2, 10000);
  // Continues behind the first two bytes, so the buffer ends up holding all six in order.
  QCOMPARE(ws::recv(s, buf + 2, sizeof buf - 2, 0), 4);
  QCOMPARE(std::string(buf, 6), std::string("abcdef"));
  QTest::qWait(100);
  QCOMPARE(w.Count("FD_READ 0"), 2);
  QCOMPARE(ws::closesocket(s), 0);
}

// Megabytes already waiting in the connection, read 8 KiB per FD_READ: a timer of the same loop
// still fires while they are being read, not only after the last of them.
void tst_WinSock::floodLeavesTheLoopTurning() {
  RawPeer peer;
  Window w;
  const ws::SOCKET s = ws::socket(AF_INET, SOCK_STREAM, 0);
  QCOMPARE(ws::WSAAsyncSelect(s, &w, NotifyMsg, AllEvents), 0);
  Connect(s, peer.Address());
  peer.Accept();
  QTRY_COMPARE_WITH_TIMEOUT(w.Count("FD_WRITE 0"), 1, 10000);

  // The peer writes what the connection takes while the loop stands still, and closes.
  QCOMPARE(::fcntl(peer.Conn, F_SETFL, ::fcntl(peer.Conn, F_GETFL) | O_NONBLOCK), 0);
  const std::string chunk(65536, 'x');
  std::size_t sent = 0;
  for (ssize_t n; (n = ::send(peer.Conn, chunk.data(), chunk.size(), MSG_NOSIGNAL)) > 0;)
    sent += static_cast<std::size_t>(n);
  ::shutdown(peer.Conn, SHUT_WR);
  // With 8 KiB a read, 1 MiB means at least 128 reads, enough for the timer to have a real chance
  // to fire in between.
  QVERIFY2(sent >= 1024 * 1024, qPrintable(QString("the connection took only %1 bytes").arg(sent)));

  std::size_t got = 0;
  // Bytes read at the first timer tick after reading began; 0 stands for no such tick yet.
  std::size_t gotAtTick = 0;
  w.OnNotify = [&](long Event) {
    if (Event != ws::FD_READ) return;
    char buf[8192];
    const int n = ws::recv(s, buf, sizeof buf, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  };
  QTimer timer;
  // An interval of 0 lets the timer fire on each turn of the event loop, so it stays silent only
  // if the loop does not turn.
  timer.setInterval(0);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (gotAtTick == 0 && got > 0) gotAtTick = got;
  });
  timer.start();
  QTRY_COMPARE_WITH_TIMEOUT(w.Count("FD_CLOSE 0"), 1, 20000);
  QCOMPARE(got, sent);
  QVERIFY(gotAtTick > 0);
  // A value strictly between 0 and sent proves that a tick fell in the middle of the reading.
  QVERIFY2(gotAtTick < sent, "the timer fired only after the whole flood was read");
  QCOMPARE(ws::closesocket(s), 0);
}

void tst_WinSock::writeIsPostedWhenAFullBufferDrains() {
  RawPeer peer;
  Window w;
  const ws::SOCKET s = ws::socket(AF_INET, SOCK_STREAM, 0);
  QCOMPARE(ws::WSAAsyncSelect(s, &w, NotifyMsg, AllEvents), 0);
  Connect(s, peer.Address());
  peer.Accept();
  QTRY_COMPARE_WITH_TIMEOUT(w.Count("FD_WRITE 0"), 1, 10000);

  // Fill the send buffer; the peer reads nothing yet.
  const std::string chunk(65536, 'x');
  std::size_t sent = 0;
  int n = 0;
  // The limit makes the test fail at the check below, rather than run on for ever, if send never
  // reports a full buffer.
  for (int i = 0; i < 100000; ++i) {
    n = ws::send(s, chunk.data(), static_cast<int>(chunk.size()), 0);
    if (n < 0) break;
    // A send may take less than the whole chunk, so the returned counts are summed and not the
    // chunk sizes.
    sent += static_cast<std::size_t>(n);
  }
  QCOMPARE(n, ws::SOCKET_ERROR);
  QCOMPARE(ws::WSAGetLastError(), ws::WSAEWOULDBLOCK);
  QTest::qWait(150);
  QCOMPARE(w.Count("FD_WRITE 0"), 1);  // still full

  std::size_t read = 0;
  // The macro evaluates this expression again and again and runs the event loop in between. Each
  // round drains the peer first, which frees buffer space, and then looks for the second FD_WRITE.
  QTRY_VERIFY_WITH_TIMEOUT((read += peer.Drain(), w.Count("FD_WRITE 0") == 2), 10000);
  // What is still on its way must arrive too: the peer has to receive exactly the bytes that send
  // claimed to have taken.
  QTRY_VERIFY_WITH_TIMEOUT((read += peer.Drain(), read == sent), 10000);
  QCOMPARE(ws::closesocket(s), 0);
}

void tst_WinSock::switchedOffOrClosedSocketGetsNothingMore_data() {
  QTest::addColumn<int>("how");
  QTest::newRow("mask 0") << 0;
  QTest::newRow("closesocket") << 1;
  QTest::newRow("closed, handle reused") << 2;  // the new socket gets the same descriptor number
}

void tst_WinSock::switchedOffOrClosedSocketGetsNothingMore() {
  QFETCH(int, how);
  RawPeer peer;
  Window w;
  const ws::SOCKET s = ws::socket(AF_INET, SOCK_STREAM, 0);
  QCOMPARE(ws::WSAAsyncSelect(s, &w, NotifyMsg, AllEvents), 0);
  bool closed = false;
  ws::SOCKET again = ws::INVALID_SOCKET;
  // FD_WRITE is already queued behind FD_CONNECT when the window switches the socket off.
  w.OnNotify = [&](long Event) {
    // Acts while FD_CONNECT is being handled, the moment at which the next notification is already
    // waiting.
    if (Event != ws::FD_CONNECT) return;
    if (how == 0) {
      QCOMPARE(ws::WSAAsyncSelect(s, &w, NotifyMsg, 0), 0);
      return;
    }
    QCOMPARE(ws::closesocket(s), 0);
    closed = true;
    if (how == 2) {
      // POSIX hands out the lowest free descriptor number, so this socket gets the number just
      // released. A queued message told apart by number alone would reach the window as if it
      // belonged to the new socket.
      again = ws::socket(AF_INET, SOCK_STREAM, 0);
      QCOMPARE(ws::WSAAsyncSelect(again, &w, NotifyMsg, AllEvents), 0);
    }
  };
  Connect(s, peer.Address());
  peer.Accept();
  QTRY_COMPARE_WITH_TIMEOUT(w.Count("FD_CONNECT 0"), 1, 10000);
  peer.Write("data");
  ::shutdown(peer.Conn, SHUT_WR);
  QTest::qWait(200);
  // The same result for all three rows: neither the queued FD_WRITE nor anything for the later
  // data and end of stream.
  QCOMPARE(w.Got, std::vector<std::string>{"FD_CONNECT 0"});
  if (how == 2) {
    QCOMPARE(again, s);
    QCOMPARE(ws::closesocket(again), 0);
  }
  if (!closed) {
    char buf[8];
    QCOMPARE(ws::recv(s, buf, sizeof buf, 0), 4);  // still non-blocking, still usable
    QCOMPARE(ws::closesocket(s), 0);
  }
}

void tst_WinSock::queuedNotificationsKeepOrderAndDieWithTheSocket() {
  RawPeer peer;
  Window w;
  // Connected before notifications are asked for: FD_WRITE is queued at once, and the data that
  // waits must not overtake it.
  ws::SOCKET s = ws::socket(AF_INET, SOCK_STREAM, 0);
  // No notifications were asked for yet, so the socket is still blocking and Connect returns 0
  // when connected. That is also why no FD_CONNECT appears below.
  QCOMPARE(Connect(s, peer.Address()), 0);
  peer.Accept();
  peer.Write("x");
  QCOMPARE(ws::WSAAsyncSelect(s, &w, NotifyMsg, AllEvents), 0);
  QTRY_COMPARE_WITH_TIMEOUT(w.Got.size(), std::size_t(2), 10000);
  QCOMPARE(w.Got, (std::vector<std::string>{"FD_WRITE 0", "FD_READ 0"}));
  QCOMPARE(ws::closesocket(s), 0);

  // Closed while its FD_WRITE is queued; the next socket takes the same descriptor number.
  w.Got.clear();
  s = ws::socket(AF_INET, SOCK_STREAM, 0);
  // The listener's backlog completes this second connection without an Accept.
  QCOMPARE(Connect(s, peer.Address()), 0);
  QCOMPARE(ws::WSAAsyncSelect(s, &w, NotifyMsg, AllEvents), 0);
  QCOMPARE(ws::closesocket(s), 0);
  const ws::SOCKET again = ws::socket(AF_INET, SOCK_STREAM, 0);
  // The test rests on this reuse; with a different number, the silence checked below would prove
  // little.
  QCOMPARE(again, s);
  QCOMPARE(ws::WSAAsyncSelect(again, &w, NotifyMsg, AllEvents), 0);
  QTest::qWait(150);
  // The new socket is not connected and has nothing to report, so any text here would be the
  // closed socket's FD_WRITE.
  QVERIFY(w.Got.empty());
  QCOMPARE(ws::closesocket(again), 0);
}

void tst_WinSock::closingInsideAReadNotification() {
  RawPeer peer;
  Window w;
  const ws::SOCKET s = ws::socket(AF_INET, SOCK_STREAM, 0);
  QCOMPARE(ws::WSAAsyncSelect(s, &w, NotifyMsg, AllEvents), 0);
  w.OnNotify = [&](long Event) {
    // Closes without reading, so three bytes and an end of stream are still outstanding. Neither
    // may lead to another notification.
    if (Event == ws::FD_READ) QCOMPARE(ws::closesocket(s), 0);
  };
  Connect(s, peer.Address());
  peer.Accept();
  peer.Write("bye");
  ::shutdown(peer.Conn, SHUT_WR);
  QTRY_COMPARE_WITH_TIMEOUT(w.Count("FD_READ 0"), 1, 10000);
  QTest::qWait(150);
  QCOMPARE(w.Got, (std::vector<std::string>{"FD_CONNECT 0", "FD_WRITE 0", "FD_READ 0"}));
  // The descriptor is really released, even though the close came from inside the socket's own
  // notification.
  QCOMPARE(::fcntl(s, F_GETFD), -1);
}

void tst_WinSock::closingFreesTheDescriptor() {
  const ws::SOCKET s = ws::socket(AF_INET, SOCK_STREAM, 0);
  Window w;
  QCOMPARE(ws::WSAAsyncSelect(s, &w, NotifyMsg, AllEvents), 0);
  QVERIFY(::fcntl(s, F_GETFD) >= 0);
  QCOMPARE(ws::closesocket(s), 0);
  QCOMPARE(::fcntl(s, F_GETFD), -1);
  // A second close is an ordinary error with WSAENOTSOCK, as for any number that is not an open
  // socket.
  QCOMPARE(ws::closesocket(s), ws::SOCKET_ERROR);
  QCOMPARE(ws::WSAGetLastError(), ws::WSAENOTSOCK);
}

void tst_WinSock::blockingCallKeepsTheLoopTurningAndCanBeCancelled() {
  RawPeer peer;
  const ws::SOCKET s = ws::socket(AF_INET, SOCK_STREAM, 0);
  QCOMPARE(Connect(s, peer.Address()), 0);  // blocking: returns connected
  QCOMPARE(ws::WSAIsBlocking(), 0);
  // With no blocking call under way there is nothing to cancel, which is an error and not a silent
  // success.
  QCOMPARE(ws::WSACancelBlockingCall(), ws::SOCKET_ERROR);
  QCOMPARE(ws::WSAGetLastError(), ws::WSAEINVAL);

  bool sawBlocking = false;
  int secondCall = 0, secondError = 0;
  // Can fire only because the recv below runs the event loop while it waits. If it did not, the
  // cancel would never come and the test would hang.
  QTimer::singleShot(50, [&] {
    sawBlocking = ws::WSAIsBlocking() != 0;
    char c;
    // A second call from inside the wait must fail at once with WSAEINPROGRESS instead of starting
    // a wait within the wait.
    secondCall = ws::recv(s, &c, 1, 0);
    // Fetched straight after the failing recv, before the cancel call could change the last error.
    secondError = ws::WSAGetLastError();
    QCOMPARE(ws::WSACancelBlockingCall(), 0);
  });
  char buf[8];
  QCOMPARE(ws::recv(s, buf, sizeof buf, 0), ws::SOCKET_ERROR);  // the peer never writes
  // The cancelled outer call reports WSAEINTR, not the WSAEINPROGRESS of the inner one.
  QCOMPARE(ws::WSAGetLastError(), ws::WSAEINTR);
  QVERIFY(sawBlocking);
  QCOMPARE(secondCall, ws::SOCKET_ERROR);
  QCOMPARE(secondError, ws::WSAEINPROGRESS);
  QCOMPARE(ws::WSAIsBlocking(), 0);

  // Notifications would make the socket non-blocking; it cannot be made blocking under them.
  Window w;
  QCOMPARE(ws::WSAAsyncSelect(s, &w, NotifyMsg, AllEvents), 0);
  ws::u_long blocking = 0;
  QCOMPARE(ws::ioctlsocket(s, static_cast<long>(FIONBIO), &blocking), ws::SOCKET_ERROR);
  QCOMPARE(ws::WSAGetLastError(), ws::WSAEINVAL);
  QCOMPARE(ws::closesocket(s), 0);
}

void tst_WinSock::blockingRoundTrip() {
  RawPeer peer;
  const ws::SOCKET s = ws::socket(AF_INET, SOCK_STREAM, 0);
  QCOMPARE(Connect(s, peer.Address()), 0);
  peer.Accept();
  // Fires inside the blocking recv below, so the answer is written while that call is already
  // waiting.
  QTimer::singleShot(50, [&] { peer.Write("pong"); });
  QCOMPARE(ws::send(s, "ping", 4, 0), 4);
  char buf[8] = {};
  // Returns as soon as some bytes are there: four, without waiting to fill all eight.
  QCOMPARE(ws::recv(s, buf, sizeof buf, 0), 4);
  QCOMPARE(std::string(buf, 4), std::string("pong"));
  char got[8];
  QCOMPARE(::recv(peer.Conn, got, sizeof got, 0), ssize_t(4));
  // Starts at 99 so that a call which never writes the result cannot pass for an empty socket.
  ws::u_long waiting = 99;
  QCOMPARE(ws::ioctlsocket(s, static_cast<long>(FIONREAD), &waiting), 0);
  QCOMPARE(waiting, ws::u_long(0));
  QCOMPARE(ws::closesocket(s), 0);
}

// Creates a QCoreApplication, whose event loop the notifications and timers need, without
// requiring a display.
QTEST_GUILESS_MAIN(tst_WinSock)
#include "tst_winsock.moc"
