// Lines per second from a loopback peer that writes as fast as it can, through the socket
// component and the chat client, against a plain non-blocking recv loop of 8192 bytes a call
// driven by a QSocketNotifier over the same bytes.

#include "BattleChat.h"
#include "GatewayTraffic.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// A peer on loopback: accepts one connection, writes Bytes as fast as it can, closes.
class Writer {
 public:
  explicit Writer(const std::string& Bytes) {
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
      std::size_t at = 0;
      while (at < Bytes.size()) {
        const ssize_t n = ::send(s, Bytes.data() + at, Bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::shutdown(s, SHUT_WR);
      // Wait for the reader to close, so nothing it sent (the login) turns the close into a reset.
      char sink[256];
      while (::recv(s, sink, sizeof sink, 0) > 0) {
      }
      ::close(s);
    });
  }
  ~Writer() {
    FThread.join();
    ::close(FListen);
  }
  int Port() const { return FPort; }

 private:
  int FListen = -1;
  int FPort = 0;
  std::thread FThread;
};

// What the last pass through the chat client cost its thread, and how many reads it made.
double CpuSeconds = 0;
std::size_t Reads = 0;

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The chat client: counts the events of one whole stream. Without Handlers no event has a
// handler, so none of the texts the handlers take by value is made: the difference between the
// two is what those texts cost.
double ThroughChat(const std::string& Traffic, std::size_t& Lines, bool Handlers = true) {
  Writer w(Traffic);
  TBattleChat chat(nullptr);
  QEventLoop loop;
  std::size_t events = 0;
  const auto three = [&](TObject*, std::string, std::string, std::string) { ++events; };
  if (Handlers) {
    chat.OnShowUser = chat.OnJoin = chat.OnUserFlags = chat.OnLeave = chat.OnTalk = chat.OnBroadcast =
        chat.OnChannel = chat.OnWhisper = chat.OnWhisperSent = chat.OnInfo = chat.OnEmote = three;
    chat.OnError = chat.OnServerMsg = [&](TObject*, std::string, std::string, std::string, std::string,
                                          std::string) { ++events; };
  }
  chat.OnDisconnect = [&](TObject*) { loop.quit(); };
  chat.OnSockError = [&](TObject*, int, int Error, std::string Msg) {
    std::fprintf(stderr, "socket error %d %s\n", Error, Msg.c_str());
    loop.quit();
  };
  std::size_t reads = 0;
  auto original = chat.Socket()->OnDataAvailable;
  chat.Socket()->OnDataAvailable = [&](TObject* Sender, int Socket) {
    ++reads;
    original(Sender, Socket);
  };
  chat.SetServer("127.0.0.1");
  chat.SetPort(w.Port());
  const auto t0 = std::chrono::steady_clock::now();
  timespec c0{}, c1{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
  chat.Connect();
  loop.exec();
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
  const double s = Seconds(t0);
  CpuSeconds = static_cast<double>(c1.tv_sec - c0.tv_sec) + static_cast<double>(c1.tv_nsec - c0.tv_nsec) / 1e9;
  Lines = events;
  Reads = reads;
  return s;
}

// The baseline: recv 8192 bytes a call until the socket is drained, on each notification.
double ThroughRecvLoop(const std::string& Traffic, std::size_t& Lines, bool Drain) {
  Writer w(Traffic);
  const auto t0 = std::chrono::steady_clock::now();
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(w.Port()));
  ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK);
  QEventLoop loop;
  QSocketNotifier notifier(s, QSocketNotifier::Read);
  std::size_t lines = 0;
  char buf[8192];
  QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
    for (;;) {
      const ssize_t n = ::recv(s, buf, sizeof buf, 0);
      if (n > 0) {
        const char* p = buf;
        const char* const end = buf + n;
        while (const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
          ++lines;
          p = static_cast<const char*>(lf) + 1;
        }
        if (Drain) continue;
        return;
      }
      if (n == 0) {
        notifier.setEnabled(false);
        loop.quit();
      }
      return;
    }
  });
  loop.exec();
  const double secs = Seconds(t0);
  ::close(s);
  Lines = lines;
  return secs;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::size_t lines = 0;
  const std::string traffic = GatewayTraffic(32 << 20, &lines);

  // "bench_chat_loopback chat [passes]" runs the chat client alone (5 passes unless told), for a
  // profiler; "bare" the same with no handler set.
  if (argc > 1 && (std::strcmp(argv[1], "chat") == 0 || std::strcmp(argv[1], "bare") == 0)) {
    const bool handlers = std::strcmp(argv[1], "chat") == 0;
    const int passes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::size_t got = 0;
    double best = 1e30;
    for (int i = 0; i < passes; ++i) best = std::min(best, ThroughChat(traffic, got, handlers));
    std::printf("TSockets + TBattleChat  %6.2f M lines/s\n", static_cast<double>(lines) / best / 1e6);
    return 0;
  }
  double base = 1e30, once = 1e30, chat = 1e30, cpu = 1e30, bare = 1e30, bareCpu = 1e30;
  std::size_t reads = 0;
  for (int i = 0; i < 5; ++i) {
    std::size_t got = 0;
    base = std::min(base, ThroughRecvLoop(traffic, got, true));
    if (got != lines) std::fprintf(stderr, "recv loop counted %zu lines of %zu\n", got, lines);
    once = std::min(once, ThroughRecvLoop(traffic, got, false));
    if (got != lines) std::fprintf(stderr, "recv loop counted %zu lines of %zu\n", got, lines);
    const double t = ThroughChat(traffic, got);
    if (t < chat) {
      chat = t;
      cpu = CpuSeconds;
      reads = Reads;
    }
    if (got != lines) std::fprintf(stderr, "chat client raised %zu events for %zu lines\n", got, lines);
    const double b = ThroughChat(traffic, got, false);
    if (b < bare) {
      bare = b;
      bareCpu = CpuSeconds;
    }
  }
  const auto mps = [&](double s) { return static_cast<double>(lines) / s / 1e6; };
  std::printf("loopback peer to handlers, %zu lines, %.1f MB\n", lines, static_cast<double>(traffic.size()) / 1e6);
  std::printf("  recv loop: QSocketNotifier, recv 8192 a call until drained  %6.2f M lines/s\n", mps(base));
  std::printf("  the same, one recv per notification                       %6.2f M lines/s\n", mps(once));
  std::printf("  TSockets + TBattleChat                                    %6.2f M lines/s"
              "  (%zu reads, %.0f ns of its thread's CPU a line)\n",
              mps(chat), reads, cpu * 1e9 / static_cast<double>(lines));
  std::printf("  the same with no handler set (no texts made)              %6.2f M lines/s"
              "  (%.0f ns of its thread's CPU a line)\n",
              mps(bare), bareCpu * 1e9 / static_cast<double>(lines));
  std::printf("  ratio (chat / recv loop until drained): %.3f   (goal >= 0.3)\n", base / chat);
  std::printf("  ratio (chat / one recv per notification): %.3f\n", once / chat);
  return 0;
}
