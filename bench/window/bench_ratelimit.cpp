// A burst of typed lines against the chat API's rate limit, in real time: the main window on the
// local gateway's API side with a limit of 5 requests in 5 s (as --api-rate 5/5 gives), a line
// client in the channel. Twelve lines are typed into the window's input line as fast as Enter
// takes them, with Anti-Flood Protection on (the window's setting at start) and then off.
// Printed for each: how many requests the gateway refused with 6/8 and were sent again, how many
// requests went in all, whether the line client received each line exactly once and in the order
// typed, when each arrived, and what the log said of the wait.
// Usage: bench_ratelimit [LINES]   (default 12)

#include <QApplication>
#include <QListWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "InProcessGateway.h"
#include "UiFixture.h"

namespace {

using Clock = std::chrono::steady_clock;
const char* const Key = "rate-key";
const char* const Bot = "typist";
constexpr int RateCount = 5, RateSeconds = 5;
constexpr int Patience = 180000;  // ms for the whole burst to get through

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Outcome {
  bool Ok = false;
  int Requests = 0;      // message requests answered
  int RateLimited = 0;   // of them answered 6/8, each sent again
  int Received = 0;      // talk lines of the bot's at the line client
  bool EachOnce = false;
  bool InOrder = false;
  std::vector<double> ArrivedAt;  // s after the first line was typed, by line
  std::vector<std::string> Told;  // the log's lines about the wait, and its red lines
};

QByteArray Typed(int Burst, int N) { return "burst " + QByteArray::number(Burst) + " line " + QByteArray::number(N); }

Outcome Burst(gateway::TcpGateway& Gateway, ScriptedClient& Reader, int Number, int Lines, bool AntiFlood) {
  Outcome r;
  TWindows w;
  TForm1& f = w.Form1;
  TProfile p;
  p.LoginName = QStringLiteral("typist profile");
  p.Password = QString::fromLatin1(Key);
  p.Server = Gateway.api()->url();
  p.HomeChannel = QStringLiteral("Chat");
  p.AntiFlood = AntiFlood;
  f.SetProfile(p);
  f.show();
  QApplication::processEvents();

  // Every answer to a message request, counted before the chat client takes it.
  const TApiAnswerEvent inner = f.BattleChat1->Api()->OnAnswer;
  f.BattleChat1->Api()->OnAnswer = [&](TObject* Sender, const TApiAnswer& Answer) {
    if (Answer.Request == TApiCommand::SendMessageRequest) {
      ++r.Requests;
      if (Answer.Status.RateLimited()) ++r.RateLimited;
    }
    inner(Sender, Answer);
  };

  f.Connect1Click(nullptr);
  const QByteArray joined = QByteArray("1002 JOIN ") + Bot + " ";
  if (!Reader.waitForLineStarting(joined, Patience) ||
      !QTest::qWaitFor([&] { return f.BattleChat1->Connected() && f.BattleChat1->CurrentChannel() == "Chat"; },
                       Patience)) {
    std::printf("  the window did not get into the channel\n");
    return r;
  }
  QTest::qWait(200);  // what connecting sends (the home channel, refused over the API) is done
  const int requestsBefore = r.Requests;
  r.Requests = r.RateLimited = 0;
  if (requestsBefore != 0) std::printf("  (%d requests before the burst)\n", requestsBefore);

  const QByteArray talk = QByteArray("1005 TALK ") + Bot + " ";
  const auto start = Clock::now();
  for (int n = 1; n <= Lines; ++n) {
    f.Edit1->setText(QString::fromLatin1(Typed(Number, n)));
    QTest::keyClick(f.Edit1, Qt::Key_Return);
  }
  // The bot's talk as the line client gets it: "1005 TALK typist 0010 \"burst B line N\"".
  std::vector<int> seen;
  qsizetype scanned = Reader.allLines().size();
  r.ArrivedAt.assign(static_cast<std::size_t>(Lines), -1);
  const bool through = QTest::qWaitFor(
      [&] {
        const QList<QByteArray>& lines = Reader.allLines();
        for (; scanned < lines.size(); ++scanned) {
          const QByteArray& l = lines[scanned];
          if (!l.startsWith(talk)) continue;
          const qsizetype at = l.indexOf("\"");
          const QByteArray text = l.mid(at + 1, l.size() - at - 2);
          for (int n = 1; n <= Lines; ++n)
            if (text == Typed(Number, n)) {
              seen.push_back(n);
              if (r.ArrivedAt[static_cast<std::size_t>(n - 1)] < 0)
                r.ArrivedAt[static_cast<std::size_t>(n - 1)] = Seconds(Clock::now() - start);
            }
        }
        return static_cast<int>(seen.size()) >= Lines && f.BattleChat1->Waiting() == 0;
      },
      Patience);
  // A line taken twice would come after the last one: a moment more for it.
  QTest::qWait(1000);
  for (const QByteArray& l : Reader.allLines().mid(scanned))
    if (l.startsWith(talk)) seen.push_back(-1);
  r.Received = static_cast<int>(seen.size());
  std::vector<int> inOrder(static_cast<std::size_t>(Lines));
  for (int n = 1; n <= Lines; ++n) inOrder[static_cast<std::size_t>(n - 1)] = n;
  r.InOrder = seen == inOrder;
  r.EachOnce = r.InOrder || (static_cast<int>(seen.size()) == Lines &&
                             std::is_permutation(seen.begin(), seen.end(), inOrder.begin()));
  for (std::size_t i = 0; i < w.LogCount(); ++i) {
    const QString line = w.LogText(i);
    if (line.contains(QStringLiteral("rate limit")) ||
        (f.RichEdit1->LineColor(i) == clRed && !line.contains(QStringLiteral("/channel"))))
      r.Told.push_back(line.toStdString());
  }
  r.Ok = through;
  f.Connect1Click(nullptr);  // disconnect
  Reader.waitForLineStarting(QByteArray("1003 LEAVE ") + Bot + " ", Patience);
  return r;
}

void Print(const char* Title, const Outcome& R, int Lines) {
  std::printf("%s\n", Title);
  std::printf("  requests sent: %d for %d lines; refused with 6/8 and sent again: %d\n", R.Requests, Lines,
              R.RateLimited);
  std::printf("  the line client received %d lines: each once %s, in the order typed %s  (%s)\n", R.Received,
              R.EachOnce ? "yes" : "NO", R.InOrder ? "yes" : "NO",
              R.Ok && R.EachOnce && R.InOrder ? "each line taken once" : "LOST, TAKEN TWICE OR OUT OF ORDER");
  std::printf("  arrived (s after the first was typed):");
  for (const double t : R.ArrivedAt) std::printf(" %.1f", t);
  std::printf("\n");
  for (const std::string& l : R.Told) std::printf("  the log said: %s\n", l.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int lines = argc > 1 ? std::max(1, std::atoi(argv[1])) : 12;
  std::vector<std::string> boxes;
  SetMessageBoxHook([&](const MessageBoxRequest& Box) {
    boxes.emplace_back(Box.Text);
    return IDOK;
  });
  gateway::GatewayConfig config = quietConfig();
  config.api.keys = {{Key, Bot}};
  config.api.rateCount = RateCount;
  config.api.rateSeconds = RateSeconds;
  gateway::TcpGateway gateway(config);
  if (!gateway.listen(QHostAddress(QHostAddress::LocalHost), 0) ||
      !gateway.listenApi(QHostAddress(QHostAddress::LocalHost), 0)) {
    std::printf("the gateway did not listen: %s\n", qPrintable(gateway.errorString()));
    return 1;
  }
  ScriptedClient reader(gateway.port());
  reader.waitConnected();
  reader.login("reader", "pw");
  if (!reader.waitForLine("1018 INFO \"motd-end\"")) return 1;

  std::printf("a burst of %d typed lines against the chat API's rate limit of %d requests in %d s (ws://)\n", lines,
              RateCount, RateSeconds);
  const Outcome on = Burst(gateway, reader, 1, lines, true);
  Print("Anti-Flood Protection on (the window's setting at start)", on, lines);
  const Outcome off = Burst(gateway, reader, 2, lines, false);
  Print("Anti-Flood Protection off", off, lines);
  for (const std::string& b : boxes) std::printf("  message box: %s\n", b.c_str());
  const auto good = [](const Outcome& R) { return R.Ok && R.EachOnce && R.InOrder; };
  return good(on) && good(off) && boxes.empty() ? 0 : 1;
}
