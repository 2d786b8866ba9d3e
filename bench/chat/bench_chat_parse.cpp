// Received bytes through the chat client's framing, cutting and dispatch to a counting handler,
// against a plain memchr split of the same bytes into lines. Also counts heap allocations per
// line, to show that only texts too long for a string's own buffer allocate.

#include "BattleChat.h"
#include "GatewayTraffic.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

namespace {

std::size_t Allocations = 0;

}  // namespace

void* operator new(std::size_t n) {
  ++Allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Feeds bytes to the chat client as its reads would hand them over.
class Fed : public TBattleChat {
 public:
  using TBattleChat::TBattleChat;
  void Receive(std::string_view Bytes) { HandleReceived(Bytes); }
};

constexpr std::size_t ReadSize = 8192;
constexpr std::size_t SsoCapacity = std::string().capacity();

template <class F>
double BestSeconds(int Runs, F&& f) {
  double best = 1e30;
  for (int i = 0; i < Runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::size_t lines = 0;
  const std::string traffic = GatewayTraffic(16 << 20, &lines);

  // Baseline: split the same bytes into lines with memchr, one read at a time.
  std::size_t baseLines = 0;
  const auto split = [&] {
    baseLines = 0;
    for (std::size_t at = 0; at < traffic.size(); at += ReadSize) {
      const std::string block = traffic.substr(at, ReadSize);
      const char* p = block.data();
      const char* const end = p + block.size();
      while (const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
        ++baseLines;
        p = static_cast<const char*>(lf) + 1;
      }
    }
  };

  Fed chat(nullptr);
  std::size_t events = 0, longTexts = 0;
  const auto count = [&](const std::string& s) { longTexts += s.size() > SsoCapacity; };
  const auto three = [&](TObject*, std::string S, std::string F, std::string T) {
    ++events;
    count(S), count(F), count(T);
  };
  chat.OnShowUser = chat.OnJoin = chat.OnUserFlags = chat.OnLeave = chat.OnTalk = chat.OnBroadcast = chat.OnChannel =
      chat.OnWhisper = chat.OnWhisperSent = chat.OnInfo = chat.OnEmote = three;
  const auto five = [&](TObject*, std::string, std::string, std::string, std::string, std::string) { ++events; };
  chat.OnError = chat.OnServerMsg = five;
  const auto pass = [&] {
    for (std::size_t at = 0; at < traffic.size(); at += ReadSize) {
      const std::string block = traffic.substr(at, ReadSize);  // what one read returns
      chat.Receive(block);
    }
  };

  // The machine is shared: the two are run in turn and each keeps its best time.
  double base = 1e30, chatTime = 1e30;
  for (int i = 0; i < 40; ++i) {
    base = std::min(base, BestSeconds(1, split));
    chatTime = std::min(chatTime, BestSeconds(1, [&] {
                          events = 0;
                          pass();
                        }));
  }
  if (events != lines || baseLines != lines) {
    std::fprintf(stderr, "line counts differ: %zu events, %zu memchr, %zu written\n", events, baseLines, lines);
    return 1;
  }

  events = longTexts = 0;
  const std::size_t before = Allocations;
  pass();
  const std::size_t allocations = Allocations - before;
  const double reads = static_cast<double>((traffic.size() + ReadSize - 1) / ReadSize);

  const double mb = static_cast<double>(traffic.size()) / 1e6;
  std::printf("chat receive path vs memchr line split, %zu lines, %.1f MB in reads of %zu bytes\n", lines, mb, ReadSize);
  std::printf("  memchr split      %8.1f MB/s  %6.2f M lines/s\n", mb / base, static_cast<double>(lines) / base / 1e6);
  std::printf("  HandleData path   %8.1f MB/s  %6.2f M lines/s\n", mb / chatTime,
              static_cast<double>(lines) / chatTime / 1e6);
  std::printf("  ratio (chat / memchr): %.3f   (goal >= 0.15)\n", base / chatTime);
  std::printf("  heap allocations per line: %.3f = texts longer than a string's own buffer (%zu bytes): %.3f"
              " + reads: %.3f + lines split across reads: %.3f\n",
              static_cast<double>(allocations) / static_cast<double>(lines), SsoCapacity,
              static_cast<double>(longTexts) / static_cast<double>(lines), reads / static_cast<double>(lines),
              (static_cast<double>(allocations) - static_cast<double>(longTexts) - reads) / static_cast<double>(lines));
  return 0;
}
