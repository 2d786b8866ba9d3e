// The link's life over a long run, against the local gateway in this process, on a driven clock.
//
// Soak: 1,000 cycles, each a connection that drops and comes back into its channel, in turns:
// the connection reset; the next lookup hanging until the attempt's limit; the next connect
// refused (nothing listens); the link gone half-open with the gateway still holding the old
// session (refused for now until it lets it go); a wrong password (refused for good, then the
// right one). Open file descriptors, threads and resident memory after the first 10 cycles
// against after all of them. Goal: the same descriptors and threads, memory within 5 %.
//
// Back in the channel: the time from the gateway taking logins again to the program back in its
// channel, after a gateway restart, after a first attempt that found the gateway down, and after
// a half-open drop with the old session held 45 s. Goal: within the wait then running, plus 1 s.
// The clock stands still while bytes travel over loopback; that real time is printed beside.

#include "BattleChat.h"
#include "Dialogs.h"
#include "HostLookup.h"
#include "TcpGateway.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <dirent.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int RealWaitMs = 20000;  // what loopback may take at most before a step counts as stuck
const std::string Host = "localhost";
const std::string Home = "Guard";  // the channel the program asks for and returns to

bool Pump(const std::function<bool()>& Done, int TimeoutMs = RealWaitMs) {
  QElapsedTimer t;
  t.start();
  while (!Done()) {
    if (t.elapsed() > TimeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    // No event loop runs here to delete what was let go later (sockets, the gateway's peers).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

// The process as the system sees it.
struct Usage {
  int Fds = 0;
  int Threads = 0;
  long RssKb = 0;
};

Usage Measure() {
  Usage u;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++u.Fds;
    ::closedir(d);
    --u.Fds;  // the directory's own
  }
  QFile status(QStringLiteral("/proc/self/status"));
  if (status.open(QIODevice::ReadOnly))
    for (const QByteArray& line : status.readAll().split('\n')) {
      if (line.startsWith("Threads:")) u.Threads = line.mid(8).trimmed().toInt();
      if (line.startsWith("VmRSS:")) u.RssKb = line.mid(6).trimmed().split(' ').first().toLong();
    }
  return u;
}

// The name service: the system's (localhost, from the hosts file), or, while hanging, one that
// keeps every request unanswered until it recovers (then answers them late, as a name service
// does).
class Resolver : public WinSock::Resolver {
 public:
  explicit Resolver(WinSock::Resolver& System) : FSystem(System) {}
  bool Hang = false;
  int SystemAsked = 0;
  unsigned Start(const std::string& Name, WinSock::TLookupDone Done) override {
    ++FLast;
    if (Hang)
      FHeld[FLast] = std::move(Done);
    else
      ++SystemAsked, FSystemRequests[FLast] =
          FSystem.Start(Name, [this, id = FLast, done = std::move(Done)](int Error, std::vector<WinSock::TAddress> A) {
            FSystemRequests.erase(id);
            done(Error, std::move(A));
          });
    return FLast;
  }
  void Cancel(unsigned R) override {
    FHeld.erase(R);
    auto it = FSystemRequests.find(R);
    if (it == FSystemRequests.end()) return;
    FSystem.Cancel(it->second);
    FSystemRequests.erase(it);
  }
  void Recover() {
    Hang = false;
    for (const auto& [id, done] : FHeld) Answer(id);
  }
  std::size_t Held() const { return FHeld.size(); }

 private:
  void Answer(unsigned Id) {
    QTimer::singleShot(0, &FContext, [this, Id] {
      auto it = FHeld.find(Id);
      if (it == FHeld.end()) return;
      WinSock::TLookupDone done = std::move(it->second);
      FHeld.erase(it);
      WinSock::TAddress a;
      WinSock::ParseLiteral("127.0.0.1", a);
      done(0, {a});
    });
  }
  WinSock::Resolver& FSystem;
  QObject FContext;
  std::map<unsigned, WinSock::TLookupDone> FHeld;
  std::map<unsigned, unsigned> FSystemRequests;  // ours to the system's, until answered or cancelled
  unsigned FLast = 0;
};

// The network between the program and the gateway: passes bytes both ways, and can reset the
// program's side, go dead (half-open: nothing passes, and the gateway's side stays open after
// the program gives up, as when a router reboots), or stop listening (a refused connect).
class Relay {
 public:
  explicit Relay(quint16 GatewayPort) : FGatewayPort(GatewayPort) {
    Listen(0);
    QObject::connect(&FServer, &QTcpServer::newConnection, [this] { Accept(); });
  }
  ~Relay() { ResetAll(); }
  quint16 Port() const { return FPort; }
  bool Listen(quint16 Port) {
    if (!FServer.listen(QHostAddress(QHostAddress::LocalHost), Port)) return false;
    FPort = FServer.serverPort();
    return true;
  }
  void StopListening() { FServer.close(); }
  // Every link goes dead from now on; the gateway's sides stay open until Release.
  void Kill() {
    for (auto& p : FPairs) p->Dead = true;
  }
  // The program's side is reset at once; the gateway's closes now, or stays until Release
  // when Hold.
  void ResetAll(bool Hold = false) {
    for (auto& p : FPairs) {
      p->Dead = true;
      if (p->Client) p->Client->abort();
      if (!Hold && p->Gateway) p->Gateway->abort();
    }
    Sweep();
  }
  // The gateway sees the held links end.
  void Release() {
    for (auto& p : FPairs)
      if (p->Dead && p->Gateway) p->Gateway->abort();
    Sweep();
  }
  std::size_t Links() const { return FPairs.size(); }

 private:
  struct Pair {
    QPointer<QTcpSocket> Client;
    QPointer<QTcpSocket> Gateway;
    bool Dead = false;
  };
  void Accept() {
    while (QTcpSocket* c = FServer.nextPendingConnection()) {
      auto p = std::make_shared<Pair>();
      p->Client = c;
      p->Gateway = new QTcpSocket;
      QTcpSocket* g = p->Gateway;
      Pair* raw = p.get();
      QObject::connect(c, &QTcpSocket::readyRead, c, [raw, c] {
        const QByteArray b = c->readAll();
        if (!raw->Dead && raw->Gateway) raw->Gateway->write(b);
      });
      QObject::connect(g, &QTcpSocket::readyRead, g, [raw, g] {
        const QByteArray b = g->readAll();
        if (!raw->Dead && raw->Client) raw->Client->write(b);
      });
      // A live link passes a close on; a dead one passes nothing.
      QObject::connect(c, &QTcpSocket::disconnected, c, [this, raw] {
        if (!raw->Dead && raw->Gateway) raw->Gateway->disconnectFromHost();
        QTimer::singleShot(0, &FContext, [this] { Sweep(); });
      });
      QObject::connect(g, &QTcpSocket::disconnected, g, [this, raw] {
        if (!raw->Dead && raw->Client) raw->Client->disconnectFromHost();
        QTimer::singleShot(0, &FContext, [this] { Sweep(); });
      });
      g->connectToHost(QHostAddress(QHostAddress::LocalHost), FGatewayPort);
      FPairs.push_back(std::move(p));
    }
  }
  static bool Gone(const QPointer<QTcpSocket>& s) {
    return !s || s->state() == QAbstractSocket::UnconnectedState;
  }
  // Pairs whose two sides have both ended are let go.
  void Sweep() {
    for (auto it = FPairs.begin(); it != FPairs.end();) {
      Pair& p = **it;
      if (Gone(p.Client) && Gone(p.Gateway)) {
        if (p.Client) p.Client->deleteLater();
        if (p.Gateway) p.Gateway->deleteLater();
        it = FPairs.erase(it);
      } else {
        ++it;
      }
    }
  }
  QTcpServer FServer;
  QObject FContext;
  quint16 FGatewayPort;
  quint16 FPort = 0;
  std::vector<std::shared_ptr<Pair>> FPairs;
};

gateway::GatewayConfig Config() {
  gateway::GatewayConfig config;
  config.keepAliveSeconds = 0;
  config.motd = {"motd-end"};
  config.quota = false;
  config.refuseSecondLogin = true;  // as PvPGN: an account still connected is refused
  return config;
}

// The gateway, stopped and started again on the same port.
class Gateway {
 public:
  Gateway() { FPort = Start(0) ? FGateway->port() : 0; }
  quint16 Port() const { return FPort; }
  bool Up() const { return FGateway != nullptr; }
  bool Start(quint16 Port) {
    FGateway = std::make_unique<gateway::TcpGateway>(Config());
    if (FGateway->listen(QHostAddress(QHostAddress::LocalHost), Port)) return true;
    FGateway.reset();
    return false;
  }
  bool Stop() {
    bool finished = false;
    QObject waiter;
    QObject::connect(FGateway.get(), &gateway::TcpGateway::finished, &waiter, [&finished] { finished = true; });
    FGateway->shutdown();
    const bool ok = Pump([&] { return finished; });
    FGateway.reset();
    return ok;
  }
  bool Restart() { return Start(FPort); }
  std::size_t Connections() const { return FGateway ? FGateway->connectionCount() : 0; }

 private:
  std::unique_ptr<gateway::TcpGateway> FGateway;
  quint16 FPort = 0;
};

// The chat client on the driven clock, with what the benchmark needs to follow it.
struct Program {
  TBattleChat Chat{nullptr};
  std::int64_t Ms = 1000000;
  int Changes = 0;  // link state changes so far
  int Refusals = 0;
  std::string Target = Home;  // the channel it is back in
  explicit Program(int Port) {
    Chat.SetClock([this] { return Ms; });
    Chat.SetRandom([] { return 0.5; });  // the schedule's waits without their jitter: 5 s, 10 s, 20 s ...
    Chat.SetReconnectAutomatically(true);
    Chat.SetUserName("guard");
    Chat.SetPassword("pw");
    Chat.SetServer(Host);
    Chat.SetPort(Port);
    Chat.OnLinkChanged = [this](TObject*) { ++Changes; };
    Chat.OnDisconnect = [this](TObject*) {
      if (Chat.LinkEnd() == TLinkEnd::RefusedForNow || Chat.LinkEnd() == TLinkEnd::Refused) ++Refusals;
    };
  }
  // Moves the clock on and lets the timers see it.
  void Advance(std::int64_t By) {
    Ms += By;
    Chat.Perform(WM_TIMER, TBattleChat::LinkTimerId, 0);
    Chat.Perform(WM_TIMER, TBattleChat::ReturnTimerId, 0);
    Chat.Perform(WM_TIMER, TBattleChat::QueueTimerId, 0);
  }
  TLinkState State() const { return Chat.LinkState(); }
  bool InHome() const { return State() == TLinkState::Connected && Chat.CurrentChannel() == Target; }
  bool Waiting() const { return State() == TLinkState::WaitingToReconnect; }
  // Waits (in real time) for the next state change to settle at one of these.
  bool SettleAt(const std::function<bool()>& Done) { return Pump(Done); }
};

const char* Name(TLinkState S) { return LinkStateName(S); }

bool Fail(const char* What, const Program& P) {
  std::fprintf(stderr, "stuck: %s (link %s, end %s)\n", What, Name(P.State()), LinkEndName(P.Chat.LinkEnd()));
  return false;
}

// The wait running ends; the next attempt runs over loopback until it settles.
bool RetryUntil(Program& P, const std::function<bool()>& Done) {
  P.Advance(P.Chat.ReconnectDelay());
  return P.SettleAt(Done);
}

bool BackInHome(Program& P) {
  if (!RetryUntil(P, [&] { return P.InHome(); })) return Fail("back in the channel", P);
  return true;
}

bool FirstLogin(Program& P) {
  if (P.Chat.Connect() != 0) return Fail("connect", P);
  if (!P.SettleAt([&] { return P.State() == TLinkState::Connected && !P.Chat.CurrentChannel().empty(); }))
    return Fail("first login", P);
  P.Chat.SendLine("/join " + Home);
  if (!P.SettleAt([&] { return P.InHome(); })) return Fail("join", P);
  return true;
}

// One cycle of the soak; Kind picks how the link drops and what the way back meets.
bool Cycle(int Kind, Program& P, Relay& R, Resolver& Names) {
  const auto waiting = [&] { return P.Waiting(); };
  switch (Kind) {
    case 0:  // reset
      R.ResetAll();
      if (!P.SettleAt(waiting)) return Fail("reset noticed", P);
      return BackInHome(P);
    case 1: {  // the next lookup hangs until the attempt's limit
      Names.Hang = true;
      R.ResetAll();
      if (!P.SettleAt(waiting)) return Fail("reset noticed", P);
      if (!RetryUntil(P, [&] { return P.State() == TLinkState::Connecting; })) return Fail("lookup asked", P);
      P.Advance(TBattleChat::ConnectLimitMs);
      if (!P.SettleAt(waiting) || P.Chat.LinkEnd() != TLinkEnd::TimedOut) return Fail("lookup timed out", P);
      Names.Recover();
      return BackInHome(P);
    }
    case 2: {  // nothing listens: the next connect is refused
      const quint16 port = R.Port();
      R.StopListening();
      R.ResetAll();
      if (!P.SettleAt(waiting)) return Fail("reset noticed", P);
      const int changes = P.Changes;
      if (!RetryUntil(P, [&] { return P.Changes >= changes + 2 && waiting(); })) return Fail("refused", P);
      if (P.Chat.LinkEnd() != TLinkEnd::ConnectRefused) return Fail("refused connect", P);
      if (!R.Listen(port)) return Fail("listening again", P);
      return BackInHome(P);
    }
    case 3: {  // half-open: the silence watch gives up; the gateway holds the session a while
      R.Kill();
      P.Advance(TSilenceWatch::QuietMs);
      P.Advance(TSilenceWatch::AnswerMs);
      if (!P.SettleAt(waiting) || P.Chat.LinkEnd() != TLinkEnd::Silent) return Fail("silence", P);
      const int changes = P.Changes;
      if (!RetryUntil(P, [&] { return P.Changes >= changes + 3 && waiting(); })) return Fail("held", P);
      if (P.Chat.LinkEnd() != TLinkEnd::RefusedForNow) return Fail("refused for now", P);
      R.Release();
      return BackInHome(P);
    }
    default: {  // a wrong password: refused for good; then the right one
      P.Chat.Disconnect();
      P.Chat.SetPassword("wrong");
      if (P.Chat.Connect() != 0) return Fail("connect", P);
      if (!P.SettleAt([&] { return P.State() == TLinkState::NotConnected; }) ||
          P.Chat.LinkEnd() != TLinkEnd::Refused)
        return Fail("refused for good", P);
      P.Chat.SetPassword("pw");
      if (P.Chat.Connect() != 0) return Fail("connect", P);
      // The channel to return to went with the Disconnect: asked for again, as the person would.
      if (!P.SettleAt([&] { return P.State() == TLinkState::Connected && !P.Chat.CurrentChannel().empty(); }))
        return Fail("login", P);
      if (!P.InHome()) P.Chat.SendLine("/join " + Home);
      if (!P.SettleAt([&] { return P.InHome(); })) return Fail("join", P);
      return true;
    }
  }
}

void Print(const char* When, const Usage& U) {
  std::printf("%-22s %4d fds, %3d threads, %7ld kB resident\n", When, U.Fds, U.Threads, U.RssKb);
}

int Soak(int Cycles) {
  Resolver names(WinSock::CurrentResolver());
  WinSock::Resolver* old = WinSock::SetResolver(&names);
  Gateway gw;
  if (gw.Port() == 0) return 1;
  int status = 0;
  {
    Relay relay(gw.Port());
    Program p(relay.Port());
    if (!FirstLogin(p)) return 1;
    Usage early;
    QElapsedTimer real;
    real.start();
    for (int i = 0; i < Cycles; ++i) {
      if (!Cycle(i % 5, p, relay, names)) {
        std::fprintf(stderr, "cycle %d of kind %d\n", i, i % 5);
        status = 1;
        break;
      }
      if (i + 1 == 10) {
        Pump([] { return false; }, 50);  // let closed sockets be deleted
        early = Measure();
      }
    }
    Pump([] { return false; }, 50);
    const Usage late = Measure();
    std::printf("soak: %d connect-drop cycles (reset, hanging lookup, refused connect, half-open held, "
                "wrong password) in %.1f s real, %.1f h on the driven clock, %d logins refused\n",
                Cycles, real.elapsed() / 1000.0, static_cast<double>(p.Ms - 1000000) / 3.6e6, p.Refusals);
    Print("after 10 cycles:", early);
    Print("after all cycles:", late);
    const double growth = early.RssKb > 0 ? 100.0 * (late.RssKb - early.RssKb) / early.RssKb : 0.0;
    const bool ok = late.Fds == early.Fds && late.Threads == early.Threads && growth <= 5.0;
    std::printf("fds %+d, threads %+d, memory %+.1f %% (goal: 0, 0, within 5 %%): %s\n", late.Fds - early.Fds,
                late.Threads - early.Threads, growth, ok ? "met" : "NOT MET");
    std::printf("lookups: %d by the system's resolver; open at the end, the live connection included: "
                "%zu lookups held, %zu relay links, %zu gateway connections\n",
                names.SystemAsked, names.Held(), relay.Links(), gw.Connections());
    if (!ok) status = 1;
    p.Chat.Disconnect();
  }
  WinSock::SetResolver(old);
  return status;
}

// One figure of the second part.
struct BackTime {
  std::int64_t AcceptingAt = 0;  // driven clock: the gateway takes logins again
  std::int64_t StepMs = 0;       // the wait that was running then (or that began next)
  std::int64_t BackAt = 0;       // driven clock: back in the channel
  double RealMs = 0;             // real time of the last attempt, over loopback
};

bool Report(const char* Case, const BackTime& B) {
  const std::int64_t took = B.BackAt - B.AcceptingAt;
  const bool ok = took <= B.StepMs + 1000 && B.BackAt > 0;
  std::printf("  %-52s %6.1f s (+%5.1f ms real) against the step %5.1f s: %s\n", Case,
              static_cast<double>(took) / 1000.0, B.RealMs, static_cast<double>(B.StepMs) / 1000.0, ok ? "met" : "NOT MET");
  return ok;
}

// Advances P's clock to At, stepping through the waits that end before it; Accepting runs at At.
bool RunUntilBack(Program& P, std::int64_t At, const std::function<bool()>& Accepting, BackTime& B) {
  while (!P.InHome()) {
    if (!P.Waiting()) return Fail("waiting", P);
    const std::int64_t due = P.Ms + P.Chat.ReconnectDelay();  // the wait started at this very moment
    if (At >= 0 && At < P.Ms) At = P.Ms;
    if (At >= 0 && At <= due) {
      P.Advance(At - P.Ms);
      if (!Accepting()) return Fail("gateway accepting", P);
      B.AcceptingAt = P.Ms;
      B.StepMs = P.Chat.ReconnectDelay();
      At = -1;
    }
    const int changes = P.Changes;
    QElapsedTimer real;
    real.start();
    P.Advance(due - P.Ms);
    if (!P.SettleAt([&] { return P.InHome() || (P.Changes > changes + 1 && P.Waiting()); }))
      return Fail("attempt", P);
    B.RealMs = static_cast<double>(real.nsecsElapsed()) / 1e6;
  }
  B.BackAt = P.Ms;
  return true;
}

int BackInTheChannel() {
  Resolver names(WinSock::CurrentResolver());
  WinSock::Resolver* old = WinSock::SetResolver(&names);
  int status = 0;
  const std::int64_t downs[] = {0, 3000, 12000, 60000, 400000};
  std::printf("back in the channel after the gateway takes logins again (waits without jitter; the "
              "clock stands still while bytes cross loopback):\n");
  for (std::int64_t down : downs) {  // a gateway restart, down this long
    Gateway gw;
    Program p(gw.Port());
    if (!FirstLogin(p)) return 1;
    if (!gw.Stop() || !p.SettleAt([&] { return p.Waiting(); })) return Fail("restart", p), 1;
    BackTime b;
    if (!RunUntilBack(p, p.Ms + down, [&] { return gw.Restart(); }, b)) return 1;
    const std::string what = "gateway restart, down " + std::to_string(down / 1000) + " s:";
    if (!Report(what.c_str(), b)) status = 1;
    p.Chat.Disconnect();
  }
  for (std::int64_t down : downs) {  // the first attempt found the gateway down
    Gateway gw;
    Program p(gw.Port());
    if (!gw.Stop()) return 1;
    if (p.Chat.Connect() != 0 || !p.SettleAt([&] { return p.Waiting(); })) return Fail("first attempt", p), 1;
    // No channel was asked for yet: the gateway's own is the one it is back in.
    p.Target = "Chat";
    BackTime b;
    if (!RunUntilBack(p, 1000000 + down, [&] { return gw.Restart(); }, b)) return 1;
    const std::string what = "first attempt found it down, up after " + std::to_string(down / 1000) + " s:";
    if (!Report(what.c_str(), b)) status = 1;
    p.Chat.Disconnect();
  }
  for (bool silent : {false, true}) {  // half-open, the old session held 45 s
    Gateway gw;
    Relay relay(gw.Port());
    Program p(relay.Port());
    if (!FirstLogin(p)) return 1;
    if (silent) {
      relay.Kill();
      p.Advance(TSilenceWatch::QuietMs);
      p.Advance(TSilenceWatch::AnswerMs);
    } else {
      relay.ResetAll(true);
    }
    if (!p.SettleAt([&] { return p.Waiting(); })) return Fail("drop noticed", p), 1;
    BackTime b;
    const int refusalsBefore = p.Refusals;
    if (!RunUntilBack(p, p.Ms + 45000, [&] {
          relay.Release();
          return Pump([&] { return gw.Connections() == 0; });
        }, b))
      return 1;
    const std::string what = std::string("half-open (") + (silent ? "silence watch" : "reset on our side") +
                             "), held 45 s, " + std::to_string(p.Refusals - refusalsBefore) + " refused:";
    if (!Report(what.c_str(), b)) status = 1;
    p.Chat.Disconnect();
  }
  WinSock::SetResolver(old);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int boxes = 0;  // the box of a first attempt that failed, or of a refused login: answered at once
  SetMessageBoxHook([&boxes](const MessageBoxRequest&) {
    ++boxes;
    return IDOK;
  });
  int cycles = 1000;
  if (argc > 1) cycles = std::atoi(argv[1]);
  const int soak = Soak(cycles);
  std::fflush(stdout);
  const int back = BackInTheChannel();
  return soak != 0 || back != 0 ? 1 : 0;
}
