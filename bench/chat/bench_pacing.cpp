// Paced sending against the real local gateway with its flood quota on: a burst of 20 lines of
// 30 bytes, a burst of 20 lines of 150 bytes, and a paste of 2,000 bytes, each sent at once
// through the chat client. Every line must arrive, in order, with none refused and the
// connection kept. Each case's time to deliver is printed against the least time that the
// gateway's rule allows for the same lines from the same moment (its whole-second clock is the
// machine's steady clock, which both sides read). Goal: at most 1.15.

#include "BattleChat.h"
#include "FloodQuota.h"
#include "GatewayProcess.h"
#include "SplitLine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>

#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace {

std::int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool WaitFor(const std::function<bool()>& Done, int TimeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!Done()) {
    if (t.elapsed() > TimeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// The least time after Start at which the gateway's rule lets the last of these lines in.
std::int64_t LeastTime(const std::vector<std::string>& Lines, std::int64_t Start) {
  struct Entry {
    std::int64_t Second;
    int Cost;
  };
  std::deque<Entry> window;
  std::int64_t t = Start;
  for (const std::string& line : Lines) {
    const int cost = FloodQuota::LineCost(line.size());
    for (;;) {
      const std::int64_t second = t / 1000;
      int units = 0;
      for (const Entry& e : window)
        if (second < e.Second + FloodQuota::WindowSeconds) units += e.Cost;
      if (units + cost < FloodQuota::RefuseUnits) {
        window.push_back({second, cost});
        break;
      }
      t = (second + 1) * 1000;  // the window changes only at whole seconds
    }
  }
  return t - Start;
}

// A second user in the channel who counts what arrives.
class Listener {
 public:
  explicit Listener(quint16 Port) {
    FSocket.connectToHost(QStringLiteral("127.0.0.1"), Port);
    QObject::connect(&FSocket, &QTcpSocket::readyRead, [this] {
      FPartial += FSocket.readAll();
      qsizetype at;
      while ((at = FPartial.indexOf("\r\n")) >= 0) {
        Lines << FPartial.left(at);
        FPartial.remove(0, at + 2);
      }
    });
    FSocket.waitForConnected(10000);
    FSocket.write("\x03\x04listener\r\npw\r\n");
  }
  QList<QByteArray> Lines;

 private:
  QTcpSocket FSocket;
  QByteArray FPartial;
};

struct Case {
  const char* Name;
  std::vector<std::string> Typed;  // lines as the person typed or pasted them
};

std::string Numbered(int I, std::size_t Length, char Fill) {
  std::string s = "#" + std::to_string(I) + " ";
  s.resize(Length, Fill);
  return s;
}

std::vector<Case> Cases() {
  Case shortBurst{"20 lines of 30 bytes", {}};
  Case longBurst{"20 lines of 150 bytes", {}};
  for (int i = 0; i < 20; ++i) {
    shortBurst.Typed.push_back(Numbered(i, 30, 's'));
    longBurst.Typed.push_back(Numbered(i, 150, 'l'));
  }
  // 2,000 bytes pasted: lines of mixed length, one too long for a single line, each ended by a
  // line feed as a paste has them.
  Case paste{"a paste of 2,000 bytes", {}};
  const std::size_t lengths[] = {60, 120, 15, 240, 80, 39, 100, 160, 5, 90};
  std::size_t total = 0;
  for (int i = 0; total < 2000; ++i) {
    std::size_t n = lengths[i % 10];
    if (total + n + 1 > 2000) n = 2000 - total - 1;
    std::string line = Numbered(i, n, 'p');
    for (std::size_t k = 12; k < line.size(); k += 12) line[k] = ' ';  // words, so long lines split at blanks
    paste.Typed.push_back(line);
    total += n + 1;
  }
  return {shortBurst, longBurst, paste};
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  GatewayProcess gateway({QStringLiteral("--keepalive"), QStringLiteral("0")});
  if (!gateway.isReady()) {
    std::fprintf(stderr, "%s\n", qPrintable(gateway.errorString()));
    return 1;
  }
  Listener listener(gateway.port());
  if (!WaitFor([&] { return !listener.Lines.isEmpty() && listener.Lines.back().startsWith("1018"); }, 20000))
    return 1;

  int status = 0;
  int n = 0;
  for (const Case& c : Cases()) {
    // The lines that reach the gateway: what the client's splitting makes of what was typed.
    std::vector<std::string> wire;
    for (const std::string& t : c.Typed)
      for (std::string& piece : SplitChatLine(t, FloodQuota::MaxTalkBytes).Pieces) wire.push_back(std::move(piece));

    TBattleChat chat(nullptr);
    const std::string name = "sender" + std::to_string(++n);
    int refused = 0;
    bool closed = false, inChannel = false;
    chat.OnError = [&](TObject*, std::string, std::string, std::string, std::string, std::string) { ++refused; };
    chat.OnDisconnect = [&](TObject*) { closed = true; };
    chat.OnChannel = [&](TObject*, std::string, std::string, std::string) { inChannel = true; };
    chat.SetUserName(name);
    chat.SetPassword("pw");
    chat.SetServer("127.0.0.1");
    chat.SetPort(gateway.port());
    chat.Connect();
    if (!WaitFor([&] { return inChannel; }, 20000)) return 1;
    WaitFor([] { return false; }, 300);  // the rest of the login

    const QByteArray prefix = "1005 TALK " + QByteArray::fromStdString(name) + " ";
    const auto heard = [&] {
      QList<QByteArray> out;
      for (const QByteArray& l : listener.Lines)
        if (l.startsWith(prefix)) out << l.mid(l.indexOf('"') + 1).chopped(1);
      return out;
    };
    const std::int64_t start = SteadyMs();
    for (const std::string& t : c.Typed) chat.SendLine(t);
    const bool all = WaitFor([&] { return closed || heard().size() >= static_cast<qsizetype>(wire.size()); },
                             300000);
    const std::int64_t took = SteadyMs() - start;
    const std::int64_t least = LeastTime(wire, start);
    bool inOrder = all && heard().size() == static_cast<qsizetype>(wire.size());
    for (std::size_t i = 0; inOrder && i < wire.size(); ++i)
      inOrder = heard()[static_cast<qsizetype>(i)] == QByteArray::fromStdString(wire[i]);
    const double ratio = least > 0 ? static_cast<double>(took) / static_cast<double>(least) : 0.0;
    std::printf("%-24s %2zu lines on the wire: %6.2f s against the least %6.2f s: ratio %.3f (goal <= 1.15); "
                "%s, %d refused, %s\n",
                c.Name, wire.size(), took / 1000.0, least / 1000.0, ratio,
                inOrder ? "all in order" : "LINES MISSING OR OUT OF ORDER", refused,
                closed ? "CONNECTION CLOSED" : "connection kept");
    std::fflush(stdout);
    if (!inOrder || refused != 0 || closed || ratio > 1.15) status = 1;
    chat.Disconnect();
  }
  return status;
}
