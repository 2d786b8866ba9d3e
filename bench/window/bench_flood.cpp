// The whole program under a flood: the main window (offscreen, shown, with its log and user list)
// connected over loopback to the local gateway, running on its own thread with the flood quota
// off, while many users in the channel talk as fast as they can write. Printed in one run:
//  - how late a 10 ms timer on the window's event loop fires during the flood (goal: p99 at most
//    50 ms);
//  - whether every line reached the log, in the order the gateway relayed it (a witness client in
//    the channel records that order);
//  - lines per second into the log against the chat client alone (TBattleChat with a counting
//    handler) on the same traffic through the same gateway (goal: ratio at least 0.25).
// Then the same lines, as the witness received them, are replayed from a loopback peer as fast as
// the socket takes them, to the window and to the chat client alone: the same three figures where
// the client, not the gateway, sets the pace.
// Last, a second window connected and idle beside the flooded one, on the same event loop: how
// late its own timer fires. And Keep Logs on against off: the same replay to the window with its log also kept on disk
// (goal: at least 0.8 of the lines per second into the log), and whether the file holds every
// line in order once its writer has caught up.
// And the window with its channel bot on (Autoban, a key word, Squelch Spammers, Log Accounts)
// against the bot off, on the replayed lines: lines per second into the log (goal: ratio at
// least 0.8).
// And Keep Logs on a disk that stalls for a minute under the replayed flood: the loop's lateness
// (goal: p99 at most 50 ms), whether the lines counted as lost are those missing from the file,
// and how long Keep Logs takes to close while the disk stalls (goal: at most 2 s).
// And the flood through the chat API: the same senders in the gateway's home channel, the window
// connected to the gateway's API side over ws://, three runs: the loop's lateness (goal: p99 at
// most 50 ms, the median of the runs) and whether every line reached the log in order.
// Usage: bench_flood [SENDERS [LINES_EACH]]   (default 20 users, 25,000 lines each)
//        bench_flood replay | keeplogs | bot  (only the replays, only Keep Logs on against off,
//                                              or only the bot on against off)
//        bench_flood stall [SECONDS]          (only the stalled disk, stalling 60 s or SECONDS)
//        bench_flood bot on|off | keeplogs on|off  (one replay with the bot or Keep Logs on or off,
//                                                   for a profiler)
//        bench_flood api [RUNS [SENDERS [LINES_EACH]]]  (only the flood through the chat API,
//                                                         3 runs of 20 users, 25,000 lines each)

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "About.h"
#include "BattleChat.h"
#include "Profile.h"
#include "Config.h"
#include "Dialogs.h"
#include "Help.h"
#include "Setup.h"
#include "SpinEdit.h"
#include "TcpGateway.h"
#include "Unit1.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string Channel = "Flood";
const std::string Receiver = "viewer";
// The chat API side names the bot of this key Receiver; an API bot stays in the home channel.
const char* const ApiKey = "flood-key";
const std::string ApiChannel = "Chat";
// Runs with a switch on and off, one after the other, that a comparison takes.
constexpr int ComparedPairs = 5;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The local gateway on a thread of its own, so that its work is not counted as the window's;
// with Api, its chat API side too (ws://, no rate limit).
class GatewayThread {
 public:
  explicit GatewayThread(bool Api = false) {
    FThread.start();
    FContext.moveToThread(&FThread);
    QMetaObject::invokeMethod(
        &FContext,
        [this, Api] {
          gateway::GatewayConfig config;
          config.keepAliveSeconds = 0;
          config.motd = {"flood"};
          config.quota = false;  // the senders talk far faster than the quota allows
          // The whole flood may wait for a slow reader: the reader's speed is what is measured.
          config.outputLimit = std::size_t(1) << 31;
          config.api.keys = {{ApiKey, Receiver}};
          config.api.outputLimit = config.outputLimit;
          FGateway = std::make_unique<gateway::TcpGateway>(config);
          FGateway->listen(QHostAddress(QHostAddress::LocalHost), 0);
          FPort = FGateway->port();
          if (Api && FGateway->listenApi(QHostAddress(QHostAddress::LocalHost), 0)) FUrl = FGateway->api()->url();
        },
        Qt::BlockingQueuedConnection);
  }
  ~GatewayThread() {
    QMetaObject::invokeMethod(&FContext, [this] { FGateway.reset(); }, Qt::BlockingQueuedConnection);
    FThread.quit();
    FThread.wait();
  }
  quint16 Port() const { return FPort; }
  // The API side's "ws://..." address; empty without it.
  const QString& Url() const { return FUrl; }

 private:
  QThread FThread;
  QObject FContext;
  std::unique_ptr<gateway::TcpGateway> FGateway;
  quint16 FPort = 0;
  QString FUrl;
};

// The users who flood the channel, and a witness who records the order in which the gateway
// relays their talk. All run on one thread over non-blocking sockets. The senders squelch one
// another, so the gateway sends each line to the receiver and the witness only.
class Flooders {
 public:
  Flooders(quint16 Port, int Senders, int LinesEach, std::string Room = Channel)
      : FSenders(Senders), FLinesEach(LinesEach), FChannel(std::move(Room)) {
    FThread = std::thread([this, Port] { Run(Port); });
  }
  ~Flooders() {
    FStop = true;
    FThread.join();
  }
  bool Failed() const { return FFailed; }
  bool Started() const { return FStarted; }
  Clock::time_point StartTime() const { return FStart; }
  std::size_t Witnessed() const { return FWitnessed; }
  // (sender, sequence number) of each talk line, in the order the witness received them.
  const std::vector<std::pair<int, int>>& Order() const { return FOrder; }
  // The talk lines as the witness received them, for replaying at loopback speed.
  const std::string& Traffic() const { return FTraffic; }
  std::size_t Total() const { return static_cast<std::size_t>(FSenders) * static_cast<std::size_t>(FLinesEach); }

  static std::string Name(int Sender) {
    char name[16];
    std::snprintf(name, sizeof name, "s%02d", Sender);
    return name;
  }
  static std::string Text(int Sender, int N) {
    static const char* const tails[] = {"anyone up for a game tonight?", "lol", "gg wp", "brb, dinner",
                                        "has anyone seen the new ladder map? it is something else"};
    return Name(Sender) + " " + std::to_string(N) + " " + tails[(Sender + N) % 5];
  }
  // Reads "sNN N ..." back; false for any other text.
  static bool Parse(std::string_view Text, int& Sender, int& N) {
    return std::sscanf(std::string(Text.substr(0, 24)).c_str(), "s%d %d", &Sender, &N) == 2;
  }

 private:
  struct Conn {
    int Fd = -1;
    std::string Out;
    std::size_t Sent = 0;
    std::string In;
    std::size_t Scanned = 0;
    std::vector<std::string> Lines;  // kept until the flood starts; the witness parses after
  };

  void Run(quint16 Port) {
    std::vector<Conn> conns(static_cast<std::size_t>(FSenders) + 1);  // the last is the witness
    Conn& witness = conns.back();
    for (std::size_t i = 0; i < conns.size(); ++i) {
      conns[i].Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(Port);
      ::connect(conns[i].Fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      const std::string name = i + 1 == conns.size() ? std::string("witness") : Name(static_cast<int>(i));
      conns[i].Out = "\x03\x04" + name + "\n\rpw\n\r";
    }
    enum class Step { LoggingIn, Squelching, WaitingForReceiver, Flooding } step = Step::LoggingIn;
    auto hasLine = [](const Conn& c, std::string_view prefix, std::size_t times = 1) {
      std::size_t n = 0;
      for (const std::string& l : c.Lines) n += l.compare(0, prefix.size(), prefix) == 0;
      return n >= times;
    };
    std::vector<pollfd> fds(conns.size());

    const auto deadline = Clock::now() + std::chrono::seconds(600);
    while (!FStop && Clock::now() < deadline) {
      for (std::size_t i = 0; i < conns.size(); ++i) {
        fds[i].fd = conns[i].Fd;
        fds[i].events = POLLIN | (conns[i].Sent < conns[i].Out.size() ? POLLOUT : 0);
      }
      if (::poll(fds.data(), fds.size(), 20) < 0) break;
      for (std::size_t i = 0; i < conns.size(); ++i) {
        Conn& c = conns[i];
        if ((fds[i].revents & POLLOUT) && c.Sent < c.Out.size()) {
          const ssize_t n = ::send(c.Fd, c.Out.data() + c.Sent, c.Out.size() - c.Sent, MSG_NOSIGNAL);
          if (n > 0) c.Sent += static_cast<std::size_t>(n);
          if (c.Sent == c.Out.size()) {
            c.Out.clear();
            c.Sent = 0;
          }
        }
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) Receive(c, &c == &witness, step == Step::Flooding);
      }
      switch (step) {
        case Step::LoggingIn:
          if (std::all_of(conns.begin(), conns.end(), [&](const Conn& c) { return hasLine(c, "1007 CHANNEL"); })) {
            for (int s = 0; s < FSenders; ++s) {
              Conn& c = conns[static_cast<std::size_t>(s)];
              c.Out += "/join " + FChannel + "\r\n";
              for (int t = 0; t < FSenders; ++t)
                if (t != s) c.Out += "/squelch " + Name(t) + "\r\n";
            }
            witness.Out += "/join " + FChannel + "\r\n";
            step = Step::Squelching;
          }
          break;
        case Step::Squelching:
          if (std::all_of(conns.begin(), conns.end() - 1,
                          [&](const Conn& c) {
                            return hasLine(c, "1018 INFO \"s", static_cast<std::size_t>(FSenders - 1));
                          }) &&
              hasLine(witness, "1007 CHANNEL \"" + FChannel)) {
            step = Step::WaitingForReceiver;
            FReady = true;
          }
          break;
        case Step::WaitingForReceiver:
          // The receiver joins after the witness (a JOIN) or before it (in the user list).
          if (hasLine(witness, "1002 JOIN " + Receiver + " ") || hasLine(witness, "1001 USER " + Receiver + " ")) {
            // Every line prepared first, so that the senders only write.
            for (int s = 0; s < FSenders; ++s) {
              Conn& c = conns[static_cast<std::size_t>(s)];
              c.Lines.clear();
              for (int n = 0; n < FLinesEach; ++n) c.Out += Text(s, n) + "\r\n";
            }
            witness.Lines.clear();
            FOrder.reserve(Total());
            FTraffic.reserve(Total() * 64);
            FStart = Clock::now();
            FStarted = true;
            step = Step::Flooding;
          }
          break;
        case Step::Flooding:
          break;
      }
    }
    if (!FStop) FFailed = true;
    for (Conn& c : conns) ::close(c.Fd);
  }

  void Receive(Conn& C, bool Witness, bool Flooding) {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(C.Fd, buf, sizeof buf, 0);
      if (n <= 0) {
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) FFailed = true;
        return;
      }
      // Once the flood runs, only the witness reads what arrives; the senders discard it.
      if (Flooding && !Witness) continue;
      C.In.append(buf, static_cast<std::size_t>(n));
      std::size_t at = 0;
      for (std::size_t end; (end = C.In.find("\r\n", at)) != std::string::npos; at = end + 2) {
        const std::string_view line(C.In.data() + at, end - at);
        if (!Flooding) {
          C.Lines.emplace_back(line);
          continue;
        }
        // 1005 TALK sNN 0010 "sNN N text"
        const std::size_t quote = line.find('"');
        int sender = 0, number = 0;
        if (line.substr(0, 9) == "1005 TALK" && quote != std::string_view::npos &&
            Parse(line.substr(quote + 1), sender, number)) {
          FOrder.emplace_back(sender, number);
          FTraffic.append(line).append("\r\n");
          ++FWitnessed;
        }
      }
      C.In.erase(0, at);
    }
  }

  const int FSenders;
  const int FLinesEach;
  const std::string FChannel;
  std::thread FThread;
  std::atomic<bool> FStop{false};
  std::atomic<bool> FFailed{false};
  std::atomic<bool> FReady{false};
  std::atomic<bool> FStarted{false};
  std::atomic<std::size_t> FWitnessed{0};
  Clock::time_point FStart;
  std::vector<std::pair<int, int>> FOrder;
  std::string FTraffic;
};

// A peer on loopback that writes recorded traffic as fast as the socket takes it, then closes.
class Replay {
 public:
  explicit Replay(const std::string& Bytes) {
    FListen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(FListen, 1);
    socklen_t len = sizeof a;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
    FThread = std::thread([this, &Bytes] {
      const int s = ::accept(FListen, nullptr, nullptr);
      FStart = Clock::now();
      FStarted = true;
      for (std::size_t at = 0; at < Bytes.size();) {
        const ssize_t n = ::send(s, Bytes.data() + at, Bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::shutdown(s, SHUT_WR);
      // Until the reader closes, so that what it sent (the login) does not turn the close into a reset.
      char sink[4096];
      while (::recv(s, sink, sizeof sink, 0) > 0) {
      }
      ::close(s);
    });
  }
  ~Replay() {
    FThread.join();
    ::close(FListen);
  }
  quint16 Port() const { return FPort; }
  bool Started() const { return FStarted; }
  Clock::time_point StartTime() const { return FStart; }

 private:
  int FListen = -1;
  quint16 FPort = 0;
  std::thread FThread;
  std::atomic<bool> FStarted{false};
  Clock::time_point FStart;
};

struct Result {
  bool Ok = false;
  double LinesPerSecond = 0;
  std::vector<double> LatenessMs;
  // CPU time of the window's thread between two ticks: its own work, without the time the
  // machine gave to other processes.
  std::vector<double> BusyMs;
  std::size_t InOrder = 0;    // lines of the log in the witness's order
  std::size_t TalkLines = 0;  // talk lines in the log
};

// What a run waits for: Total lines from a source that starts at some moment.
struct Source {
  std::size_t Total;
  std::function<bool()> Started;
  std::function<Clock::time_point()> StartTime;
  std::function<bool()> Failed = [] { return false; };
  std::function<bool()> Complete = [] { return true; };
};

Source FromFlood(const Flooders& Flood) {
  return {Flood.Total(), [&] { return Flood.Started(); }, [&] { return Flood.StartTime(); },
          [&] { return Flood.Failed(); }, [&] { return Flood.Witnessed() >= Flood.Total(); }};
}

Source FromReplay(const Replay& R, std::size_t Total) {
  return {Total, [&] { return R.Started(); }, [&] { return R.StartTime(); }};
}

// Runs the event loop until Total lines are delivered; a 10 ms timer samples how late the loop
// runs from the moment the source starts until then.
Result Measure(const Source& From, const std::function<std::size_t()>& Delivered,
               Clock::time_point* LastDelivery = nullptr) {
  Result r;
  QEventLoop loop;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(10);
  Clock::time_point last = Clock::now();
  double lastCpu = ThreadCpuMs();
  Clock::time_point end{};
  const auto deadline = Clock::now() + std::chrono::seconds(300);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const Clock::time_point now = Clock::now();
    const double cpu = ThreadCpuMs();
    const bool started = From.Started();
    if (started) {
      r.LatenessMs.push_back(std::max(0.0, Seconds(now - last) * 1e3 - 10.0));
      r.BusyMs.push_back(cpu - lastCpu);
    }
    last = now;
    lastCpu = cpu;
    if (From.Failed() || now > deadline) {
      loop.quit();
      return;
    }
  });
  // The end is seen at the turn of the loop that delivered the last line, not at the next tick:
  // a tick would round a run of 200 ms to 10 ms, and two rates to steps of 5 %.
  QTimer turn;
  turn.setInterval(0);
  QObject::connect(&turn, &QTimer::timeout, [&] {
    if (r.Ok || !From.Started() || Delivered() < From.Total || !From.Complete()) return;
    end = LastDelivery ? *LastDelivery : Clock::now();
    r.Ok = true;
    loop.quit();
  });
  tick.start();
  turn.start();
  loop.exec();
  if (r.Ok) r.LinesPerSecond = static_cast<double>(From.Total) / Seconds(end - From.StartTime());
  return r;
}

double Percentile(std::vector<double> Values, double P) {
  if (Values.empty()) return 0;
  std::sort(Values.begin(), Values.end());
  const std::size_t at = std::min(Values.size() - 1, static_cast<std::size_t>(P * static_cast<double>(Values.size())));
  return Values[at];
}

// The program's windows, wired as the program wires them, with the main window shown and its
// setup pointing at Port.
struct Program {
  TForm1 Form;
  TAboutBox About;
  TForm2 Help;
  TOKBottomDlg Setup;
  TOKBottomDlg3 Config{&Form.Timer1};
  std::size_t Talk = 0;
  std::size_t Scanned = 0;  // the lines of the log looked at, by the numbers they had when they came
  unsigned Generation = 0;
  // The talk lines as the log took them: the window's log keeps only its newest.
  std::string Said;
  // What the log said of the kept log stopping and resuming.
  std::vector<std::string> Logging;

  explicit Program(quint16 Port, const std::string& Name = Receiver, const std::string& Home = Channel)
      : Program(QStringLiteral("127.0.0.1"), Port, QStringLiteral("pw"), Name, Home) {}
  // On the chat API: the server field holds its URL and the password field its key.
  Program(const QString& ApiUrl, const QString& Key) : Program(ApiUrl, 6112, Key, Receiver, ApiChannel) {}
  Program(const QString& Server, quint16 Port, const QString& Password, const std::string& Name,
          const std::string& Home) {
    // Its pages touched now, not while the flood is measured.
    Said.resize(std::size_t(40) << 20);
    Said.clear();
    Form.SetWindows(&About, &Help, &Setup, &Config);
    Setup.Edit1->setText(QString::fromStdString(Name));
    Setup.Edit2->setText(Password);
    Setup.Edit3->setText(QString::fromStdString(Home));
    Setup.ComboBox1->setEditText(Server);
    Setup.SpinEdit1->SetText(QString::number(Port));
    Form.show();
    QApplication::processEvents();
    QTimer::singleShot(0, &Form, [this] { Form.Connect1Click(nullptr); });
  }
  ~Program() { Form.BattleChat1->Disconnect(); }
  // Talk lines into the log so far: those of the senders ("<sNN> ..."); the log also has the
  // login, the user list and the end of the connection. Looked at once per turn of the loop,
  // before the log lets them go.
  std::size_t Delivered() {
    if (Form.RichEdit1->Generation() != Generation) {
      Generation = Form.RichEdit1->Generation();  // cleared (as connecting clears it)
      Scanned = 0;
    }
    const TChatLines& lines = Form.RichEdit1->Lines();
    const std::size_t first = lines.Dropped();
    for (Scanned = std::max(Scanned, first); Scanned < first + lines.Count(); ++Scanned) {
      const std::string_view line = lines.Text(Scanned - first);
      if (line.substr(0, 2) == "<s") {
        ++Talk;
        Said.append(line).push_back('\n');
      } else if (line.substr(0, 10) == "<<< Loggin") {
        Logging.emplace_back(line);
      }
    }
    return Talk;
  }
  // Every line into the log so far.
  std::size_t Logged() {
    Delivered();
    return Scanned;
  }
  // How many talk lines that went into the log, from the first, match the witness's order.
  std::size_t InOrder(const std::vector<std::pair<int, int>>& Order) const {
    std::size_t w = 0;
    for (std::size_t at = 0; at < Said.size() && w < Order.size();) {
      const std::size_t end = Said.find('\n', at);
      const std::string_view line(Said.data() + at, end - at);
      at = end + 1;
      const std::size_t gt = line.find("> ");
      int sender = 0, number = 0;
      if (gt == std::string_view::npos || !Flooders::Parse(line.substr(gt + 2), sender, number)) break;
      if (Order[w] != std::pair(sender, number)) break;
      ++w;
    }
    return w;
  }
};

// The chat client alone: a handler that counts talk and, on the first channel, moves to Channel.
struct Counter {
  TBattleChat Chat{nullptr};
  std::size_t Talk = 0;
  Clock::time_point LastTalk{};
  bool Joined = false;

  explicit Counter(quint16 Port) {
    Chat.OnTalk = [this](TObject*, std::string, std::string, std::string) {
      ++Talk;
      LastTalk = Clock::now();
    };
    Chat.OnChannel = [this](TObject*, std::string, std::string, std::string) {
      if (!Joined) Chat.SendLine("/channel " + Channel);
      Joined = true;
    };
    Chat.OnSockError = [](TObject*, int, int Error, std::string Msg) {
      std::fprintf(stderr, "chat: socket error %d %s\n", Error, Msg.c_str());
    };
    Chat.SetServer("127.0.0.1");
    Chat.SetPort(Port);
    Chat.SetUserName(Receiver);
    Chat.SetPassword("pw");
    Chat.Connect();
  }
  ~Counter() { Chat.Disconnect(); }
};

// Through the gateway: the chat client alone; keeps the traffic and its order for the replays.
Result ChatThroughGateway(int Senders, int LinesEach, std::string& Traffic, std::vector<std::pair<int, int>>& Order) {
  GatewayThread gateway;
  Flooders flood(gateway.Port(), Senders, LinesEach);
  Counter counter(gateway.Port());
  Result r = Measure(FromFlood(flood), [&] { return counter.Talk; }, &counter.LastTalk);
  Traffic = flood.Traffic();
  Order = flood.Order();
  return r;
}

Result WindowThroughGateway(int Senders, int LinesEach) {
  GatewayThread gateway;
  Flooders flood(gateway.Port(), Senders, LinesEach);
  Program program(gateway.Port());
  Result r = Measure(FromFlood(flood), [&] { return program.Delivered(); });
  r.TalkLines = program.Talk;
  r.InOrder = program.InOrder(flood.Order());
  return r;
}

// The window on the gateway's chat API side, the senders in the API bot's channel.
Result WindowThroughApi(int Senders, int LinesEach) {
  GatewayThread gateway(/*Api=*/true);
  if (gateway.Url().isEmpty()) return {};
  Flooders flood(gateway.Port(), Senders, LinesEach, ApiChannel);
  Program program(gateway.Url(), QString::fromLatin1(ApiKey));
  Result r = Measure(FromFlood(flood), [&] { return program.Delivered(); });
  r.TalkLines = program.Talk;
  r.InOrder = program.InOrder(flood.Order());
  if (!program.Form.BattleChat1->OverApi()) r.Ok = false;
  return r;
}

Result ChatReplayed(const std::string& Traffic, std::size_t Total) {
  Replay replay(Traffic);
  Counter counter(replay.Port());
  return Measure(FromReplay(replay, Total), [&] { return counter.Talk; }, &counter.LastTalk);
}

// The bot switched on as the guard of a busy channel has it: Autoban on, a key word that the
// flood's talk holds, Squelch Spammers and Log Accounts.
void SwitchBotOn(TForm1& Form) {
  TProfile profile = Form.Profile();
  profile.Bot.AutoBan = true;
  profile.Bot.Responses[0] = {"gg", "gg @user"};
  profile.Bot.SquelchSpammers = true;
  profile.LogAccounts = true;
  Form.SetProfile(profile);
}

Result WindowReplayed(const std::string& Traffic, const std::vector<std::pair<int, int>>& Order,
                      bool BotOn = false) {
  Replay replay(Traffic);
  Program program(replay.Port());
  if (BotOn) SwitchBotOn(program.Form);
  Result r = Measure(FromReplay(replay, Order.size()), [&] { return program.Delivered(); });
  r.TalkLines = program.Talk;
  r.InOrder = program.InOrder(Order);
  return r;
}

void PrintWindow(const char* Title, const Result& Window, const Result& Chat, std::size_t Total) {
  std::printf("%s\n", Title);
  std::printf("  event loop lateness (10 ms timer, %zu samples): p50 %.1f ms, p99 %.1f ms, max %.1f ms"
              "   (goal: p99 <= 50 ms)\n",
              Window.LatenessMs.size(), Percentile(Window.LatenessMs, 0.5), Percentile(Window.LatenessMs, 0.99),
              Percentile(Window.LatenessMs, 1.0));
  std::printf("  the window's own work between two ticks (its thread's CPU time): p99 %.1f ms, max %.1f ms"
              "   (the rest of a late tick is time the machine gave to others)\n",
              Percentile(Window.BusyMs, 0.99), Percentile(Window.BusyMs, 1.0));
  std::printf("  lines in the log: %zu of %zu talk lines, %zu in the gateway's order  (%s)\n", Window.TalkLines, Total,
              Window.InOrder,
              Window.TalkLines == Total && Window.InOrder == Total ? "all, in order" : "LOST OR OUT OF ORDER");
  std::printf("  chat client alone (counting handler): %9.0f lines/s   (its loop's p99 lateness %.1f ms)\n",
              Chat.LinesPerSecond, Percentile(Chat.LatenessMs, 0.99));
  std::printf("  into the main window's log:           %9.0f lines/s\n", Window.LinesPerSecond);
  std::printf("  ratio (log / chat client alone): %.3f   (goal >= 0.25)\n", Window.LinesPerSecond / Chat.LinesPerSecond);
}

// Keep Logs: the replay to the window with the log kept on disk (or not), into a data folder of
// the benchmark's own. Afterwards, how long the writer took to catch up and how many talk lines
// the file holds in the witness's order.
struct KeptLogResult {
  Result Window;
  double CatchUpSeconds = 0;
  std::size_t FileInOrder = 0;
};

KeptLogResult WindowReplayedKeepingLogs(const std::string& Traffic, const std::vector<std::pair<int, int>>& Order,
                                        bool KeepLogs) {
  QTemporaryDir home;
  const QByteArray oldHome = qgetenv("XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", home.path().toUtf8());
  KeptLogResult r;
  {
    Replay replay(Traffic);
    Program program(replay.Port());
    program.Form.KeepLogs1->setChecked(KeepLogs);  // before the connection, which waits for the loop
    r.Window = Measure(FromReplay(replay, Order.size()), [&] { return program.Delivered(); });
    r.Window.TalkLines = program.Talk;
    r.Window.InOrder = program.InOrder(Order);
    if (KeepLogs && program.Form.LogFile()) {
      const auto start = Clock::now();
      program.Form.LogFile()->Flush();
      r.CatchUpSeconds = Seconds(Clock::now() - start);
    }
  }
  if (KeepLogs) {
    // One file a day; a run across midnight has two.
    QDir folder(home.filePath(QStringLiteral("Korvane/logs/") + QString::fromStdString(Receiver)));
    std::size_t w = 0;
    for (const QString& name : folder.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
      QFile file(folder.filePath(name));
      if (!file.open(QIODevice::ReadOnly)) break;
      while (!file.atEnd() && w < Order.size()) {
        const QByteArray line = file.readLine();
        // "YYYY-MM-DD HH:MM:SS <sNN> sNN N ..."
        if (line.mid(20, 2) != "<s") continue;
        const qsizetype gt = line.indexOf("> ");
        int sender = 0, number = 0;
        if (gt < 0 || !Flooders::Parse(std::string_view(line.constData() + gt + 2), sender, number) ||
            Order[w] != std::pair(sender, number))
          break;
        ++w;
      }
    }
    r.FileInOrder = w;
  }
  if (oldHome.isNull())
    qunsetenv("XDG_DATA_HOME");
  else
    qputenv("XDG_DATA_HOME", oldHome);
  return r;
}

// Keep Logs on against off, in pairs run one after the other; the best rate of each, and the
// median of the pairs' ratios: this machine's speed wanders over seconds, and a pair sees the
// same speed more often than two bests do.
bool PrintKeepLogs(const std::string& Traffic, const std::vector<std::pair<int, int>>& Order) {
  KeptLogResult off, on;
  std::vector<double> ratios;
  bool ok = true;
  for (int i = 0; i < ComparedPairs; ++i) {
    const KeptLogResult a = WindowReplayedKeepingLogs(Traffic, Order, false);
    const KeptLogResult b = WindowReplayedKeepingLogs(Traffic, Order, true);
    if (!a.Window.Ok || !b.Window.Ok) return false;
    ok = ok && b.FileInOrder == Order.size() && b.Window.InOrder == Order.size();
    ratios.push_back(b.Window.LinesPerSecond / a.Window.LinesPerSecond);
    if (a.Window.LinesPerSecond > off.Window.LinesPerSecond) off = a;
    if (b.Window.LinesPerSecond > on.Window.LinesPerSecond) on = b;
  }
  std::printf("Keep Logs on against off: the same lines replayed to the window (best of %d each)\n", ComparedPairs);
  std::printf("  into the log, Keep Logs off: %9.0f lines/s   (p99 lateness %.1f ms)\n", off.Window.LinesPerSecond,
              Percentile(off.Window.LatenessMs, 0.99));
  std::printf("  into the log, Keep Logs on:  %9.0f lines/s   (p99 lateness %.1f ms)\n", on.Window.LinesPerSecond,
              Percentile(on.Window.LatenessMs, 0.99));
  std::printf("  the file's writer caught up %.3f s after the last line reached the log\n", on.CatchUpSeconds);
  std::printf("  lines in the file: %zu of %zu talk lines in the gateway's order, in every run  (%s)\n",
              on.FileInOrder, Order.size(), ok ? "all, in order" : "LOST OR OUT OF ORDER");
  const double ratio = on.Window.LinesPerSecond / off.Window.LinesPerSecond;
  std::printf("  ratio (Keep Logs on / off): %.3f of the bests, %.3f the median of %d pairs   (goal >= 0.8)\n", ratio,
              Percentile(ratios, 0.5), ComparedPairs);
  return ok;
}

// A second bot window, connected to the local gateway and idle in a channel of its own, while the
// first window takes the replayed flood on the same event loop: how late a 10 ms timer of the
// idle window fires (goal: p99 at most 50 ms), and whether it stayed connected and untouched.
struct IdleWindowResult {
  bool Ok = false;
  std::vector<double> LatenessMs;
  bool StayedConnected = false;
  std::size_t FloodLinesInIdleLog = 0;
};

IdleWindowResult IdleWindowBesideFlood(const std::string& Traffic, std::size_t Total) {
  IdleWindowResult r;
  GatewayThread gateway;
  Program idle(gateway.Port(), "idler", "Quiet");
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!(idle.Form.BattleChat1->Connected() && idle.Form.BattleChat1->CurrentChannel() == "Quiet") &&
         Clock::now() < deadline)
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  if (!idle.Form.BattleChat1->Connected()) return r;

  // Three floods one after another, the idle window connected throughout: more samples on a
  // noisy machine.
  r.Ok = true;
  for (int run = 0; run < 3 && r.Ok; ++run) {
    Replay replay(Traffic);
    Program flooded(replay.Port());
    QTimer tick(&idle.Form);
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    Clock::time_point last = Clock::now();
    QObject::connect(&tick, &QTimer::timeout, &idle.Form, [&] {
      const Clock::time_point now = Clock::now();
      if (replay.Started()) r.LatenessMs.push_back(std::max(0.0, Seconds(now - last) * 1e3 - 10.0));
      last = now;
    });
    tick.start();
    r.Ok = Measure(FromReplay(replay, Total), [&] { return flooded.Delivered(); }).Ok;
    tick.stop();
  }
  r.StayedConnected = idle.Form.BattleChat1->Connected();
  r.FloodLinesInIdleLog = idle.Delivered();
  return r;
}

void PrintIdleWindow(const IdleWindowResult& R) {
  std::printf("a second window, connected and idle, while the first takes the same lines replayed (3 runs)\n");
  std::printf("  its own 10 ms timer's lateness (%zu samples): p50 %.1f ms, p99 %.1f ms, max %.1f ms"
              "   (goal: p99 <= 50 ms)\n",
              R.LatenessMs.size(), Percentile(R.LatenessMs, 0.5), Percentile(R.LatenessMs, 0.99),
              Percentile(R.LatenessMs, 1.0));
  std::printf("  still connected: %s; flood lines in its log: %zu\n", R.StayedConnected ? "yes" : "NO",
              R.FloodLinesInIdleLog);
}

}  // namespace

// The window with the bot on against the window with it off, on the same lines replayed as fast
// as the socket takes them: lines per second into the log (goal: ratio at least 0.8). Best of
// three each, interleaved, as the machine is shared.
bool BotOnAgainstOff(const std::string& Traffic, const std::vector<std::pair<int, int>>& Order) {
  Result off, on;
  std::vector<double> ratios;
  for (int i = 0; i < ComparedPairs; ++i) {
    const Result a = WindowReplayed(Traffic, Order);
    const Result b = WindowReplayed(Traffic, Order, /*BotOn=*/true);
    if (!a.Ok || !b.Ok) {
      std::printf("the bot on against off: the run did not complete\n");
      return false;
    }
    ratios.push_back(b.LinesPerSecond / a.LinesPerSecond);
    if (a.LinesPerSecond > off.LinesPerSecond) off = a;
    if (b.LinesPerSecond > on.LinesPerSecond) on = b;
  }
  std::printf("the bot on (Autoban, a key word, Squelch Spammers, Log Accounts) against off, %zu lines replayed"
              " from a loopback peer (best of %d)\n",
              Order.size(), ComparedPairs);
  std::printf("  lines in the log with the bot on: %zu of %zu talk lines, %zu in order  (%s)\n", on.TalkLines,
              Order.size(), on.InOrder,
              on.TalkLines == Order.size() && on.InOrder == Order.size() ? "all, in order" : "LOST OR OUT OF ORDER");
  std::printf("  event loop lateness with the bot on: p99 %.1f ms\n", Percentile(on.LatenessMs, 0.99));
  std::printf("  bot off: %9.0f lines/s into the log\n", off.LinesPerSecond);
  std::printf("  bot on:  %9.0f lines/s into the log\n", on.LinesPerSecond);
  std::printf("  ratio (bot on / bot off): %.3f of the bests, %.3f the median of %d pairs   (goal >= 0.8)\n",
              on.LinesPerSecond / off.LinesPerSecond, Percentile(ratios, 0.5), ComparedPairs);
  return on.TalkLines == Order.size() && on.InOrder == Order.size();
}

// The flood as the replay sends it: 20 users, 25,000 lines each.
void ReplayTraffic(std::string& Traffic, std::vector<std::pair<int, int>>& Order) {
  for (int n = 0; n < 25'000; ++n)
    for (int s = 0; s < 20; ++s) {
      Traffic += "1005 TALK " + Flooders::Name(s) + " 0010 \"" + Flooders::Text(s, n) + "\"\r\n";
      Order.emplace_back(s, n);
    }
}

// "bench_flood replay": only the replays, over lines made here in the gateway's format, for a
// profiler.
int ReplayOnly() {
  std::string traffic;
  std::vector<std::pair<int, int>> order;
  ReplayTraffic(traffic, order);
  const Result chat = ChatReplayed(traffic, order.size());
  const Result window = WindowReplayed(traffic, order);
  if (!chat.Ok || !window.Ok) return 1;
  PrintWindow("replayed from a loopback peer as fast as the socket takes them", window, chat, order.size());
  return 0;
}

// "bench_flood keeplogs": only Keep Logs on against off, over lines made here in the gateway's
// format.
int KeepLogsOnly() {
  std::string traffic;
  std::vector<std::pair<int, int>> order;
  ReplayTraffic(traffic, order);
  return PrintKeepLogs(traffic, order) ? 0 : 1;
}

// "bench_flood keeplogs on|off": one replay to the window with Keep Logs on or off, for a profiler.
int KeepLogsOnce(bool On) {
  std::string traffic;
  std::vector<std::pair<int, int>> order;
  ReplayTraffic(traffic, order);
  const KeptLogResult r = WindowReplayedKeepingLogs(traffic, order, On);
  double busy = 0;
  for (const double ms : r.Window.BusyMs) busy += ms;
  std::printf("Keep Logs %s: %.0f lines/s into the log; the window's thread busy %.0f ms of %.0f\n", On ? "on" : "off",
              r.Window.LinesPerSecond, busy, 1e3 * static_cast<double>(order.size()) / r.Window.LinesPerSecond);
  return r.Window.Ok ? 0 : 1;
}

// "bench_flood bot on|off": one replay to the window with the bot on or off, for a profiler.
int BotOnce(bool On) {
  std::string traffic;
  std::vector<std::pair<int, int>> order;
  ReplayTraffic(traffic, order);
  const Result r = WindowReplayed(traffic, order, On);
  std::printf("the bot %s: %.0f lines/s into the log, %zu of %zu in order\n", On ? "on" : "off", r.LinesPerSecond,
              r.InOrder, order.size());
  return r.Ok && r.InOrder == order.size() ? 0 : 1;
}

// A disk that does not answer its first write for a while (a network share gone, a drive that
// hangs), then takes everything; the benchmark may let it answer sooner.
class StallingDisk final : public TLogDisk {
 public:
  struct State {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Released = false;
    bool Ended = false;  // the writer let the disk go
    void Release() {
      std::lock_guard lock(Lock);
      Released = true;
      Changed.notify_all();
    }
    bool WaitEnded(std::chrono::seconds Patience) {
      std::unique_lock lock(Lock);
      return Changed.wait_for(lock, Patience, [this] { return Ended; });
    }
  };
  StallingDisk(std::shared_ptr<State> S, std::chrono::seconds For)
      : FState(std::move(S)), FDisk(MakePosixLogDisk()), FFor(For) {}
  ~StallingDisk() override {
    std::lock_guard lock(FState->Lock);
    FState->Ended = true;
    FState->Changed.notify_all();
  }
  std::string Open(const std::string& Path) override { return FDisk->Open(Path); }
  std::string Write(std::string_view Bytes, std::size_t& Written) override {
    if (!FStalled) {
      FStalled = true;
      std::unique_lock lock(FState->Lock);
      FState->Changed.wait_for(lock, FFor, [this] { return FState->Released; });
    }
    return FDisk->Write(Bytes, Written);
  }
  bool Gone() override { return FDisk->Gone(); }
  void Close() override { FDisk->Close(); }

 private:
  std::shared_ptr<State> FState;
  std::unique_ptr<TLogDisk> FDisk;
  std::chrono::seconds FFor;
  bool FStalled = false;
};

// The lines of every file of the kept log.
std::size_t LinesInFiles(const QString& Folder) {
  QDir folder(Folder);
  std::size_t n = 0;
  for (const QString& name : folder.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
    QFile file(folder.filePath(name));
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QByteArray bytes = file.readAll();
    n += static_cast<std::size_t>(bytes.count('\n'));
  }
  return n;
}

// Keep Logs on a disk that stalls for StallSeconds at its first write, while the replayed flood
// comes: how late the window's loop runs during the flood and during the rest of the stall, and
// whether the lines the log counts as lost are the lines missing from the file. Then the same
// with the window's log closed (Keep Logs unticked) while the disk stalls: how long that took.
bool StalledDisk(const std::string& Traffic, const std::vector<std::pair<int, int>>& Order, int StallSeconds) {
  QTemporaryDir home;
  const QByteArray oldHome = qgetenv("XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", home.path().toUtf8());
  const auto stall = std::chrono::seconds(StallSeconds);
  Result flood, rest;
  std::size_t logged = 0, inFile = 0;
  std::uint64_t lost = 0;
  std::vector<std::string> told;
  bool resumed = false;
  {
    Replay replay(Traffic);
    Program program(replay.Port());
    auto disk = std::make_shared<StallingDisk::State>();
    program.Form.MakeLogDisk = [disk, stall] { return std::make_unique<StallingDisk>(disk, stall); };
    program.Form.KeepLogs1->setChecked(true);
    const auto stallEnds = Clock::now() + stall;
    flood = Measure(FromReplay(replay, Order.size()), [&] { return program.Delivered(); });
    // The rest of the stall and the catching up, the loop's lateness sampled on.
    const auto resumedSaid = [&] {
      return std::any_of(program.Logging.begin(), program.Logging.end(),
                         [](const std::string& l) { return l.rfind("<<< Logging resumed", 0) == 0; });
    };
    const auto started = Clock::now();
    rest = Measure({1, [] { return true; }, [started] { return started; }, [] { return false; },
                    [&] { return Clock::now() > stallEnds && resumedSaid(); }},
                   [&] {
                     program.Delivered();  // the log's own lines looked at as they come
                     return std::size_t(1);
                   });
    resumed = resumedSaid();
    told = program.Logging;
    for (const std::string& l : program.Logging) {
      unsigned long long n = 0;
      if (std::sscanf(l.c_str(), "<<< Logging resumed: %llu line", &n) == 1) lost += n;
    }
    logged = program.Logged();
    program.Form.KeepLogs1->setChecked(false);  // every line handed over written
    inFile = LinesInFiles(home.filePath(QStringLiteral("Korvane/logs/") + QString::fromStdString(Receiver)));
  }
  // Closing while the disk stalls.
  double closeSeconds = 0;
  bool closeOk = false;
  {
    Replay replay(Traffic);
    Program program(replay.Port());
    auto disk = std::make_shared<StallingDisk::State>();
    program.Form.MakeLogDisk = [disk, stall] { return std::make_unique<StallingDisk>(disk, stall); };
    program.Form.KeepLogs1->setChecked(true);
    closeOk = Measure(FromReplay(replay, Order.size()), [&] { return program.Delivered(); }).Ok;
    const auto start = Clock::now();
    program.Form.KeepLogs1->setChecked(false);
    closeSeconds = Seconds(Clock::now() - start);
    // The writer let go at closing ends once its disk answers, before its folder goes.
    disk->Release();
    closeOk = disk->WaitEnded(std::chrono::seconds(30)) && closeOk;
  }
  if (oldHome.isNull())
    qunsetenv("XDG_DATA_HOME");
  else
    qputenv("XDG_DATA_HOME", oldHome);
  std::printf("Keep Logs on a disk that stalls for %d s at its first write, the same lines replayed\n", StallSeconds);
  std::printf("  event loop lateness during the flood (%zu samples): p50 %.1f ms, p99 %.1f ms, max %.1f ms"
              "   (goal: p99 <= 50 ms)\n",
              flood.LatenessMs.size(), Percentile(flood.LatenessMs, 0.5), Percentile(flood.LatenessMs, 0.99),
              Percentile(flood.LatenessMs, 1.0));
  std::printf("  and through the rest of the stall (%zu samples): p99 %.1f ms, max %.1f ms\n", rest.LatenessMs.size(),
              Percentile(rest.LatenessMs, 0.99), Percentile(rest.LatenessMs, 1.0));
  for (const std::string& l : told) std::printf("  the log said: %s\n", l.c_str());
  const bool match = resumed && logged - inFile == lost;
  std::printf("  lines into the log %zu, in the file %zu, missing %zu; counted as lost %llu   (%s)\n", logged, inFile,
              logged - inFile, static_cast<unsigned long long>(lost), match ? "they match" : "THEY DO NOT MATCH");
  std::printf("  Keep Logs unticked while the disk stalls: %.3f s   (goal <= 2 s)\n", closeSeconds);
  return flood.Ok && closeOk && match && closeSeconds <= 2.5;
}

// "bench_flood api": the flood through the chat API, Runs times: each run's figures, then the
// median of the runs' p99 lateness.
bool FloodOverApi(int Runs, int Senders, int LinesEach) {
  const std::size_t total = static_cast<std::size_t>(Senders) * static_cast<std::size_t>(LinesEach);
  std::printf("flood through the chat API: %d users talking in the gateway's home channel, %zu lines, the window"
              " on the gateway's API side over ws://, the gateway on its own thread, quota off\n",
              Senders, total);
  std::vector<double> p99s;
  bool all = true;
  for (int run = 1; run <= Runs; ++run) {
    const Result r = WindowThroughApi(Senders, LinesEach);
    if (!r.Ok) {
      std::printf("  run %d: the flood did not complete (%zu of %zu talk lines in the log)\n", run, r.TalkLines, total);
      all = false;
      continue;
    }
    const double p99 = Percentile(r.LatenessMs, 0.99);
    p99s.push_back(p99);
    const bool every = r.TalkLines == total && r.InOrder == total;
    all = all && every;
    std::printf("  run %d: lateness (10 ms timer, %zu samples) p50 %.1f ms, p99 %.1f ms, max %.1f ms; own work p99"
                " %.1f ms; %zu of %zu lines in the log, %zu in order (%s); %.0f lines/s\n",
                run, r.LatenessMs.size(), Percentile(r.LatenessMs, 0.5), p99, Percentile(r.LatenessMs, 1.0),
                Percentile(r.BusyMs, 0.99), r.TalkLines, total, r.InOrder,
                every ? "all, in order" : "LOST OR OUT OF ORDER", r.LinesPerSecond);
  }
  std::printf("  p99 lateness, the median of %zu runs: %.1f ms   (goal: <= 50 ms); every line in the log: %s\n",
              p99s.size(), Percentile(p99s, 0.5), all ? "yes" : "NO");
  return all;
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "api") == 0)
    return FloodOverApi(argc > 2 ? std::max(1, std::atoi(argv[2])) : 3, argc > 3 ? std::max(2, std::atoi(argv[3])) : 20,
                        argc > 4 ? std::max(1, std::atoi(argv[4])) : 25'000)
               ? 0
               : 1;
  if (argc > 1 && std::strcmp(argv[1], "replay") == 0) return ReplayOnly();
  if (argc > 1 && std::strcmp(argv[1], "stall") == 0) {
    std::string traffic;
    std::vector<std::pair<int, int>> order;
    ReplayTraffic(traffic, order);
    return StalledDisk(traffic, order, argc > 2 ? std::max(1, std::atoi(argv[2])) : 60) ? 0 : 1;
  }
  if (argc > 2 && std::strcmp(argv[1], "keeplogs") == 0) return KeepLogsOnce(std::strcmp(argv[2], "on") == 0);
  if (argc > 1 && std::strcmp(argv[1], "keeplogs") == 0) return KeepLogsOnly();
  if (argc > 2 && std::strcmp(argv[1], "bot") == 0) return BotOnce(std::strcmp(argv[2], "on") == 0);
  if (argc > 1 && std::strcmp(argv[1], "bot") == 0) {
    std::string traffic;
    std::vector<std::pair<int, int>> order;
    ReplayTraffic(traffic, order);
    return BotOnAgainstOff(traffic, order) ? 0 : 1;
  }
  const int senders = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;
  const int each = argc > 2 ? std::max(1, std::atoi(argv[2])) : 25'000;
  const std::size_t total = static_cast<std::size_t>(senders) * static_cast<std::size_t>(each);
  std::vector<std::string> boxes;
  SetMessageBoxHook([&](const MessageBoxRequest& Box) {
    boxes.emplace_back(Box.Text);
    return IDOK;
  });

  std::string traffic;
  std::vector<std::pair<int, int>> order;
  const Result chat = ChatThroughGateway(senders, each, traffic, order);
  const Result window = WindowThroughGateway(senders, each);
  // The same lines again, written as fast as loopback takes them: the client's own limit. On a
  // shared machine a short run is noisy, so three of each, interleaved: the best rate of each and
  // the lateness of all the window's runs together.
  Result chatFast, windowFast;
  for (int i = 0; i < 3 && chat.Ok; ++i) {
    const Result c = ChatReplayed(traffic, total);
    const Result w = WindowReplayed(traffic, order);
    if (!c.Ok || !w.Ok) {
      chatFast.Ok = windowFast.Ok = false;
      break;
    }
    if (c.LinesPerSecond > chatFast.LinesPerSecond) chatFast = c;
    if (w.LinesPerSecond > windowFast.LinesPerSecond) {
      std::vector<double> all = std::move(windowFast.LatenessMs);
      std::vector<double> busy = std::move(windowFast.BusyMs);
      windowFast = w;
      windowFast.LatenessMs.insert(windowFast.LatenessMs.end(), all.begin(), all.end());
      windowFast.BusyMs.insert(windowFast.BusyMs.end(), busy.begin(), busy.end());
    } else {
      windowFast.LatenessMs.insert(windowFast.LatenessMs.end(), w.LatenessMs.begin(), w.LatenessMs.end());
      windowFast.BusyMs.insert(windowFast.BusyMs.end(), w.BusyMs.begin(), w.BusyMs.end());
    }
  }
  for (const std::string& b : boxes) std::printf("  message box: %s\n", b.c_str());
  if (!chat.Ok || !window.Ok || !chatFast.Ok || !windowFast.Ok) {
    std::printf("the flood did not complete (gateway: chat client %d, window %d; replay: chat client %d, window %d)\n",
                chat.Ok, window.Ok, chatFast.Ok, windowFast.Ok);
    return 1;
  }
  char title[200];
  std::snprintf(title, sizeof title,
                "flood: %d users talking in one channel, %zu lines (%.1f MB), through the local gateway on its own"
                " thread, quota off",
                senders, total, static_cast<double>(traffic.size()) / 1e6);
  PrintWindow(title, window, chat, total);
  PrintWindow("the same lines replayed from a loopback peer as fast as the socket takes them (best of 3)", windowFast,
              chatFast, total);
  const IdleWindowResult idle = IdleWindowBesideFlood(traffic, total);
  if (idle.Ok) PrintIdleWindow(idle);
  else std::printf("a second window beside the flood: the run did not complete\n");
  const bool kept = PrintKeepLogs(traffic, order);
  const bool stalled = StalledDisk(traffic, order, 60);
  const bool botOk = BotOnAgainstOff(traffic, order);
  const bool apiOk = FloodOverApi(3, senders, each);
  const bool ok = apiOk && window.TalkLines == total && window.InOrder == total && windowFast.TalkLines == total &&
                  windowFast.InOrder == total && idle.Ok && idle.StayedConnected && idle.FloodLinesInIdleLog == 0 &&
                  kept && stalled && botOk;
  return ok ? 0 : 1;
}
