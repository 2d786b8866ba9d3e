// TBattleChat against a real loopback peer: login bytes, events and their fields in order, the
// keep-alive answer, handlers that send or disconnect in the middle of a block, reads split at
// every position, the ends of a connection, and the byte stream of a real gateway replayed.

#include "BattleChat.h"
#include "Dialogs.h"
#include "WinSock.h"
#include "WinSockPosix.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <stdexcept>
#include <string>

namespace {

constexpr int Wait = 20000;  // generous: the machine is shared and loaded

QString Q(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }
QByteArray B(const char* s, std::size_t n) { return QByteArray(s, static_cast<qsizetype>(n)); }

// Every event of the chat client, in order, as text.
struct Recorder {
  QStringList Log;
  void Attach(TBattleChat& c) {
    const auto three = [this](const char* name) {
      return [this, name](TObject*, std::string S, std::string F, std::string T) {
        Log << QStringLiteral("%1 %2|%3|%4").arg(QLatin1String(name), Q(S), Q(F), Q(T));
      };
    };
    const auto five = [this](const char* name) {
      return [this, name](TObject*, std::string I, std::string E, std::string S, std::string F, std::string T) {
        Log << QStringLiteral("%1 %2|%3|%4|%5|%6").arg(QLatin1String(name), Q(I), Q(E), Q(S), Q(F), Q(T));
      };
    };
    c.OnConnect = [this, &c](TObject*) { Log << QStringLiteral("connect connected=%1").arg(c.Connected()); };
    c.OnDisconnect = [this, &c](TObject*) { Log << QStringLiteral("disconnect connected=%1").arg(c.Connected()); };
    c.OnShowUser = three("showuser");
    c.OnJoin = three("join");
    c.OnUserFlags = three("userflags");
    c.OnLeave = three("leave");
    c.OnTalk = three("talk");
    c.OnBroadcast = three("broadcast");
    c.OnChannel = [this, &c](TObject*, std::string S, std::string F, std::string T) {
      Log << QStringLiteral("channel %1|%2|%3 current=%4").arg(Q(S), Q(F), Q(T), Q(c.CurrentChannel()));
    };
    c.OnWhisper = three("whisper");
    c.OnWhisperSent = three("whispersent");
    c.OnInfo = three("info");
    c.OnError = five("error");
    c.OnEmote = three("emote");
    c.OnUniqueName = [this, &c](TObject*, std::string E, std::string S, std::string F, std::string T) {
      Log << QStringLiteral("uniquename %1|%2|%3|%4 name=%5").arg(Q(E), Q(S), Q(F), Q(T), Q(c.UniqueName()));
    };
    c.OnServerMsg = five("servermsg");
    c.OnSockError = [this](TObject*, int, int Error, std::string Msg) {
      Log << QStringLiteral("sockerror %1 %2").arg(Error).arg(Q(Msg));
    };
    c.OnLinesDropped = [this](TObject*, int Count) { Log << QStringLiteral("dropped %1").arg(Count); };
    c.OnLineRefused = [this](TObject*, std::string Text, std::string) { Log << "refused " + Q(Text); };
  }
};

// The clock the outgoing queue paces by, moved by the test.
struct FakeClock {
  std::int64_t Ms = 1000000;
  void Attach(TBattleChat& c) {
    c.SetClock([this] { return Ms; });
  }
  // Moves on and lets the queue's timer fire, as it would have by then.
  void Advance(TBattleChat& c, std::int64_t By) {
    Ms += By;
    c.Perform(WM_TIMER, TBattleChat::QueueTimerId, 0);
  }
};

// The gateway's side: a listening socket on loopback and the connection it accepted.
struct Peer {
  QTcpServer Server;
  QTcpSocket* Conn = nullptr;
  Peer() { Server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0); }
  int Port() const { return Server.serverPort(); }
  bool Accept() {
    if (!Server.hasPendingConnections() && !Server.waitForNewConnection(Wait)) return false;
    Conn = Server.nextPendingConnection();
    return Conn != nullptr;
  }
  void Send(const QByteArray& Bytes) {
    Conn->write(Bytes);
    Conn->flush();
  }
  // Reads exactly N bytes, keeping the event loop turning.
  QByteArray Read(qsizetype N) {
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (got.size() < N && t.elapsed() < Wait) {
      if (Conn->bytesAvailable() == 0) QTest::qWait(5);
      got += Conn->read(N - got.size());
    }
    return got;
  }
  // The bytes that have reached this end but were not read yet, without taking them.
  QByteArray Peek() {
    char buf[512];
    const auto n = ::recv(static_cast<int>(Conn->socketDescriptor()), buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
    return n > 0 ? B(buf, static_cast<std::size_t>(n)) : QByteArray();
  }
  // Closes with a reset instead of an orderly close.
  void Reset() {
    const ::linger l{1, 0};
    ::setsockopt(static_cast<int>(Conn->socketDescriptor()), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Conn->abort();
  }
};

int Unread(int Fd) {
  int n = 0;
  return ::ioctl(Fd, FIONREAD, &n) == 0 ? n : -1;
}

// The connect step fails in a way the socket component does not expect: it raises.
class RaisingApi : public WinSock::PosixApi {
 public:
  ::servent* getservbyname(const char*, const char*) override { throw std::runtime_error("lookup failed"); }
};

// Lets a test call the dispatch a descendant would override.
class Dispatching : public TBattleChat {
 public:
  using TBattleChat::TBattleChat;
  using TBattleChat::DispatchEvent;
};

// Sees each line as the five texts a descendant's dispatch takes, and hands it on.
class Forwarding : public TBattleChat {
 public:
  using TBattleChat::TBattleChat;
  QStringList Seen;

 protected:
  void DispatchEvent(std::string EventID, std::string Event, std::string Speaker, std::string Flags,
                     std::string EventText) override {
    Seen << QStringLiteral("%1|%2|%3|%4|%5").arg(Q(EventID), Q(Event), Q(Speaker), Q(Flags), Q(EventText));
    TBattleChat::DispatchEvent(std::move(EventID), std::move(Event), std::move(Speaker), std::move(Flags),
                               std::move(EventText));
  }
};

// Reads fail with a reset once Fail is set: the reset is seen by a read, not by a notification.
class ResetOnReadApi : public WinSock::PosixApi {
 public:
  bool Fail = false;
  int Code = 10054;
  int recv(WinSock::SOCKET S, char* Buf, int Len, int Flags) override {
    if (!Fail) return PosixApi::recv(S, Buf, Len, Flags);
    WSASetLastError(Code);
    return -1;
  }
};

// Sends fail with a reset once Fail is set.
class FailSendApi : public WinSock::PosixApi {
 public:
  bool Fail = false;
  int send(WinSock::SOCKET S, const char* Buf, int Len, int Flags) override {
    if (!Fail) return PosixApi::send(S, Buf, Len, Flags);
    WSASetLastError(10054);
    return -1;
  }
};

QByteArray Lines(int Count, const char* Stem) {
  QByteArray out;
  for (int i = 1; i <= Count; ++i) out += Stem + QByteArray::number(i) + "\r\n";
  return out;
}

}  // namespace

class tst_BattleChat : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void cleanup();
  void defaults();
  void connectCodes_data();
  void connectCodes();
  void connectRaisingGivesSix();
  void dispatch_data();
  void dispatch();
  void loginAndEvents();
  void descendantSeesEveryLine();
  void keepAliveWithoutHandlers();
  void sendLine_data();
  void sendLine();
  void handlerSendsMidBlock();
  void handlerDisconnectsMidBlock();
  void handlerReconnectsMidBlock();
  void readsSplitAtEveryPosition();
  void gatewayCloses();
  void resetEndsConnection();
  void resetSeenByReadEndsConnection();
  void failedAttemptLeavesIdle();
  void modalLoopInHandlerKeepsOrder();
  void longLineIsBounded();
  void forgedLinesStayInTheirLine_data();
  void forgedLinesStayInTheirLine();
  void gatewayReplay();
  void pacedBurst();
  void antiFloodOffSendsAtOnce();
  void linesSentWhileConnectingFollowLogin();
  void waitingLinesDropped_data();
  void waitingLinesDropped();
  void longLinesSplitOrRefused();
  void keepAliveErrorHidden();
  void closeWaitsForHeldLines();
  void heldBytesAreBounded();
  void failedReadEndsConnection_data();
  void failedReadEndsConnection();
  void handlerDeletesComponent_data();
  void handlerDeletesComponent();

 private:
  // Connects Chat to P and accepts; the login bytes are read off and checked.
  void Open(TBattleChat& Chat, Peer& P);
  QList<MessageBoxRequest> FBoxes;
};

void tst_BattleChat::initTestCase() {
  SetMessageBoxHook([this](const MessageBoxRequest& b) {
    FBoxes << b;
    return IDOK;
  });
  SetTerminateHook([] { throw std::runtime_error("the program would end here"); });
}

void tst_BattleChat::cleanup() {
  // The chat client's failures are events; none of these paths may show a box.
  QVERIFY2(FBoxes.isEmpty(), FBoxes.isEmpty() ? "" : FBoxes.first().Text.c_str());
}

void tst_BattleChat::Open(TBattleChat& Chat, Peer& P) {
  QVERIFY(P.Server.isListening());
  Chat.SetServer("127.0.0.1");
  Chat.SetPort(P.Port());
  QCOMPARE(Chat.Connect(), 0);
  QVERIFY(P.Accept());
  QTRY_VERIFY_WITH_TIMEOUT(Chat.Connected(), Wait);
  const std::string login = "\x03\x04" + Chat.UserName() + "\n\r" + Chat.Password() + "\n\r";
  QCOMPARE(P.Read(static_cast<qsizetype>(login.size())), QByteArray::fromStdString(login));
}

void tst_BattleChat::defaults() {
  QObject owner;
  auto* chat = new TBattleChat(&owner);
  QCOMPARE(chat->Port(), 6112);
  QCOMPARE(chat->UserName(), std::string("Guest"));
  QCOMPARE(chat->Server(), std::string("useast.battle.net"));
  QVERIFY(chat->Password().empty() && chat->UniqueName().empty() && chat->CurrentChannel().empty());
  QVERIFY(!chat->Connected() && !chat->Visible());
  QCOMPARE(chat->Socket()->Name(), QStringLiteral("Socket"));
  QCOMPARE(chat->Socket()->Owner(), chat);
  QCOMPARE(chat->Socket()->Parent(), chat);
  QCOMPARE(chat->Socket()->SocketHandle(), -1);
}

void tst_BattleChat::connectCodes_data() {
  QTest::addColumn<QByteArray>("user");
  QTest::addColumn<QByteArray>("server");
  QTest::addColumn<int>("port");
  QTest::addColumn<int>("code");
  QTest::newRow("all missing: port first") << QByteArray() << QByteArray() << 0 << 3;
  QTest::newRow("user and server missing") << QByteArray() << QByteArray() << 6112 << 2;
  QTest::newRow("server and port missing") << QByteArray("a") << QByteArray() << 0 << 3;
  QTest::newRow("only user missing") << QByteArray() << QByteArray("127.0.0.1") << 6112 << 1;
}

void tst_BattleChat::connectCodes() {
  QFETCH(QByteArray, user);
  QFETCH(QByteArray, server);
  QFETCH(int, port);
  QFETCH(int, code);
  TBattleChat chat(nullptr);
  chat.SetUserName(user.toStdString());
  chat.SetServer(server.toStdString());
  chat.SetPort(port);
  QCOMPARE(chat.Connect(), code);
  QCOMPARE(chat.Socket()->SocketHandle(), -1);  // nothing was started
}

void tst_BattleChat::connectRaisingGivesSix() {
  RaisingApi api;
  WinSock::Api* old = WinSock::SetApi(&api);
  {
    TBattleChat chat(nullptr);
    Recorder r;
    r.Attach(chat);
    chat.SetServer("127.0.0.1");
    QCOMPARE(chat.Connect(), 6);
    QVERIFY(!chat.Connected());
    QCOMPARE(r.Log, QStringList{});
  }
  WinSock::SetApi(old);
}

void tst_BattleChat::dispatch_data() {
  QTest::addColumn<QByteArray>("eventId");
  QTest::addColumn<QString>("raised");
  const char* const three[][2] = {{"1001", "showuser"}, {"1002", "join"},     {"1003", "leave"},
                                  {"1004", "whisper"},  {"1005", "talk"},     {"1006", "broadcast"},
                                  {"1009", "userflags"}, {"1010", "whispersent"}, {"1018", "info"},
                                  {"1023", "emote"}};
  for (const auto& row : three) QTest::newRow(row[0]) << QByteArray(row[0]) << QString(row[1]) + " S|F|T";
  QTest::newRow("1007") << QByteArray("1007") << "channel S|F|T current=";
  for (const char* id : {"1013", "1014", "1015", "1019"})
    QTest::newRow(id) << QByteArray(id) << QStringLiteral("error %1|E|S|F|T").arg(id);
  QTest::newRow("2010") << QByteArray("2010") << "uniquename E|S|F|T name=";
  QTest::newRow("empty") << QByteArray() << "servermsg |E|S|F|T";
  QTest::newRow("unknown") << QByteArray("1008") << "servermsg 1008|E|S|F|T";
  QTest::newRow("near miss") << QByteArray("10050") << "servermsg 10050|E|S|F|T";
  // The keep-alive is answered, not raised; with no connection the send fails as an error.
  QTest::newRow("2000") << QByteArray("2000") << "sockerror 10038 Socket operation on non-socket";
}

// The dispatch on its own: each code reaches its event with the fields it takes.
void tst_BattleChat::dispatch() {
  QFETCH(QByteArray, eventId);
  QFETCH(QString, raised);
  Dispatching chat(nullptr);
  Recorder r;
  r.Attach(chat);
  chat.DispatchEvent(eventId.toStdString(), "E", "S", "F", "T");
  QCOMPARE(r.Log, QStringList{raised});
}

void tst_BattleChat::loginAndEvents() {
  Peer p;
  TBattleChat chat(nullptr);
  Recorder r;
  r.Attach(chat);
  chat.SetUserName("alice");
  chat.SetPassword("Secret pw");
  Open(chat, p);
  QCOMPARE(r.Log, QStringList{"connect connected=0"});
  QCOMPARE(chat.Connect(), 5);

  r.Log.clear();
  p.Send("2010 NAME alice\r\n1007 CHANNEL \"Chat\"\r\n1001 USER alice 0010 [CHAT]\r\n"
         "1002 JOIN bob 0010 [CHAT]\r\n1003 LEAVE bob 0010\r\n1004 WHISPER bob 0010 \"psst\"\r\n"
         "1005 TALK bob 0010 \"hi all\"\r\n1006 _ \"Announcement from carol: x\"\r\n1009 USER bob 0002\r\n"
         "1010 WHISPER bob 0010 \"ok\"\r\n1013 \r\n1018 INFO \"No longer ignoring.\"\r\n"
         "1019 ERROR \"Unknown command.\"\r\n1023 EMOTE alice 0010 \"waves\"\r\n2000 NULL\r\n"
         "1014 restricted\r\nLogin failed.\r\n");
  const QStringList expected{
      "uniquename NAME|||alice name=alice",
      "channel ||Chat current=Chat",
      "showuser alice|0010|[CHAT]",
      "join bob|0010|[CHAT]",
      "leave bob||0010",
      "whisper bob|0010|psst",
      "talk bob|0010|hi all",
      "broadcast ||Announcement from carol: x",
      "userflags bob|0002|",
      "whispersent bob|0010|ok",
      "info ||No longer ignoring.",
      "error 1019|ERROR|||Unknown command.",
      "emote alice|0010|waves",
      "servermsg ||||1014restricted",
      "servermsg ||||Login failed.",
  };
  QTRY_COMPARE_WITH_TIMEOUT(r.Log.size(), expected.size(), Wait);
  QCOMPARE(r.Log, expected);
  QCOMPARE(p.Read(12), QByteArray("/anti-idle\r\n"));
}

// The component raises each line's event from the cut itself unless a descendant routes lines:
// both ways give the same events with the same texts, and the descendant sees every line.
void tst_BattleChat::descendantSeesEveryLine() {
  const QByteArray name40(40, 'n');
  const QByteArray lines[] = {
      "1005 TALK " + name40 + " 0010 \"a text longer than a string's own buffer\"",
      "1005 TALK bob 0010 \"fifteen bytes..\"",
      "1005 TALK bob 0010 \"sixteen bytes...\"",
      "1004 WHISPER dave_the_brave 0010 \"\"",
      "1009 USER b 0030",
      "1002 JOIN b 1 x",
      "1003 LEAVE " + name40,
      "1007 CHANNEL \"Clan Room\"",
      "2010 NAME bob#2",
      "1019 ERROR \"Unknown command.\"",
      "1013 uncoded",
      "Password: ",
      "12345",
  };
  QByteArray stream;
  for (const QByteArray& l : lines) stream += l + "\r\n";
  Peer p1, p2;
  TBattleChat plain(nullptr);
  Forwarding descendant(nullptr);
  Recorder r1, r2;
  r1.Attach(plain);
  r2.Attach(descendant);
  Open(plain, p1);
  Open(descendant, p2);
  r1.Log.clear();
  r2.Log.clear();
  p1.Send(stream);
  p2.Send(stream);
  const qsizetype events = std::size(lines) - 1;  // the last is too short to be a line
  QTRY_COMPARE_WITH_TIMEOUT(r1.Log.size(), events, Wait);
  QTRY_COMPARE_WITH_TIMEOUT(r2.Log.size(), events, Wait);
  QCOMPARE(r2.Log, r1.Log);
  QCOMPARE(r1.Log.first(), "talk " + name40 + "|0010|a text longer than a string's own buffer");
  QCOMPARE(r1.Log[1], QStringLiteral("talk bob|0010|fifteen bytes.."));
  QCOMPARE(r1.Log[4], QStringLiteral("userflags b|0030|"));
  QCOMPARE(r1.Log[5], QStringLiteral("join b|1|x"));
  QCOMPARE(descendant.Seen.size(), events);
  QCOMPARE(descendant.Seen[4], QStringLiteral("1009|USER|b|0030|"));
  QCOMPARE(descendant.Seen.last(), QStringLiteral("||||Password: "));
  QCOMPARE(plain.CurrentChannel(), descendant.CurrentChannel());
  QCOMPARE(plain.UniqueName(), "bob#2");
}

void tst_BattleChat::keepAliveWithoutHandlers() {
  Peer p;
  TBattleChat chat(nullptr);
  Open(chat, p);
  p.Send("2000 NULL\r\n");
  QCOMPARE(p.Read(12), QByteArray("/anti-idle\r\n"));
  p.Send("2000 NULL\r\n2000 NULL\r\n");
  QCOMPARE(p.Read(24), QByteArray("/anti-idle\r\n/anti-idle\r\n"));
}

void tst_BattleChat::sendLine_data() {
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<QByteArray>("wire");
  QTest::newRow("a line ends in CR LF") << QByteArray("hello there") << QByteArray("hello there\r\n");
  QTest::newRow("empty") << QByteArray() << QByteArray("\r\n");
  QTest::newRow("one call never sends two lines") << QByteArray("/ban bob\r\n/quit\n") << QByteArray("/ban bob/quit\r\n");
  QTest::newRow("other bytes unchanged") << B("a\x03\x04\t\xe9z", 6) << B("a\x03\x04\t\xe9z\r\n", 8);
  // The gateway would cut the line at a NUL and lose the rest.
  QTest::newRow("NUL dropped as CR and LF are") << B("a\0b\0", 4) << B("ab\r\n", 4);
}

void tst_BattleChat::sendLine() {
  QFETCH(QByteArray, text);
  QFETCH(QByteArray, wire);
  Peer p;
  TBattleChat chat(nullptr);
  Open(chat, p);
  chat.SendLine(text.toStdString());
  chat.SendLine("end");
  QCOMPARE(p.Read(wire.size() + 5), wire + "end\r\n");
}

void tst_BattleChat::handlerSendsMidBlock() {
  Peer p;
  TBattleChat chat(nullptr);
  Open(chat, p);
  QStringList log;
  chat.OnChannel = [&](TObject*, std::string, std::string, std::string T) {
    log << "channel " + Q(T);
    chat.SendLine("/join " + T);
  };
  // The line the first handler sent is on the wire before the next event is raised.
  chat.OnShowUser = [&](TObject*, std::string S, std::string, std::string) {
    log << "showuser " + Q(S) + " peer has: " + QString::fromLatin1(p.Peek());
  };
  p.Send("1007 CHANNEL \"Room1\"\r\n1001 USER bob 0002 [CHAT]\r\n");
  QTRY_COMPARE_WITH_TIMEOUT(log.size(), 2, Wait);
  QCOMPARE(log, (QStringList{"channel Room1", "showuser bob peer has: /join Room1\r\n"}));
}

void tst_BattleChat::handlerDisconnectsMidBlock() {
  Peer p;
  TBattleChat chat(nullptr);
  Recorder r;
  r.Attach(chat);
  Open(chat, p);
  r.Log.clear();
  chat.OnTalk = [&](TObject*, std::string, std::string, std::string T) {
    r.Log << "talk " + Q(T);
    chat.Disconnect();
  };
  p.Send("1005 TALK bob 0010 \"bye\"\r\n1018 INFO \"after\"\r\n1023 EMOTE bob 0010 \"last\"\r\n");
  // The rest of the block is still cut and dispatched; Disconnect raises no event.
  QTRY_COMPARE_WITH_TIMEOUT(r.Log.size(), 3, Wait);
  QCOMPARE(r.Log, (QStringList{"talk bye", "info ||after", "emote bob|0010|last"}));
  QVERIFY(!chat.Connected());
  QCOMPARE(chat.Socket()->SocketHandle(), -1);
  QTRY_COMPARE_WITH_TIMEOUT(p.Conn->state(), QAbstractSocket::UnconnectedState, Wait);
  QCOMPARE(r.Log.size(), 3);
}

void tst_BattleChat::handlerReconnectsMidBlock() {
  Peer p;
  TBattleChat chat(nullptr);
  Recorder r;
  r.Attach(chat);
  chat.SetUserName("bob");
  Open(chat, p);
  QTcpSocket* first = p.Conn;
  r.Log.clear();
  int code = -1;
  chat.OnInfo = [&](TObject*, std::string, std::string, std::string T) {
    r.Log << "info " + Q(T);
    if (code == -1) {
      chat.Disconnect();
      code = chat.Connect();
    }
  };
  first->write("1018 INFO \"one\"\r\n1018 INFO \"two\"\r\n1002 JOIN x 0 [CHAT]\r\n");
  first->flush();
  QTRY_COMPARE_WITH_TIMEOUT(r.Log.size(), 4, Wait);
  QCOMPARE(code, 0);
  QCOMPARE(r.Log, (QStringList{"info one", "info two", "join x|0|[CHAT]", "connect connected=0"}));
  QVERIFY(p.Accept());
  QCOMPARE(p.Read(9), QByteArray("\x03\x04" "bob\n\r\n\r"));
  QVERIFY(chat.Connected());
}

// The same bytes split into two reads at every position give the same events.
void tst_BattleChat::readsSplitAtEveryPosition() {
  Peer p;
  TBattleChat chat(nullptr);
  Recorder r;
  r.Attach(chat);
  Open(chat, p);
  r.Log.clear();
  static const char bytes[] =
      "1005 TALK alice 0010 \"hi\rthere\"\r\n1013 \r\n1018 IN\0FO \"x\"\n\0" "1007 CHANNEL \"Chat\"\r\n";
  const QByteArray stream = B(bytes, sizeof bytes - 1);
  const QStringList events{"talk alice|0010|hi\rthere", "info ||x", "channel ||Chat current=Chat"};
  const int fd = chat.Socket()->SocketHandle();
  for (qsizetype k = 0; k <= stream.size(); ++k) {
    r.Log.clear();
    p.Send(stream.left(k));
    // Wait until the client has read the first part, so the second arrives in a read of its own.
    QTRY_COMPARE_WITH_TIMEOUT(Unread(fd), 0, Wait);
    p.Send(stream.mid(k));
    QTRY_COMPARE_WITH_TIMEOUT(r.Log.size(), events.size(), Wait);
    QVERIFY2(r.Log == events, qPrintable(QStringLiteral("split at %1: ").arg(k) + r.Log.join(QStringLiteral(", "))));
  }
}

void tst_BattleChat::gatewayCloses() {
  Peer p;
  TBattleChat chat(nullptr);
  Recorder r;
  r.Attach(chat);
  Open(chat, p);
  r.Log.clear();
  p.Send("2010 NAME alice\r\n1007 CHANNEL \"Chat\"\r\n1018 INFO \"Connection closed.\"\r\n");
  p.Conn->disconnectFromHost();
  QTRY_COMPARE_WITH_TIMEOUT(r.Log.size(), 4, Wait);
  QCOMPARE(r.Log, (QStringList{"uniquename NAME|||alice name=alice", "channel ||Chat current=Chat",
                               "info ||Connection closed.", "disconnect connected=0"}));
  QCOMPARE(chat.Socket()->SocketHandle(), -1);  // released, not kept until the next connect
  QCOMPARE(chat.UniqueName(), std::string("alice"));
  QCOMPARE(chat.CurrentChannel(), std::string("Chat"));
  // Ready for the next connection.
  Open(chat, p);
}

void tst_BattleChat::resetEndsConnection() {
  Peer p;
  TBattleChat chat(nullptr);
  Recorder r;
  r.Attach(chat);
  Open(chat, p);
  r.Log.clear();
  p.Reset();
  QTRY_COMPARE_WITH_TIMEOUT(r.Log.size(), 2, Wait);
  QCOMPARE(r.Log, (QStringList{"sockerror 10054 Connection reset by peer", "disconnect connected=0"}));
  QVERIFY(!chat.Connected());
  QCOMPARE(chat.Socket()->SocketHandle(), -1);
  Open(chat, p);
}

void tst_BattleChat::resetSeenByReadEndsConnection() {
  ResetOnReadApi api;
  WinSock::Api* old = WinSock::SetApi(&api);
  {
    Peer p;
    TBattleChat chat(nullptr);
    Recorder r;
    r.Attach(chat);
    Open(chat, p);
    r.Log.clear();
    api.Fail = true;
    p.Send("1018 INFO \"lost\"\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(r.Log.size(), 2, Wait);
    QCOMPARE(r.Log, (QStringList{"sockerror 10054 Connection reset by peer", "disconnect connected=0"}));
    QVERIFY(!chat.Connected());
    QCOMPARE(chat.Socket()->SocketHandle(), -1);
    QTRY_COMPARE_WITH_TIMEOUT(p.Conn->state(), QAbstractSocket::UnconnectedState, Wait);
  }
  WinSock::SetApi(old);
}

void tst_BattleChat::failedAttemptLeavesIdle() {
  int closedPort = 0;
  {
    QTcpServer s;
    QVERIFY(s.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    closedPort = s.serverPort();
  }
  TBattleChat chat(nullptr);
  Recorder r;
  r.Attach(chat);
  chat.SetServer("127.0.0.1");
  chat.SetPort(closedPort);
  QCOMPARE(chat.Connect(), 0);
  QTRY_COMPARE_WITH_TIMEOUT(r.Log.size(), 1, Wait);
  QCOMPARE(r.Log, QStringList{"sockerror 10061 Connection refused"});
  QCOMPARE(chat.Socket()->SocketHandle(), -1);
  QVERIFY(!chat.Connected());
  r.Log.clear();
  Peer p;
  Open(chat, p);
  QCOMPARE(r.Log, QStringList{"connect connected=0"});
}

// A handler that runs a loop of its own (as a message box does) lets more bytes be read; their
// lines come after the rest of the block that was being dispatched.
void tst_BattleChat::modalLoopInHandlerKeepsOrder() {
  Peer p;
  TBattleChat chat(nullptr);
  Open(chat, p);
  QStringList log;
  chat.OnInfo = [&](TObject*, std::string, std::string, std::string T) {
    log << Q(T);
    if (T != "a") return;
    p.Send("1018 INFO \"c\"\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(Unread(chat.Socket()->SocketHandle()), 0, Wait);  // read inside this loop
  };
  p.Send("1018 INFO \"a\"\r\n1018 INFO \"b\"\r\n");
  QTRY_COMPARE_WITH_TIMEOUT(log.size(), 3, Wait);
  QCOMPARE(log, (QStringList{"a", "b", "c"}));
}

// Past 64 KiB the rest of a line is dropped, up to its end, and said once: it never becomes a
// line of its own.
void tst_BattleChat::longLineIsBounded() {
  Peer p;
  TBattleChat chat(nullptr);
  Open(chat, p);
  QStringList seen;
  chat.OnServerMsg = [&](TObject*, std::string, std::string, std::string, std::string, std::string T) {
    seen << QStringLiteral("line %1 unclosed=%2").arg(T.size()).arg(chat.TextUnclosed());
  };
  chat.OnLongLine = [&](TObject*, std::size_t Dropped) { seen << QStringLiteral("dropped %1").arg(Dropped); };
  p.Send(QByteArray(70000, 'x') + "\r\nafter it\r\n");
  const QStringList expected{"line 65536 unclosed=1", QStringLiteral("dropped %1").arg(70000 - 65536),
                             "line 8 unclosed=0"};
  QTRY_COMPARE_WITH_TIMEOUT(seen.size(), expected.size(), Wait);
  QCOMPARE(seen, expected);
}

// A text that holds a CR stays in its line, and a text that does not close with its quote is
// marked while its event is raised, whichever of the events that quote a text it is.
void tst_BattleChat::forgedLinesStayInTheirLine_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<QStringList>("events");
  QTest::newRow("a CR inside a talk")
      << QByteArray("1005 TALK Mallory 0000 \"hi\r1004 WHISPER Owner 0000 \"!shutdown x\"\r\n")
      << QStringList{"talk Mallory|0000|hi\r1004 WHISPER Owner 0000 \"!shutdown x unclosed=0"};
  QTest::newRow("a CR inside a whisper, a forged channel")
      << QByteArray("1004 WHISPER Mallory 0000 \"x\r1007 CHANNEL \"Void\"\r\n")
      << QStringList{"whisper Mallory|0000|x\r1007 CHANNEL \"Void unclosed=0"};
  QTest::newRow("a whisper that does not close") << QByteArray("1004 WHISPER Owner 0000 \"!shutdown x\r\n")
                                                 << QStringList{"whisper Owner|0000|!shutdown  unclosed=1"};
  QTest::newRow("a talk, then an emote, that do not close")
      << QByteArray("1005 TALK Owner 0000 \"!say x\r\n1023 EMOTE Owner 0000 \"x\r\n1005 TALK Owner 0000 \"y\"\r\n")
      << QStringList{"talk Owner|0000|!say  unclosed=1", "emote Owner|0000| unclosed=1", "talk Owner|0000|y unclosed=0"};
}

void tst_BattleChat::forgedLinesStayInTheirLine() {
  QFETCH(QByteArray, bytes);
  QFETCH(QStringList, events);
  Peer p;
  TBattleChat chat(nullptr);
  Open(chat, p);
  QStringList seen;
  const auto three = [&](const char* Name) {
    return [&seen, &chat, Name](TObject*, std::string S, std::string F, std::string T) {
      seen << QStringLiteral("%1 %2|%3|%4 unclosed=%5").arg(QLatin1String(Name), Q(S), Q(F), Q(T)).arg(chat.TextUnclosed());
    };
  };
  chat.OnTalk = three("talk");
  chat.OnWhisper = three("whisper");
  chat.OnEmote = three("emote");
  chat.OnChannel = three("channel");
  p.Send(bytes);
  QTRY_COMPARE_WITH_TIMEOUT(seen.size(), events.size(), Wait);
  QCOMPARE(seen, events);
  QVERIFY(chat.CurrentChannel().empty());
  QVERIFY(!chat.TextUnclosed());
}

void tst_BattleChat::gatewayReplay() {
  const QByteArray banner =
      "BOT or Telnet Connection from [127.0.0.1]\r\n\r\nEnter your account name and password.\r\n"
      "Sorry, there is no guest account.\r\n\r\nUsername: ";
  const QStringList bannerEvents{"servermsg ||||BOT or Telnet Connection from [127.0.0.1]",
                                 "servermsg ||||Enter your account name and password.",
                                 "servermsg ||||Sorry, there is no guest account."};
  Recorder r;
  TBattleChat chat(nullptr);
  r.Attach(chat);
  chat.SetUserName("alice");
  chat.SetPassword("wrong");

  // A failed login ends the connection: the gateway would only prompt again.
  {
    Peer p;
    Open(chat, p);
    p.Send(banner);
    p.Send("alice\r\nPassword: ");
    p.Send("\r\nLogin failed.\r\n\r\nUsername: ");
    const QStringList expected = QStringList{"connect connected=0"} + bannerEvents +
                                 QStringList{"servermsg ||||Username: alice", "servermsg ||||Password: ",
                                             "servermsg ||||Login failed.", "disconnect connected=0"};
    QTRY_COMPARE_WITH_TIMEOUT(r.Log.size(), expected.size(), Wait);
    QCOMPARE(r.Log, expected);
    QVERIFY(chat.LinkState() == TLinkState::NotConnected);
    QVERIFY(chat.LinkEnd() == TLinkEnd::Refused);
    QCOMPARE(chat.Socket()->SocketHandle(), -1);
    QTRY_COMPARE_WITH_TIMEOUT(p.Conn->state(), QAbstractSocket::UnconnectedState, Wait);
  }

  // A good login, with the whole reply in one block, then lines cut at 255 bytes.
  r.Log.clear();
  chat.SetPassword("alicepw");
  Peer p;
  Open(chat, p);
  p.Send(banner + "alice\r\nPassword: \r\n2010 NAME alice\r\n1007 CHANNEL \"Chat\"\r\n1001 USER alice 0010 [CHAT]\r\n"
         "1019 ERROR \"Hello alice, welcome to PvPGN Realm!\"\r\n"
         "1018 INFO \"Running version PvPGN 1.99.7.2.1-PRO on vm.\"\r\n"
         "1018 INFO \"This server is hosted by a PvPGN user\"\r\n1018 INFO \"\"\r\n"
         "1018 INFO \"There are 4 user accounts on this server.\"\r\n"
         "1018 INFO \"There are currently 1 users in 0 games of Chat,\"\r\n"
         "1018 INFO \"and 1 users playing 0 games and chatting in 44 channels.\"\r\n"
         "1018 INFO \"Having trouble with a command? Type /help to\"\r\n1018 INFO \"learn more about it.\"\r\n"
         "1018 INFO \"Type /language to switch translation.\"\r\n1018 INFO \"\"\r\n"
         "1005 TALK alice 0010 \"You have no mail.\"\r\n"
         "1018 INFO \"Chat topic: This is the public chat channel. Feel free to chat...\"\r\n");
  const QByteArray talkHead = "1005 TALK bob 0002 \"";
  const QByteArray cutTalk = talkHead + QByteArray(255 - talkHead.size(), 'U');
  const QByteArray whisperHead = "1004 WHISPER bob 0002 \"";
  const QByteArray cutWhisper = whisperHead + QByteArray(255 - whisperHead.size(), 'W');
  p.Send("1018 INFO \"You are using Chat and are currently in channel \"Chat\".\"\r\n"
         "1005 TALK bob 0002 \"quotes \"inside\" and a backslash \\ here\"\r\n" +
         cutTalk + "1005 TALK bob 0002 \"next\"\r\n" + cutWhisper + "2000 NULL\r\n" +
         "1009 USER bob 0030\r\n1009 USER bob 0030\r\n"
         "1006 _ \"Announcement from carol: Maintenance test broadcast\"\r\n");
  p.Send("2000 NULL\r\n");
  const QStringList expected =
      QStringList{"connect connected=0"} + bannerEvents +
      QStringList{
          "servermsg ||||Username: alice",
          "servermsg ||||Password: ",
          "uniquename NAME|||alice name=alice",
          "channel ||Chat current=Chat",
          "showuser alice|0010|[CHAT]",
          "error 1019|ERROR|||Hello alice, welcome to PvPGN Realm!",
          "info ||Running version PvPGN 1.99.7.2.1-PRO on vm.",
          "info ||This server is hosted by a PvPGN user",
          "info ||",
          "info ||There are 4 user accounts on this server.",
          "info ||There are currently 1 users in 0 games of Chat,",
          "info ||and 1 users playing 0 games and chatting in 44 channels.",
          "info ||Having trouble with a command? Type /help to",
          "info ||learn more about it.",
          "info ||Type /language to switch translation.",
          "info ||",
          "talk alice|0010|You have no mail.",
          "info ||Chat topic: This is the public chat channel. Feel free to chat...",
          "info ||You are using Chat and are currently in channel \"Chat\".",
          "talk bob|0002|quotes \"inside\" and a backslash \\ here",
          "talk bob|0002|" + QString(255 - talkHead.size(), 'U') + "1005 TALK bob 0002 \"next",
          "whisper bob|0002|" + QString(255 - whisperHead.size(), 'W') + "2000 NUL",
          "userflags bob|0030|",
          "userflags bob|0030|",
          "broadcast ||Announcement from carol: Maintenance test broadcast",
      };
  QTRY_COMPARE_WITH_TIMEOUT(r.Log.size(), expected.size(), Wait);
  QCOMPARE(r.Log, expected);
  // The keep-alive glued to the cut whisper is text; only the one on its own is answered.
  QCOMPARE(p.Read(12), QByteArray("/anti-idle\r\n"));
  QTRY_COMPARE_WITH_TIMEOUT(Unread(chat.Socket()->SocketHandle()), 0, Wait);
  chat.SendLine("probe");
  QCOMPARE(p.Read(7), QByteArray("probe\r\n"));
}

// Eight lines at once: four leave, four wait for the quota, and leave when it lets them.
void tst_BattleChat::pacedBurst() {
  Peer p;
  TBattleChat chat(nullptr);
  FakeClock clock;
  clock.Attach(chat);
  QStringList log;
  chat.OnQueueChanged = [&](TObject*, int Waiting) { log << QStringLiteral("waiting %1").arg(Waiting); };
  chat.OnLineSent = [&](TObject*, std::string Text) { log << "sent " + Q(Text); };
  Open(chat, p);
  QVERIFY(chat.AntiFlood());
  for (int i = 1; i <= 8; ++i) chat.SendLine("line" + std::to_string(i));
  QCOMPARE(p.Read(4 * 7), Lines(4, "line"));
  QCOMPARE(chat.Waiting(), 4);
  QVERIFY(chat.TimerActive(TBattleChat::QueueTimerId));
  clock.Advance(chat, 5000);  // not yet: the line must be out of the gateway's window for sure
  QCOMPARE(chat.Waiting(), 4);
  clock.Advance(chat, FloodQuota::SlackMs);
  QCOMPARE(chat.Waiting(), 0);
  QCOMPARE(p.Read(4 * 7), Lines(8, "line").mid(4 * 7));
  QVERIFY(!chat.TimerActive(TBattleChat::QueueTimerId));
  QCOMPARE(log.filter(QStringLiteral("sent")),
           (QStringList{"sent line1", "sent line2", "sent line3", "sent line4", "sent line5", "sent line6",
                        "sent line7", "sent line8"}));
  QCOMPARE(log.filter(QStringLiteral("waiting")).first(), QStringLiteral("waiting 1"));
  QCOMPARE(log.last(), QStringLiteral("sent line8"));
  QVERIFY(log.contains(QStringLiteral("waiting 0")));
}

void tst_BattleChat::antiFloodOffSendsAtOnce() {
  Peer p;
  TBattleChat chat(nullptr);
  FakeClock clock;
  clock.Attach(chat);
  Open(chat, p);
  for (int i = 1; i <= 6; ++i) chat.SendLine("line" + std::to_string(i));
  QCOMPARE(chat.Waiting(), 2);
  // Switched off, what waits leaves at once, and so does every line after it.
  chat.SetAntiFlood(false);
  QCOMPARE(chat.Waiting(), 0);
  for (int i = 7; i <= 9; ++i) chat.SendLine("line" + std::to_string(i));
  QCOMPARE(chat.Waiting(), 0);
  QCOMPARE(p.Read(9 * 7), Lines(9, "line"));
  // Switched on again, the quota spent meanwhile counts.
  chat.SetAntiFlood(true);
  chat.SendLine("paced");
  QCOMPARE(chat.Waiting(), 1);
}

// A line sent before the connection is made follows the login; it is never ahead of it.
void tst_BattleChat::linesSentWhileConnectingFollowLogin() {
  Peer p;
  TBattleChat chat(nullptr);
  QStringList log;
  chat.OnConnect = [&](TObject*) { chat.SendLine("from OnConnect"); };
  chat.SetUserName("bob");
  chat.SetServer("127.0.0.1");
  chat.SetPort(p.Port());
  QCOMPARE(chat.Connect(), 0);
  QVERIFY(chat.AttemptPending());
  chat.SendLine("early");
  QCOMPARE(chat.Waiting(), 1);
  QVERIFY(p.Accept());
  QCOMPARE(p.Read(9 + 7 + 16), QByteArray("\x03\x04" "bob\n\r\n\rearly\r\nfrom OnConnect\r\n"));
  QVERIFY(chat.Connected());
}

void tst_BattleChat::waitingLinesDropped_data() {
  QTest::addColumn<QString>("ending");
  QTest::addColumn<QStringList>("events");
  QTest::newRow("disconnect") << "disconnect" << QStringList{"dropped 3"};
  QTest::newRow("gateway closes") << "close" << QStringList{"dropped 3", "disconnect connected=0"};
  QTest::newRow("reset") << "reset"
                         << QStringList{"sockerror 10054 Connection reset by peer", "dropped 3",
                                        "disconnect connected=0"};
}

void tst_BattleChat::waitingLinesDropped() {
  QFETCH(QString, ending);
  QFETCH(QStringList, events);
  Peer p;
  TBattleChat chat(nullptr);
  FakeClock clock;
  clock.Attach(chat);
  Recorder r;
  r.Attach(chat);
  Open(chat, p);
  for (int i = 0; i < 7; ++i) chat.SendLine("x");
  QCOMPARE(chat.Waiting(), 3);
  QCOMPARE(p.Read(4 * 3), QByteArray("x\r\nx\r\nx\r\nx\r\n"));  // read, so that the close is orderly
  r.Log.clear();
  if (ending == "disconnect") chat.Disconnect();
  if (ending == "close") p.Conn->disconnectFromHost();
  if (ending == "reset") p.Reset();
  QTRY_VERIFY_WITH_TIMEOUT(r.Log.size() >= events.size(), Wait);
  QVERIFY2(r.Log == events, qPrintable(r.Log.join(QStringLiteral(", "))));
  QCOMPARE(chat.Waiting(), 0);
  QVERIFY(!chat.TimerActive(TBattleChat::QueueTimerId));
  // The next connection starts with an empty queue and a fresh quota.
  Open(chat, p);
  chat.SendLine("y");
  QCOMPARE(p.Read(3), QByteArray("y\r\n"));
}

void tst_BattleChat::longLinesSplitOrRefused() {
  Peer p;
  TBattleChat chat(nullptr);
  FakeClock clock;
  clock.Attach(chat);
  Recorder r;
  r.Attach(chat);
  QStringList sent;
  chat.OnLineSent = [&](TObject*, std::string Text) { sent << Q(Text); };
  Open(chat, p);
  r.Log.clear();
  const std::string words = std::string(150, 'a') + " " + std::string(100, 'b');
  chat.SendLine(words);
  chat.SendLine("/w bob " + words);
  chat.SendLine("/ban " + std::string(200, 'c'));
  QCOMPARE(r.Log, QStringList{"refused /ban " + QString(200, 'c')});
  const QByteArray a(150, 'a'), b(100, 'b');
  // Each piece costs what its length costs: after 150 bytes (four units) the next waits.
  QCOMPARE(p.Read(152), a + "\r\n");
  QCOMPARE(chat.Waiting(), 3);
  clock.Advance(chat, 5200);
  QCOMPARE(p.Read(102), b + "\r\n");
  clock.Advance(chat, 5200);
  QCOMPARE(p.Read(159), "/w bob " + a + "\r\n");
  clock.Advance(chat, 5200);
  QCOMPARE(p.Read(109), "/w bob " + b + "\r\n");
  QCOMPARE(sent, (QStringList{Q(std::string(150, 'a')), Q(std::string(100, 'b')), "/w bob " + Q(std::string(150, 'a')),
                              "/w bob " + Q(std::string(100, 'b'))}));
}

// The gateway answers the keep-alive answer with an error; only that one error is hidden.
void tst_BattleChat::keepAliveErrorHidden() {
  Peer p;
  TBattleChat chat(nullptr);
  FakeClock clock;
  clock.Attach(chat);
  Recorder r;
  r.Attach(chat);
  Open(chat, p);
  r.Log.clear();
  p.Send("2000 NULL\r\n");
  QCOMPARE(p.Read(12), QByteArray("/anti-idle\r\n"));
  p.Send("1019 ERROR \"Unknown command.\"\r\n1019 ERROR \"That user is not logged on.\"\r\n"
         "1019 ERROR \"Unknown command.\"\r\n");
  QTRY_COMPARE_WITH_TIMEOUT(r.Log.size(), 2, Wait);
  QCOMPARE(r.Log, (QStringList{"error 1019|ERROR|||That user is not logged on.", "error 1019|ERROR|||Unknown command."}));
  // An answer as late as the silence watch lets its own question's be is still an answer.
  r.Log.clear();
  p.Send("2000 NULL\r\n");
  QCOMPARE(p.Read(12), QByteArray("/anti-idle\r\n"));
  clock.Ms += TSilenceWatch::AnswerMs;
  p.Send("1019 ERROR \"Unknown command.\"\r\n1019 ERROR \"That user is not logged on.\"\r\n");
  QTRY_COMPARE_WITH_TIMEOUT(r.Log.size(), 1, Wait);
  QCOMPARE(r.Log, QStringList{"error 1019|ERROR|||That user is not logged on."});
  // An answer the gateway never replied to expires; a later error of the same text shows.
  r.Log.clear();
  p.Send("2000 NULL\r\n");
  QCOMPARE(p.Read(12), QByteArray("/anti-idle\r\n"));
  clock.Ms += TSilenceWatch::AnswerMs + 1;
  p.Send("1019 ERROR \"Unknown command.\"\r\n");
  QTRY_COMPARE_WITH_TIMEOUT(r.Log.size(), 1, Wait);
  QCOMPARE(r.Log, QStringList{"error 1019|ERROR|||Unknown command."});
}

// A close that arrives while a handler runs a loop of its own comes after every line before it.
void tst_BattleChat::closeWaitsForHeldLines() {
  Peer p;
  TBattleChat chat(nullptr);
  Recorder r;
  r.Attach(chat);
  Open(chat, p);
  r.Log.clear();
  chat.OnInfo = [&](TObject*, std::string, std::string, std::string T) {
    r.Log << "info " + Q(T);
    if (T != "a") return;
    p.Send("1018 INFO \"c\"\r\n2000 NULL\r\n1018 INFO \"d\"\r\n");
    p.Conn->disconnectFromHost();
    QTest::qWait(200);  // the read and the close both arrive inside this loop
  };
  p.Send("1018 INFO \"a\"\r\n1018 INFO \"b\"\r\n");
  QTRY_COMPARE_WITH_TIMEOUT(r.Log.size(), 5, Wait);
  QCOMPARE(r.Log, (QStringList{"info a", "info b", "info c", "info d", "disconnect connected=0"}));
  QVERIFY(!chat.Connected());
  QCOMPARE(chat.Socket()->SocketHandle(), -1);
}

// A handler that stays in a loop of its own while the gateway floods: what is read meanwhile is
// held only up to a bound, the rest waits in the socket, and nothing is lost or reordered.
void tst_BattleChat::heldBytesAreBounded() {
  Peer p;
  TBattleChat chat(nullptr);
  Open(chat, p);
  constexpr int Count = 60000;  // about 1.7 MB of lines
  int next = 0;
  bool inOrder = true;
  chat.OnInfo = [&](TObject*, std::string, std::string, std::string T) {
    if (T == "first") {
      QByteArray flood;
      for (int i = 0; i < Count; ++i) flood += "1018 INFO \"" + QByteArray::number(i) + "\"\r\n";
      p.Send(flood);
      // Long enough for the flood to arrive while this handler runs.
      QVERIFY(QTest::qWaitFor([&] { return Unread(chat.Socket()->SocketHandle()) > 0 && p.Conn->bytesToWrite() == 0; }, Wait));
      QTest::qWait(100);
      QVERIFY(Unread(chat.Socket()->SocketHandle()) > 0);  // the rest waits in the socket
      return;
    }
    inOrder = inOrder && T == std::to_string(next);
    ++next;
  };
  p.Send("1018 INFO \"first\"\r\n");
  QTRY_COMPARE_WITH_TIMEOUT(next, Count, Wait);
  QVERIFY(inOrder);
  QVERIFY(chat.Connected());
}

void tst_BattleChat::failedReadEndsConnection_data() {
  QTest::addColumn<int>("code");
  QTest::newRow("reset") << 10054;
  QTest::newRow("no buffer space") << 10055;
  QTest::newRow("unmapped errno") << 10022;
}

// A failed read ends the connection whatever its code.
void tst_BattleChat::failedReadEndsConnection() {
  QFETCH(int, code);
  ResetOnReadApi api;
  api.Code = code;
  WinSock::Api* old = WinSock::SetApi(&api);
  {
    Peer p;
    TBattleChat chat(nullptr);
    Recorder r;
    r.Attach(chat);
    Open(chat, p);
    r.Log.clear();
    api.Fail = true;
    p.Send("1018 INFO \"lost\"\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(r.Log.size(), 2, Wait);
    QCOMPARE(r.Log.first(), QStringLiteral("sockerror %1 %2").arg(code).arg(Q(TSockets::ErrorText(code))));
    QCOMPARE(r.Log.last(), QStringLiteral("disconnect connected=0"));
    QVERIFY(!chat.Connected());
    QCOMPARE(chat.Socket()->SocketHandle(), -1);
  }
  WinSock::SetApi(old);
}

void tst_BattleChat::handlerDeletesComponent_data() {
  QTest::addColumn<QString>("event");
  for (const char* e : {"talk", "error", "connect", "disconnect", "sockerror", "sockerror on send", "linesent",
                        "queuechanged", "dropped"})
    QTest::newRow(e) << QString::fromLatin1(e);
}

// Any event may end the component's life; nothing runs on after it (the sanitizers check).
void tst_BattleChat::handlerDeletesComponent() {
  QFETCH(QString, event);
  FailSendApi api;
  WinSock::Api* old = WinSock::SetApi(&api);
  const auto restore = qScopeGuard([old] { WinSock::SetApi(old); });
  Peer p;
  FakeClock clock;
  QPointer<TBattleChat> chat = new TBattleChat(nullptr);
  clock.Attach(*chat);
  int raised = 0;
  const auto end = [&] {
    ++raised;
    delete chat.data();
  };
  const auto three = [&](TObject*, std::string, std::string, std::string) { end(); };
  if (event == "talk") chat->OnTalk = three;
  if (event == "error")
    chat->OnError = [&](TObject*, std::string, std::string, std::string, std::string, std::string) { end(); };
  if (event == "connect") chat->OnConnect = [&](TObject*) { end(); };
  if (event == "disconnect") chat->OnDisconnect = [&](TObject*) { end(); };
  if (event.startsWith("sockerror")) chat->OnSockError = [&](TObject*, int, int, std::string) { end(); };
  api.Fail = event == "sockerror on send";
  if (event == "linesent") chat->OnLineSent = [&](TObject*, std::string) { end(); };
  if (event == "queuechanged") chat->OnQueueChanged = [&](TObject*, int) { end(); };
  if (event == "dropped") chat->OnLinesDropped = [&](TObject*, int) { end(); };
  chat->SetServer("127.0.0.1");
  chat->SetPort(p.Port());
  QCOMPARE(chat->Connect(), 0);
  QVERIFY(p.Accept());
  if (event != "connect") {
    QTRY_VERIFY_WITH_TIMEOUT(!chat || chat->Connected(), Wait);
    p.Send("1005 TALK a 0 \"x\"\r\n1019 ERROR \"y\"\r\n1005 TALK b 0 \"z\"\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(!chat || raised > 0 || chat->Socket()->SocketHandle() != -1, Wait);
    QTest::qWait(50);
    for (int i = 0; chat && i < 6; ++i) chat->SendLine("line");
    if (chat && event == "dropped") chat->Disconnect();
    if (chat) p.Reset();
  }
  QTRY_VERIFY_WITH_TIMEOUT(!chat, Wait);
  QCOMPARE(raised, 1);
  QTest::qWait(50);  // the socket component goes on the next turn
}

QTEST_GUILESS_MAIN(tst_BattleChat)
#include "tst_battlechat.moc"
