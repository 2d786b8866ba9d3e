// A guard left running: the main window (offscreen, shown) connected over loopback to the local
// gateway, with the channel bot guarding "Soak" (Autoban on for enemies, Squelch Spammers on)
// and Keep Logs on, while 2,000 users come and go: 1,960 talkers visit the channel eight at a
// time and talk (one in 98 of them says a line three times running, once a connection of the
// window), and 40 enemies enter again and again, each entry to be answered by one ban (an
// administrator of the channel lifts it after). The window's connection is lost (a read fails
// with a reset) and made again 100 times on the way; the users wait while it is away. The gateway
// and the users run in a process of their own, so that the memory measured is the window's.
// Printed:
//  - the window's resident memory after the run against after its first tenth (goal: at most
//    1.2 times), with what the log on the screen holds at each tenth, since that log keeps every
//    line it is given: the same without it, and as it would be with the log capped;
//  - whether the kept log file holds every line the log was given, in order;
//  - whether every enemy was banned exactly once for each of its entries, and nobody else.
// The bot's clock is driven: the talkers speak in turns of 250 ms of it (the number in each line
// says which), so that a talker who says one line in eight is no spammer however fast the flood
// runs and however the gateway bunches the lines, and one who says the same line three times
// running is.
// Usage: bench_soak [LINES]   (default 2,000,000 talk lines)

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "About.h"
#include "BattleChat.h"
#include "ChannelBot.h"
#include "ChatLog.h"
#include "Config.h"
#include "Dialogs.h"
#include "Help.h"
#include "LogFile.h"
#include "Profile.h"
#include "Setup.h"
#include "SpinEdit.h"
#include "TcpGateway.h"
#include "Unit1.h"
#include "WinSockPosix.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string Channel = "Soak";
const std::string Viewer = "viewer";
const std::string Keeper = "keeper";
constexpr int Talkers = 1960;
constexpr int Enemies = 40;
constexpr int Present = 8;              // talkers in the channel at once
constexpr int VisitLines = 100;         // lines a talker says in one visit
constexpr int SpammerEvery = 98;        // one talker in this many spams once a visit
constexpr int EntriesEach = 25;         // entries of each enemy
constexpr int Reconnects = 100;
constexpr std::uint64_t InFlight = 20000;  // talk lines said ahead of the window's log at most
constexpr int Pending = 128;            // a talker's lines not yet passed on by the gateway at most
constexpr std::int64_t BotMsPerTurn = 250;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string TalkerName(int I) {
  char name[16];
  std::snprintf(name, sizeof name, "u%04d", I);
  return name;
}
std::string EnemyName(int I) {
  char name[16];
  std::snprintf(name, sizeof name, "x%02d", I);
  return name;
}

// Resident memory of the whole process, in bytes.
std::size_t ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return static_cast<std::size_t>(std::strtoull(line.c_str() + 6, nullptr, 10)) * 1024;
  return 0;
}

// The local gateway on a thread of its own.
class GatewayThread {
 public:
  GatewayThread() {
    FThread.start();
    FContext.moveToThread(&FThread);
    QMetaObject::invokeMethod(
        &FContext,
        [this] {
          gateway::GatewayConfig config;
          config.keepAliveSeconds = 0;
          config.motd = {"soak"};
          config.quota = false;  // the users talk far faster than the quota allows
          config.maxConnections = Talkers + Enemies + 10;
          // The users send only so far ahead of the window's log (InFlight), so what waits for a
          // reader stays small; a window that stops reading is not dropped for it.
          config.outputLimit = std::size_t(1) << 30;
          config.admins = {Viewer, Keeper};
          FGateway = std::make_unique<gateway::TcpGateway>(config);
          FGateway->listen(QHostAddress(QHostAddress::LocalHost), 0);
          FPort = FGateway->port();
        },
        Qt::BlockingQueuedConnection);
  }
  ~GatewayThread() {
    QMetaObject::invokeMethod(&FContext, [this] { FGateway.reset(); }, Qt::BlockingQueuedConnection);
    FThread.quit();
    FThread.wait();
  }
  quint16 Port() const { return FPort; }

 private:
  QThread FThread;
  QObject FContext;
  std::unique_ptr<gateway::TcpGateway> FGateway;
  quint16 FPort = 0;
};

// The window's sockets, with a read that fails once (a reset by the peer) when asked: a lost
// connection as the window meets one.
class LosingApi : public WinSock::PosixApi {
 public:
  std::atomic<bool> Lose{false};
  int recv(WinSock::SOCKET S, char* Buf, int Len, int Flags) override {
    if (!Lose.exchange(false)) return PosixApi::recv(S, Buf, Len, Flags);
    WSASetLastError(10054);
    return -1;
  }
};

// What the window's process and the users' tell each other, in memory mapped for both.
struct Shared {
  std::atomic<std::uint64_t> LoggedTalk{0};  // talk lines in the window's log
  std::atomic<std::uint64_t> Slack{0};        // talk lines said that the window will never see
  std::atomic<std::uint64_t> SentTalk{0};
  std::atomic<bool> Paused{false};            // the window is reconnecting
  std::atomic<int> Session{0};                // the window's connections so far
  std::atomic<bool> ViewerLeft{false};        // the gateway has let the window's old connection go
  std::atomic<bool> Ready{false};             // every user logged in
  std::atomic<bool> Go{false};                // the window is in the channel
  std::atomic<bool> Done{false};              // every line sent, every enemy settled
  std::atomic<bool> Failed{false};
  std::atomic<bool> Stop{false};
  std::atomic<int> Port{0};
  // What the users saw: per enemy, its entries into the channel and the bans the keeper heard of.
  std::atomic<int> Entries[Enemies];
  std::atomic<int> Bans[Enemies];
  std::atomic<int> OtherBans{0};       // bans of anyone but an enemy
  std::atomic<int> RefusedEntries{0};  // an enemy still banned when it came back
  std::atomic<int> Spams{0};           // lines said three times running
};

// The 2,000 users and the channel's keeper (an administrator), all on one thread over
// non-blocking sockets.
class Users {
 public:
  Users(quint16 Port, Shared& S, std::uint64_t Lines) : FShared(S), FLines(Lines) {
    FThread = std::thread([this, Port] { Run(Port); });
  }
  ~Users() {
    FShared.Stop = true;
    FThread.join();
  }
 private:
  enum class Kind { Talker, Enemy, Keeper };
  enum class Where { Away, Entering, In, Unbanning };
  struct Conn {
    int Fd = -1;
    Kind K = Kind::Talker;
    int Index = 0;
    std::string Name;
    std::string Out;
    std::string In;
    bool LoggedIn = false;
    Where At = Where::Away;
    int Left = 0;            // a talker's lines still to say in this visit
    int SpamSession = -1;    // the window's connection in which this talker last spammed
    std::uint64_t Back = 0;  // an enemy comes back once this many talk lines were sent
  };

  static bool Spammer(const Conn& C) { return C.K == Kind::Talker && C.Index % SpammerEvery == 7; }

  bool Open(Conn& C, quint16 Port) {
    C.Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(Port);
    if (::connect(C.Fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) return false;
    epoll_event e{};
    e.events = EPOLLIN | EPOLLOUT | EPOLLET;
    e.data.ptr = &C;
    return ::epoll_ctl(FPoll, EPOLL_CTL_ADD, C.Fd, &e) == 0;
  }

  void Flush(Conn& C) {
    std::size_t at = 0;
    while (at < C.Out.size()) {
      const ssize_t n = ::send(C.Fd, C.Out.data() + at, C.Out.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;  // the rest when the socket has room (EPOLLOUT)
      at += static_cast<std::size_t>(n);
    }
    C.Out.erase(0, at);
  }
  void Say(Conn& C, const std::string& Line) {
    C.Out.append(Line).append("\r\n");
    Flush(C);
  }

  // Reads what came and hands each whole line to Line.
  template <class F>
  void Receive(Conn& C, F&& Line) {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(C.Fd, buf, sizeof buf, 0);
      if (n <= 0) {
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) FShared.Failed = true;
        return;
      }
      // A talker only listens while it logs in; then what it hears is dropped.
      if (C.K == Kind::Talker && C.LoggedIn) continue;
      C.In.append(buf, static_cast<std::size_t>(n));
      std::size_t at = 0;
      for (std::size_t end; (end = C.In.find("\r\n", at)) != std::string::npos; at = end + 2)
        Line(std::string_view(C.In.data() + at, end - at));
      C.In.erase(0, at);
    }
  }

  void Heard(Conn& C, std::string_view Line) {
    const auto has = [&](std::string_view Prefix) { return Line.substr(0, Prefix.size()) == Prefix; };
    if (has("1007 CHANNEL \"Away")) C.LoggedIn = true;
    if (C.K == Kind::Keeper) {
      if (has("1005 TALK u")) {
        ++FHeard[static_cast<std::size_t>(std::atoi(std::string(Line.substr(11, 4)).c_str()))];
        return;
      }
      if (has(FInChannel)) C.LoggedIn = true;
      if (has(FViewerLeaves)) FShared.ViewerLeft = true;
      constexpr std::string_view banned = " has been banned by ";
      if (has("1018 INFO \"") && Line.find(banned) != std::string_view::npos) {
        const std::string_view name = Line.substr(11, Line.find(banned) - 11);
        if (name.size() == 3 && name[0] == 'x') ++FShared.Bans[std::atoi(std::string(name.substr(1)).c_str())];
        else ++FShared.OtherBans;
      }
      constexpr std::string_view lifted = " is no longer banned from this channel.";
      if (has("1018 INFO \"x") && Line.find(lifted) != std::string_view::npos) {
        Conn& enemy = *FEnemies[static_cast<std::size_t>(std::atoi(std::string(Line.substr(12, 2)).c_str()))];
        enemy.At = Where::Away;
        enemy.Back = FShared.SentTalk + 2000 + static_cast<std::uint64_t>(enemy.Index) * 97 % 3000;
      }
      return;
    }
    if (C.K != Kind::Enemy) return;
    if (has(FInChannel)) {
      C.At = Where::In;
      ++FShared.Entries[C.Index];
    } else if (has("1007 CHANNEL \"The Void")) {
      if (C.At == Where::In) {
        C.At = Where::Unbanning;
        Say(*FKeeper, "/unban " + C.Name);
      }
    } else if (has("1019 ERROR \"You are banned from that channel.")) {
      ++FShared.RefusedEntries;
      C.At = Where::Away;
      C.Back = FShared.SentTalk + 1000;
    }
  }

  void Run(quint16 Port) {
    FPoll = ::epoll_create1(0);
    std::vector<Conn> conns(Talkers + Enemies + 1);
    FHeard.assign(Talkers, 0);
    FSaid.assign(Talkers, 0);
    for (int i = 0; i < Talkers; ++i) conns[static_cast<std::size_t>(i)].Name = TalkerName(i);
    for (int i = 0; i < Enemies; ++i) {
      Conn& c = conns[static_cast<std::size_t>(Talkers + i)];
      c.K = Kind::Enemy;
      c.Index = i;
      c.Name = EnemyName(i);
      FEnemies.push_back(&c);
    }
    FKeeper = &conns.back();
    FKeeper->K = Kind::Keeper;
    FKeeper->Name = Keeper;
    for (int i = 0; i < Talkers; ++i) conns[static_cast<std::size_t>(i)].Index = i;

    const auto deadline = Clock::now() + std::chrono::seconds(1200);
    std::vector<epoll_event> events(256);
    const auto pump = [&](int TimeoutMs) {
      const int n = ::epoll_wait(FPoll, events.data(), static_cast<int>(events.size()), TimeoutMs);
      for (int i = 0; i < n; ++i) {
        Conn& c = *static_cast<Conn*>(events[static_cast<std::size_t>(i)].data.ptr);
        if (events[static_cast<std::size_t>(i)].events & EPOLLOUT) Flush(c);
        if (events[static_cast<std::size_t>(i)].events & (EPOLLIN | EPOLLHUP | EPOLLERR))
          Receive(c, [&](std::string_view Line) { Heard(c, Line); });
      }
      if (Clock::now() > deadline) FShared.Failed = true;
      return !FShared.Stop && !FShared.Failed;
    };

    // Logged in a hundred at a time, each into a channel of its own, so that the gateway's
    // first channel never holds them all.
    for (std::size_t from = 0; from + 1 < conns.size(); from += 100) {
      const std::size_t to = std::min(conns.size() - 1, from + 100);
      for (std::size_t i = from; i < to; ++i) {
        Conn& c = conns[i];
        if (!Open(c, Port)) FShared.Failed = true;
        c.Out = "\x03\x04" + c.Name + "\n\rpw\n\r/join Away" + c.Name + "\r\n";
      }
      while (pump(20) && !std::all_of(conns.begin() + static_cast<std::ptrdiff_t>(from),
                                      conns.begin() + static_cast<std::ptrdiff_t>(to),
                                      [](const Conn& c) { return c.LoggedIn; })) {
      }
    }
    if (!Open(*FKeeper, Port)) FShared.Failed = true;
    FKeeper->Out = "\x03\x04" + Keeper + "\n\rpw\n\r/join " + Channel + "\r\n";
    while (pump(20) && !FKeeper->LoggedIn) {
    }
    FShared.Ready = true;
    while (pump(20) && !FShared.Go) {
    }

    // The flood: Present talkers in the channel at once, one line each in turn; a talker who
    // has said its visit's lines leaves for its own channel and the next one comes in.
    std::vector<int> present;
    int next = 0;
    const auto enter = [&](Conn& C) {
      C.Left = VisitLines + C.Index % 7 * 10;
      Say(C, "/join " + Channel);
    };
    for (; next < Present; ++next) {
      present.push_back(next);
      enter(conns[static_cast<std::size_t>(next)]);
    }
    std::uint64_t sent = 0;
    std::int64_t turn = 0;  // the slots' turns so far, a talker's or not
    int enemiesDone = 0;
    static const char* const tails[] = {"anyone up for a game tonight?", "lol", "gg wp", "brb, dinner",
                                        "has anyone seen the new ladder map? it is something else"};
    while (pump(0)) {
      // Talk, as far ahead of the log as InFlight allows, and a few lines of each talker at a
      // time in the gateway: it passes on what it read from one connection all together, and a
      // talker whose lines all came one after another would look like a spammer.
      const std::uint64_t seen = FShared.LoggedTalk + FShared.Slack;
      const std::uint64_t before = sent;
      for (int tries = 0; sent < FLines && !FShared.Paused && sent < seen + InFlight && tries < Present; ++tries) {
        const std::size_t slot = static_cast<std::size_t>(++turn % Present);
        Conn& c = conns[static_cast<std::size_t>(present[slot])];
        if (FSaid[static_cast<std::size_t>(c.Index)] >= FHeard[static_cast<std::size_t>(c.Index)] + Pending) continue;
        tries = -1;
        const int session = FShared.Session;
        std::string line;
        int count = 1;
        if (Spammer(c) && c.Left <= 3) {
          // The same line three times running, then away: the window squelches the spammer and
          // would not hear them again until it reconnects, so they come once a connection.
          line = "buy cheap gold, whisper me";
          count = 3;
          c.SpamSession = session;
          ++FShared.Spams;
          c.Left = 0;
        } else {
          // Said at this turn: a talker's turn comes once in Present.
          line = c.Name + " " + std::to_string(turn) + " " + tails[(c.Index + turn) % 5];
          --c.Left;
        }
        for (int i = 0; i < count; ++i) c.Out.append(line).append("\r\n");
        sent += static_cast<std::uint64_t>(count);
        FSaid[static_cast<std::size_t>(c.Index)] += static_cast<std::uint64_t>(count);
        FShared.SentTalk = sent;
        if (c.Left <= 0) {
          c.Out.append("/join Away" + c.Name + "\r\n");
          Flush(c);
          int candidate = next;
          for (;;) {
            candidate = (candidate + 1) % Talkers;
            const Conn& t = conns[static_cast<std::size_t>(candidate)];
            if (std::find(present.begin(), present.end(), candidate) != present.end()) continue;
            if (Spammer(t) && t.SpamSession == session) continue;  // squelched in this connection
            break;
          }
          next = candidate;
          present[slot] = next;
          enter(conns[static_cast<std::size_t>(next)]);
        }
      }
      for (const int p : present) Flush(conns[static_cast<std::size_t>(p)]);
      // Enemies come back when their time has come, unless the window is away (its bot bans
      // them when it is back) or the lines are all said.
      enemiesDone = 0;
      for (Conn* e : FEnemies) {
        const bool more = FShared.Entries[e->Index] < EntriesEach && sent < FLines;
        if (e->At == Where::Away && more && sent >= e->Back && !FShared.Paused) {
          e->At = Where::Entering;
          Say(*e, "/join " + Channel);
        }
        if (e->At == Where::Away && !more) ++enemiesDone;
      }
      if (sent >= FLines && enemiesDone == Enemies) break;
      if (sent >= FLines || FShared.Paused) pump(5);
      else if (sent == before) pump(1);
    }
    FShared.Done = true;
    while (pump(20)) {
    }
    for (Conn& c : conns) ::close(c.Fd);
    ::close(FPoll);
  }

  Shared& FShared;
  const std::uint64_t FLines;
  std::thread FThread;
  int FPoll = -1;
  std::vector<Conn*> FEnemies;
  Conn* FKeeper = nullptr;
  std::vector<std::uint64_t> FHeard, FSaid;  // each talker's lines the gateway has passed on, and said
  const std::string FInChannel = "1007 CHANNEL \"" + Channel + "\"";
  const std::string FViewerLeaves = "1003 LEAVE " + Viewer + " ";
};

// The program's windows, wired as the program wires them.
struct Program {
  TForm1 Form;
  TAboutBox About;
  TForm2 Help;
  TOKBottomDlg Setup;
  TOKBottomDlg3 Config{&Form.Timer1};

  explicit Program(quint16 Port) {
    Form.SetWindows(&About, &Help, &Setup, &Config);
    TProfile profile = Form.Profile();
    profile.AntiFlood = false;  // the gateway's quota is off: the bot's lines leave at once
    profile.Bot.AutoBan = true;
    profile.Bot.EnemiesOnly = true;
    for (int i = 0; i < Enemies; ++i) profile.Bot.Enemies.push_back(EnemyName(i));
    profile.Bot.SquelchSpammers = true;
    Form.SetProfile(profile);
    Setup.Edit1->setText(QString::fromStdString(Viewer));
    Setup.Edit2->setText(QStringLiteral("pw"));
    Setup.Edit3->setText(QString::fromStdString(Channel));
    Setup.ComboBox1->setEditText(QStringLiteral("127.0.0.1"));
    Setup.SpinEdit1->SetText(QString::number(Port));
    Form.KeepLogs1->setChecked(true);
    Form.show();
    QApplication::processEvents();
  }
  ~Program() { Form.BattleChat1->Disconnect(); }
};

struct Sample {
  std::uint64_t Talk = 0;
  std::size_t Rss = 0;
  std::size_t ViewLines = 0;
  std::size_t ViewBytes = 0;  // the text of its lines, and what it keeps about each
};

Sample Take(const Program& P, std::uint64_t Talk) {
  Sample s;
  s.Talk = Talk;
  s.Rss = ResidentBytes();
  const TChatLines& lines = P.Form.RichEdit1->Lines();
  s.ViewLines = lines.Count();
  for (std::size_t i = 0; i < lines.Count(); ++i) s.ViewBytes += lines.Text(i).size();
  s.ViewBytes += s.ViewLines * 20;  // where each line's bytes are, its colour and look
  return s;
}

double Mb(std::size_t Bytes) { return static_cast<double>(Bytes) / 1e6; }

// The gateway and its users, in a process of their own.
int RunUsers(Shared& S, std::uint64_t Lines, int argc, char** argv) {
  QCoreApplication app(argc, argv);
  GatewayThread gateway;
  Users users(gateway.Port(), S, Lines);
  S.Port = gateway.Port();
  while (!S.Stop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t lines =
      argc > 1 ? std::max<std::uint64_t>(100'000, std::strtoull(argv[1], nullptr, 10)) : 2'000'000;
  // Two descriptors for each user: theirs and the gateway's.
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < 2 * (Talkers + Enemies) + 200) {
    std::printf("soak: %llu descriptors allowed, %d needed\n", static_cast<unsigned long long>(files.rlim_cur),
                2 * (Talkers + Enemies) + 200);
    return 1;
  }
  // The gateway and the users run in a process forked before anything of Qt has started, so that
  // the resident memory measured is the window's alone; the two share Shared, mapped for both.
  void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return 1;
  Shared& shared = *new (memory) Shared;
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) ::_exit(RunUsers(shared, lines, argc, argv));
  QApplication app(argc, argv);
  const auto waitedFrom = Clock::now();
  while (shared.Port == 0 && Clock::now() - waitedFrom < std::chrono::seconds(30))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  SetMessageBoxHook([](const MessageBoxRequest&) { return IDOK; });
  QTemporaryDir home;
  qputenv("XDG_DATA_HOME", home.path().toUtf8());
  LosingApi api;
  WinSock::Api* oldApi = WinSock::SetApi(&api);

  bool ok = shared.Port != 0;
  {
    Program program(static_cast<quint16>(shared.Port.load()));
    TForm1& form = program.Form;
    TBattleChat& chat = *form.BattleChat1;

    // Every line the log is given, as the kept file should hold it, goes to a file of the
    // benchmark's own (not to memory, which is measured).
    const QString expectedPath = home.filePath(QStringLiteral("expected.txt"));
    std::FILE* expected = std::fopen(expectedPath.toLocal8Bit().constData(), "w");
    std::uint64_t logLines = 0;
    std::int64_t botNow = 50'000'000;
    form.OnLogLine = [&](TObject*, std::string_view Line) {
      ++logLines;
      // The bot's clock: the moment the line being handled was said ("<u0123> u0123 SEQ ...").
      if (Line.size() > 14 && Line[8] == 'u' && Line.substr(0, 2) == "<u")
        botNow = 50'000'000 + std::atoll(std::string(Line.substr(14, 12)).c_str()) * BotMsPerTurn;
      std::fwrite(Line.data(), 1, Line.size(), expected);
      std::fputc('\n', expected);
      // "<u0123> u0123 ..." and the spammers' line; not "<u0123> 0030", a user's flags.
      if (Line.size() > 8 && Line.substr(0, 2) == "<u" && Line.substr(6, 2) == "> " && (Line[8] == 'u' || Line[8] == 'b'))
        shared.LoggedTalk.fetch_add(1, std::memory_order_relaxed);
    };
    form.ChannelBot1->SetClock([&botNow] { return botNow; });
    std::size_t squelches = 0;
    form.BattleChat1->OnLineSent = [previous = form.BattleChat1->OnLineSent, &squelches](TObject* Sender,
                                                                                          std::string Text) {
      if (Text.rfind("/squelch ", 0) == 0) ++squelches;
      if (previous) previous(Sender, std::move(Text));
    };

    QEventLoop loop;
    const auto start = Clock::now();
    Clock::time_point floodStart{};
    std::vector<Sample> samples;
    int reconnects = 0;
    enum class Step { Users, Connecting, Flood, Settling, Losing, Back, Draining } step = Step::Users;
    Clock::time_point settleSince{};
    Clock::time_point quietSince{};
    std::uint64_t lastLogLines = 0;
    QTimer turn;
    turn.setInterval(1);
    QObject::connect(&turn, &QTimer::timeout, [&] {
      if (shared.Failed || Clock::now() - start > std::chrono::seconds(1200)) {
        ok = false;
        loop.quit();
        return;
      }
      // The run's tenths and its reconnects go by the lines said.
      const std::uint64_t talk = shared.SentTalk;
      switch (step) {
        case Step::Users:
          if (!shared.Ready) return;
          form.Connect1Click(nullptr);
          step = Step::Connecting;
          return;
        case Step::Connecting:
          if (chat.LinkState() != TLinkState::Connected || chat.CurrentChannel() != Channel) return;
          shared.Session = 1;
          shared.Go = true;
          floodStart = Clock::now();
          step = Step::Flood;
          return;
        case Step::Flood:
          while (samples.size() < 10 && talk >= lines * (samples.size() + 1) / 10) samples.push_back(Take(program, talk));
          if (shared.Done) {
            step = Step::Draining;
            quietSince = Clock::now();
            return;
          }
          if (reconnects < Reconnects && talk >= lines * static_cast<std::uint64_t>(reconnects + 1) / (Reconnects + 1)) {
            // The users hold their tongues until the window has heard what they said: what is
            // said while it is away is lost to it, and the run is about what it keeps.
            shared.Paused = true;
            settleSince = Clock::now();
            step = Step::Settling;
          }
          return;
        case Step::Settling:
          if (shared.LoggedTalk + shared.Slack < shared.SentTalk &&
              Clock::now() - settleSince < std::chrono::seconds(5))
            return;
          // The next read of the window's socket fails: the connection is lost. A question of
          // its own brings that read.
          shared.ViewerLeft = false;
          api.Lose = true;
          chat.SendLine("/whoami");
          step = Step::Losing;
          return;
        case Step::Losing:
          if (chat.LinkState() != TLinkState::WaitingToReconnect) return;
          // Once the gateway has let the old connection go, so that the name is free again: at
          // once rather than after the reconnect's wait, as a press of Connect does.
          if (!shared.ViewerLeft) return;
          chat.Connect();
          ++reconnects;
          step = Step::Back;
          return;
        case Step::Back:
          if (chat.LinkState() != TLinkState::Connected || chat.CurrentChannel() != Channel) return;
          // What was said while the window was away it never hears.
          shared.Slack = shared.SentTalk - shared.LoggedTalk;
          shared.Session = shared.Session + 1;
          shared.Paused = false;
          step = Step::Flood;
          return;
        case Step::Draining:
          if (logLines != lastLogLines) {
            lastLogLines = logLines;
            quietSince = Clock::now();
            return;
          }
          if (Clock::now() - quietSince < std::chrono::milliseconds(500)) return;
          loop.quit();
          return;
      }
    });
    turn.start();
    loop.exec();
    turn.stop();
    const double floodSeconds = Seconds(Clock::now() - floodStart);
    if (form.LogFile()) form.LogFile()->Flush();
    const Sample last = Take(program, shared.LoggedTalk);
    std::fclose(expected);
    const std::uint64_t logged = logLines;
    const std::size_t finalSquelches = squelches;
    form.OnLogLine = nullptr;

    // The kept file, day by day, against every line the log was given.
    std::size_t inFile = 0, matching = 0;
    {
      std::ifstream want(expectedPath.toStdString());
      QDir folder(home.filePath(QStringLiteral("Korvane/logs/") + QString::fromStdString(Viewer)));
      bool same = true;
      std::string wanted;
      for (const QString& name : folder.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
        std::ifstream kept(folder.filePath(name).toStdString());
        for (std::string line; std::getline(kept, line);) {
          ++inFile;
          // "YYYY-MM-DD HH:MM:SS " before each line
          if (same && std::getline(want, wanted) && line.size() >= 20 && line.compare(20, std::string::npos, wanted) == 0)
            ++matching;
          else
            same = false;
        }
      }
    }

    // The users are done: their process ends.
    const bool done = shared.Done;
    shared.Stop = true;
    ::waitpid(child, nullptr, 0);
    int wrongBans = 0, entries = 0;
    for (int i = 0; i < Enemies; ++i) {
      entries += shared.Entries[i];
      wrongBans += shared.Entries[i] != shared.Bans[i];
    }
    ok = ok && done;

    std::printf("soak: %d users coming and going (%d talkers, %d at once, %d enemies), the bot guarding with Autoban"
                " (enemies) and Squelch Spammers, Keep Logs on, %d reconnects%s\n",
                Talkers + Enemies, Talkers, Present, Enemies, reconnects, done ? "" : "  (DID NOT COMPLETE)");
    std::printf("  %llu talk lines said, %llu of them in the log; %llu log lines in all, in %.1f s (%.0f lines/s)\n",
                static_cast<unsigned long long>(shared.SentTalk.load()),
                static_cast<unsigned long long>(shared.LoggedTalk.load()), static_cast<unsigned long long>(logged),
                floodSeconds, static_cast<double>(logged) / floodSeconds);
    std::printf("  resident memory and the log on the screen, at each tenth of the talk:\n");
    std::printf("    talk lines   resident MB   log lines   log MB   resident less log MB\n");
    for (const Sample& s : samples)
      std::printf("    %10llu   %11.1f   %9zu   %6.1f   %20.1f\n", static_cast<unsigned long long>(s.Talk), Mb(s.Rss),
                  s.ViewLines, Mb(s.ViewBytes), Mb(s.Rss) - Mb(s.ViewBytes));
    std::printf("    %10s   %11.1f   %9zu   %6.1f   %20.1f\n", "end", Mb(last.Rss), last.ViewLines, Mb(last.ViewBytes),
                Mb(last.Rss) - Mb(last.ViewBytes));
    if (!samples.empty()) {
      const Sample& first = samples.front();
      std::printf("  resident memory, end against the first tenth: %.2f times   (goal <= 1.2)\n",
                  static_cast<double>(last.Rss) / static_cast<double>(first.Rss));
      std::printf("  the same without the log on the screen (it keeps every line it is given): %.2f times\n",
                  (Mb(last.Rss) - Mb(last.ViewBytes)) / (Mb(first.Rss) - Mb(first.ViewBytes)));
      // A log on the screen capped at Cap lines would hold, at most, Cap lines of this size.
      const double perLine = static_cast<double>(last.ViewBytes) / static_cast<double>(std::max<std::size_t>(1, last.ViewLines));
      for (const std::size_t cap : {std::size_t(1'000'000), std::size_t(100'000)}) {
        const double firstView = static_cast<double>(std::min(first.ViewLines, cap)) * perLine;
        const double lastView = static_cast<double>(std::min(last.ViewLines, cap)) * perLine;
        std::printf("  with the log on the screen capped at %zu lines: about %.2f times (its lines %.1f MB at the end)\n",
                    cap,
                    (static_cast<double>(last.Rss) - static_cast<double>(last.ViewBytes) + lastView) /
                        (static_cast<double>(first.Rss) - static_cast<double>(first.ViewBytes) + firstView),
                    lastView / 1e6);
      }
    }
    const bool fileOk = inFile == logged && matching == logged;
    std::printf("  the kept log: %zu lines, %zu of the %llu the log was given in order  (%s)\n", inFile, matching,
                static_cast<unsigned long long>(logged), fileOk ? "every line" : "LINES MISSING OR OUT OF ORDER");
    const bool bansOk = wrongBans == 0 && shared.OtherBans == 0 && shared.RefusedEntries == 0;
    std::printf("  enemies: %d entries, every one banned exactly once: %s (%d enemies off, %d bans of others, %d"
                " entries refused as still banned)\n",
                entries, bansOk ? "yes" : "NO", wrongBans, shared.OtherBans.load(), shared.RefusedEntries.load());
    std::printf("  spammers: %d said a line three times running, %zu squelches sent\n", shared.Spams.load(), finalSquelches);
    ok = ok && fileOk && bansOk && reconnects == Reconnects;
  }
  WinSock::SetApi(oldApi);
  shared.Stop = true;
  ::waitpid(child, nullptr, 0);
  return ok ? 0 : 1;
}
