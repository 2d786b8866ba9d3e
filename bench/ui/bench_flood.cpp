// The whole program under a flood: the main window (offscreen, shown, with its log and user list)
// connected over loopback to the local gateway, running on its own thread with the flood quota
// off, while many users in the channel talk as fast as they can write. Printed in one run:
//  - how late a 10 ms timer on the window's event loop fires during the flood (goal: p99 at most
//    50 ms);
//  - whether every line reached the log, in the order the gateway relayed it (a witness client in
//    the channel records that order);
//  - lines per second into the log against the chat client alone (TBattleChat with a counting
//    handler) on the same traffic through the same gateway (goal: ratio at least 0.25).
// Usage: bench_flood [SENDERS [LINES_EACH]]   (default 20 users, 25,000 lines each)

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "About.h"
#include "BattleChat.h"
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

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The local gateway on a thread of its own, so that its work is not counted as the window's.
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
          config.motd = {"flood"};
          config.quota = false;  // the senders talk far faster than the quota allows
          // The whole flood may wait for a slow reader: the reader's speed is what is measured.
          config.outputLimit = std::size_t(1) << 31;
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

// The users who flood the channel, and a witness who records the order in which the gateway
// relays their talk. All run on one thread over non-blocking sockets. The senders squelch one
// another, so the gateway sends each line to the receiver and the witness only.
class Flooders {
 public:
  Flooders(quint16 Port, int Senders, int LinesEach) : FSenders(Senders), FLinesEach(LinesEach) {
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
              c.Out += "/join " + Channel + "\r\n";
              for (int t = 0; t < FSenders; ++t)
                if (t != s) c.Out += "/squelch " + Name(t) + "\r\n";
            }
            witness.Out += "/join " + Channel + "\r\n";
            step = Step::Squelching;
          }
          break;
        case Step::Squelching:
          if (std::all_of(conns.begin(), conns.end() - 1,
                          [&](const Conn& c) {
                            return hasLine(c, "1018 INFO \"s", static_cast<std::size_t>(FSenders - 1));
                          }) &&
              hasLine(witness, "1007 CHANNEL \"" + Channel)) {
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
          ++FWitnessed;
        }
      }
      C.In.erase(0, at);
    }
  }

  const int FSenders;
  const int FLinesEach;
  std::thread FThread;
  std::atomic<bool> FStop{false};
  std::atomic<bool> FFailed{false};
  std::atomic<bool> FReady{false};
  std::atomic<bool> FStarted{false};
  std::atomic<std::size_t> FWitnessed{0};
  Clock::time_point FStart;
  std::vector<std::pair<int, int>> FOrder;
};

struct Result {
  bool Ok = false;
  double LinesPerSecond = 0;
  std::vector<double> LatenessMs;
};

// Runs the event loop until Done() holds or the flood fails; a 10 ms timer samples the lateness
// of the loop from the moment the flood starts until it is done.
Result Measure(Flooders& Flood, const std::function<std::size_t()>& Delivered,
               Clock::time_point* LastDelivery = nullptr) {
  Result r;
  QEventLoop loop;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(10);
  Clock::time_point last = Clock::now();
  Clock::time_point end{};
  const auto deadline = Clock::now() + std::chrono::seconds(300);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const Clock::time_point now = Clock::now();
    if (Flood.Started())
      r.LatenessMs.push_back(std::max(0.0, Seconds(now - last) * 1e3 - 10.0));
    last = now;
    if (Flood.Failed() || now > deadline) {
      loop.quit();
      return;
    }
    if (Flood.Started() && Delivered() >= Flood.Total() && Flood.Witnessed() >= Flood.Total()) {
      end = LastDelivery ? *LastDelivery : now;
      r.Ok = true;
      loop.quit();
    }
  });
  tick.start();
  loop.exec();
  if (r.Ok) r.LinesPerSecond = static_cast<double>(Flood.Total()) / Seconds(end - Flood.StartTime());
  return r;
}

double Percentile(std::vector<double> Values, double P) {
  if (Values.empty()) return 0;
  std::sort(Values.begin(), Values.end());
  const std::size_t at = std::min(Values.size() - 1, static_cast<std::size_t>(P * static_cast<double>(Values.size())));
  return Values[at];
}

// The main window, as the program builds it, connected to the gateway as Receiver.
Result ThroughWindow(int Senders, int LinesEach, std::size_t& InOrder, std::size_t& TalkLines) {
  GatewayThread gateway;
  Flooders flood(gateway.Port(), Senders, LinesEach);
  TForm1 form;
  TAboutBox about;
  TForm2 help;
  TOKBottomDlg setup;
  TOKBottomDlg3 config(&form.Timer1);
  form.SetWindows(&about, &help, &setup, &config);
  setup.Edit1->setText(QString::fromStdString(Receiver));
  setup.Edit2->setText(QStringLiteral("pw"));
  setup.Edit3->setText(QString::fromStdString(Channel));
  setup.ComboBox1->setEditText(QStringLiteral("127.0.0.1"));
  setup.SpinEdit1->SetText(QString::number(gateway.Port()));
  form.show();
  QApplication::processEvents();

  TChatLog& log = *form.RichEdit1;
  // Talk lines are those of the senders; the log also holds the login and the user list.
  std::size_t scanned = 0, talk = 0;
  const auto delivered = [&] {
    for (; scanned < log.Count(); ++scanned) talk += log.Lines().Text(scanned).substr(0, 2) == "<s";
    return talk;
  };
  QTimer::singleShot(0, [&] { form.Connect1Click(nullptr); });
  Result r = Measure(flood, delivered);

  // The log against the witness, line by line.
  InOrder = 0;
  TalkLines = talk;
  const auto& order = flood.Order();
  std::size_t w = 0;
  for (std::size_t i = 0; i < log.Count() && w < order.size(); ++i) {
    const std::string_view line = log.Lines().Text(i);
    if (line.substr(0, 2) != "<s") continue;
    const std::size_t gt = line.find("> ");
    int sender = 0, number = 0;
    if (gt == std::string_view::npos || !Flooders::Parse(line.substr(gt + 2), sender, number)) break;
    if (order[w] != std::pair(sender, number)) break;
    ++w;
    ++InOrder;
  }
  form.BattleChat1->Disconnect();
  return r;
}

// The chat client alone on the same traffic: a handler that counts.
Result ThroughChatClient(int Senders, int LinesEach) {
  GatewayThread gateway;
  Flooders flood(gateway.Port(), Senders, LinesEach);
  TBattleChat chat(nullptr);
  std::size_t talk = 0;
  Clock::time_point lastTalk{};
  bool joined = false;
  chat.OnTalk = [&](TObject*, std::string, std::string, std::string) {
    ++talk;
    lastTalk = Clock::now();
  };
  chat.OnChannel = [&](TObject*, std::string, std::string, std::string) {
    if (!joined) chat.SendLine("/channel " + Channel);
    joined = true;
  };
  chat.OnSockError = [&](TObject*, int, int Error, std::string Msg) {
    std::fprintf(stderr, "chat: socket error %d %s\n", Error, Msg.c_str());
  };
  chat.SetServer("127.0.0.1");
  chat.SetPort(gateway.Port());
  chat.SetUserName(Receiver);
  chat.SetPassword("pw");
  chat.Connect();
  Result r = Measure(flood, [&] { return talk; }, &lastTalk);
  chat.Disconnect();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int senders = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;
  const int each = argc > 2 ? std::max(1, std::atoi(argv[2])) : 25'000;
  const std::size_t total = static_cast<std::size_t>(senders) * static_cast<std::size_t>(each);
  std::vector<std::string> boxes;
  SetMessageBoxHook([&](const MessageBoxRequest& Box) {
    boxes.emplace_back(Box.Text);
    return IDOK;
  });

  std::printf("flood: %d users talking in one channel, %zu lines, gateway on its own thread, quota off\n",
              senders, total);
  std::size_t inOrder = 0, talkLines = 0;
  // The chat client alone first, so the window's run does not warm the gateway for it alone.
  const Result chat = ThroughChatClient(senders, each);
  const Result window = ThroughWindow(senders, each, inOrder, talkLines);
  for (const std::string& b : boxes) std::printf("  message box: %s\n", b.c_str());
  if (!chat.Ok || !window.Ok) {
    std::printf("  the flood did not complete (chat client %s, window %s)\n", chat.Ok ? "ok" : "failed",
                window.Ok ? "ok" : "failed");
    return 1;
  }
  const double p50 = Percentile(window.LatenessMs, 0.50);
  const double p99 = Percentile(window.LatenessMs, 0.99);
  const double worst = Percentile(window.LatenessMs, 1.0);
  std::printf("  event loop lateness during the flood (10 ms timer, %zu samples): p50 %.1f ms, p99 %.1f ms,"
              " max %.1f ms   (goal: p99 <= 50 ms)\n",
              window.LatenessMs.size(), p50, p99, worst);
  std::printf("  lines in the log: %zu of %zu talk lines, %zu in the order the gateway relayed them  (%s)\n",
              talkLines, total, inOrder, talkLines == total && inOrder == total ? "all, in order" : "LOST OR OUT OF ORDER");
  std::printf("  chat client alone (counting handler): %8.0f lines/s   (its loop's p99 lateness %.1f ms)\n",
              chat.LinesPerSecond, Percentile(chat.LatenessMs, 0.99));
  std::printf("  into the main window's log:           %8.0f lines/s\n", window.LinesPerSecond);
  std::printf("  ratio (log / chat client alone): %.3f   (goal >= 0.25)\n", window.LinesPerSecond / chat.LinesPerSecond);
  return talkLines == total && inOrder == total ? 0 : 1;
}
