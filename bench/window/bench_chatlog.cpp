// The chat log under load, as ratios against baselines measured in the same run:
//  - append work for 1,200,000 lines through the chat view's talk handler, the log keeping a
//    screen's 1,000,000 (so that the last appends let the oldest lines go), against storing the
//    same finished lines and colours in a std::vector (goal: at most 2);
//  - the last 100,000 of those appends, past the limit, against the first 100,000 (goal: at
//    most 1.2);
//  - the same appends with the limit of a log without a screen (100,000), against the vector;
//  - one repaint of the log at its limit (1,000,000 lines, after letting lines go) against one
//    holding 1,000 (goal: at most 1.2);
//  - peak memory per line held while the lines go in (goal: at most 250 bytes), and the peak
//    of the log without a screen's limit;
//  - one repaint of 1,000 lines with quotes in the code page and in UTF-8 against one of the
//    same lines in plain ASCII: the screen's code page must not make painting slow (goal: at
//    most 1.2);
//  - for reference, 1,000,000 lines in bursts of 100 with a repaint after each burst;
//  - the find bar on a log of 1,000,000 lines: a text found nowhere, from the moment it is set
//    until the bar says "0 of 0", with the event loop turning between slices (goal: at most
//    100 ms), and the longest the loop waited for one slice meanwhile.

#include <QApplication>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QLineEdit>

#include "ChatLog.h"
#include "Config.h"
#include "FindBar.h"
#include "Setup.h"
#include "Unit1.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t Lines = 1'000'000;     // what a screen's log keeps
constexpr std::size_t Appended = 1'200'000;  // past it
constexpr std::size_t Slice = 100'000;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Peak resident memory of the process so far, in bytes.
long long PeakResident() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      long long kb = 0;
      status >> kb;
      return kb * 1024;
    }
    std::getline(status, key);
  }
  return 0;
}

// Speakers and texts of talk lines; each finished line is about 60 characters.
struct Traffic {
  std::vector<std::string> Speakers;
  std::vector<std::string> Texts;
  std::vector<std::string> Finished;
  Traffic() {
    const char* names[] = {"Ann", "bob_the_builder", "Carol#2", "dave", "EveOnline", "frank"};
    for (int i = 0; i < 64; ++i) {
      Speakers.emplace_back(names[i % 6]);
      std::string text = "message " + std::to_string(i) + " about the game tonight, see you there";
      text.resize(60 - Speakers.back().size() - 3, '.');
      Texts.push_back(text);
      Finished.push_back("<" + Speakers.back() + "> " + Texts.back());
    }
  }
};

void Report(const char* What, double Ratio, double Goal) {
  std::printf("%-58s %8.3f   (goal <= %.1f) %s\n", What, Ratio, Goal, Ratio <= Goal ? "ok" : "MISSED");
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  const Traffic t;

  // Shared machines are noisy: each figure is taken over several rounds, the fastest time
  // (or the median ratio) kept.
  constexpr int Runs = 5;

  // 1. Through the handler, in a fresh window each run: time, first and last slices, and peak
  //    memory (first run, before anything else has grown the process).
  double handlerSeconds = 1e9;
  std::vector<double> sliceRatios;
  double firstSlice = 0;
  double lastSlice = 0;
  long long peakPerLine = 0;
  // Lines through the handler into a fresh window whose log keeps Limit: the time of all, of the
  // first and the last slice, and the peak memory it took.
  struct Appending {
    double Seconds = 0, First = 0, Last = 0;
    long long Peak = 0;
    std::size_t Held = 0;
  };
  auto appendThroughHandler = [&t](std::size_t Limit) {
    Appending a;
    // Every run starts from memory handed back to the system, as the first one does.
    malloc_trim(0);
    TForm1 form;
    TOKBottomDlg setup;
    TOKBottomDlg3 config(&form.Timer1);
    form.SetWindows(nullptr, nullptr, &setup, &config);
    form.RichEdit1->SetLineLimit(Limit);
    form.show();
    QCoreApplication::processEvents();
    const long long before = PeakResident();
    const auto start = Clock::now();
    auto sliceStart = start;
    for (std::size_t i = 0; i < Appended; ++i) {
      const std::size_t k = i % t.Speakers.size();
      form.BattleChat1Talk(form.BattleChat1, t.Speakers[k], "0010", t.Texts[k]);
      a.Held = std::max(a.Held, form.RichEdit1->Count());
      if (i + 1 == Slice) a.First = Seconds(Clock::now() - sliceStart);
      if (i + 1 == Appended - Slice) sliceStart = Clock::now();
    }
    const auto end = Clock::now();
    a.Last = Seconds(end - sliceStart);
    a.Seconds = Seconds(end - start);
    QCoreApplication::processEvents();
    form.RichEdit1->viewport()->repaint();
    a.Peak = PeakResident() - before;
    if (form.RichEdit1->Count() < Limit || form.RichEdit1->Lines().Dropped() + form.RichEdit1->Count() != Appended)
      a.Seconds = -1;
    return a;
  };
  // The peak is taken in the first run of each limit, before anything else has grown the process:
  // the one without a screen first, as it needs less.
  double offscreenSeconds = 1e9;
  long long offscreenPeak = 0;
  for (int run = 0; run < Runs; ++run) {
    const Appending a = appendThroughHandler(TChatLog::OffscreenLineLimit);
    if (a.Seconds < 0) return 1;
    offscreenSeconds = std::min(offscreenSeconds, a.Seconds);
    if (run == 0) offscreenPeak = a.Peak;
  }
  for (int run = 0; run < Runs; ++run) {
    const Appending a = appendThroughHandler(TChatLog::ScreenLineLimit);
    if (a.Seconds < 0) return 1;
    firstSlice = a.First;
    lastSlice = a.Last;
    sliceRatios.push_back(a.Last / a.First);
    handlerSeconds = std::min(handlerSeconds, a.Seconds);
    if (run == 0) peakPerLine = a.Peak / static_cast<long long>(a.Held);
  }
  std::sort(sliceRatios.begin(), sliceRatios.end());
  const double sliceRatio = sliceRatios[sliceRatios.size() / 2];

  // 2. Baseline: the same finished lines and colours stored in a vector.
  double vectorSeconds = 1e9;
  for (int run = 0; run < Runs; ++run) {
    malloc_trim(0);
    std::vector<std::pair<std::string, TColor>> store;
    const auto start = Clock::now();
    for (std::size_t i = 0; i < Appended; ++i) store.emplace_back(t.Finished[i % t.Finished.size()], clWhite);
    vectorSeconds = std::min(vectorSeconds, Seconds(Clock::now() - start));
    if (store.size() != Appended) return 1;
  }

  // 3. One repaint at 1,000 lines and at 1,000,000 lines, taken in turns.
  // The same lines quoted: every other one in the code page, the rest in UTF-8.
  std::vector<std::string> quoted;
  for (std::size_t i = 0; i < t.Finished.size(); ++i)
    quoted.push_back(i % 2 ? "\x93" + t.Finished[i] + "\x94" : "\xe2\x80\x9c" + t.Finished[i] + "\xe2\x80\x9d");
  std::vector<std::string> plain;
  for (const std::string& line : t.Finished) plain.push_back('"' + line + '"');
  // A log at its limit: a screen's, with lines let go to reach it, or all it was given.
  auto filledLog = [&t](std::size_t Count, const std::vector<std::string>* Text = nullptr) {
    const std::vector<std::string>& text = Text ? *Text : t.Finished;
    auto log = std::make_unique<TChatLog>();
    log->SetLineLimit(std::min(Count, Lines));
    if (Count == Lines) Count = Appended;
    log->resize(353, 321);
    log->show();
    for (std::size_t i = 0; i < Count; ++i) log->Append(text[i % text.size()], clWhite);
    log->FlushPending();
    QCoreApplication::processEvents();
    for (int i = 0; i < 20; ++i) log->viewport()->repaint();
    return log;
  };
  auto small = filledLog(1000);
  auto large = filledLog(Lines);
  auto timeRepaints = [](TChatLog& Log) {
    constexpr int Rounds = 20;
    const auto start = Clock::now();
    for (int i = 0; i < Rounds; ++i) Log.viewport()->repaint();
    return Seconds(Clock::now() - start) / Rounds;
  };
  double repaintSmall = 1e9;
  double repaintLarge = 1e9;
  for (int round = 0; round < 15; ++round) {
    repaintSmall = std::min(repaintSmall, timeRepaints(*small));
    repaintLarge = std::min(repaintLarge, timeRepaints(*large));
  }
  small.reset();
  large.reset();
  auto ascii = filledLog(1000, &plain);
  auto coded = filledLog(1000, &quoted);
  double repaintAscii = 1e9;
  double repaintCoded = 1e9;
  for (int round = 0; round < 15; ++round) {
    repaintAscii = std::min(repaintAscii, timeRepaints(*ascii));
    repaintCoded = std::min(repaintCoded, timeRepaints(*coded));
  }
  ascii.reset();
  coded.reset();

  // 4. For reference: bursts of 100 lines, a repaint after each.
  double burstSeconds = 0;
  {
    TChatLog log;
    log.SetLineLimit(Lines);
    log.resize(353, 321);
    log.show();
    const auto start = Clock::now();
    for (std::size_t i = 0; i < Lines; ++i) {
      log.Append(t.Finished[i % t.Finished.size()], clWhite);
      if ((i + 1) % 100 == 0) {
        log.FlushPending();
        log.viewport()->repaint();
      }
    }
    burstSeconds = Seconds(Clock::now() - start);
  }

  // 5. Find on 1,000,000 lines: a text found nowhere, through the find bar, the event loop
  //    turning between slices as in the window.
  double findSeconds = 1e9;
  double longestSlice = 0;
  std::size_t findMatches = 1;
  {
    QWidget holder;
    holder.resize(353, 345);
    auto* log = new TChatLog(&holder);
    log->SetLineLimit(Lines);
    log->setGeometry(0, 0, 353, 321);
    for (std::size_t i = 0; i < Lines; ++i) log->Append(t.Finished[i % t.Finished.size()], clWhite);
    log->FlushPending();
    TFindBar bar(log, &holder);
    bar.setGeometry(0, 321, 353, 24);
    holder.show();
    QCoreApplication::processEvents();
    bar.Open();
    const QString texts[] = {QStringLiteral("zebra crossing"), QStringLiteral("xylophone"), QStringLiteral("q")};
    for (int run = 0; run < Runs; ++run) {
      for (const QString& text : texts) {
        bar.Edit->clear();
        const auto start = Clock::now();
        bar.Edit->setText(text);
        auto turn = Clock::now();
        longestSlice = std::max(longestSlice, Seconds(turn - start));
        while (bar.Searching()) {
          QCoreApplication::processEvents();
          const auto now = Clock::now();
          longestSlice = std::max(longestSlice, Seconds(now - turn));
          turn = now;
        }
        if (text == texts[0]) findSeconds = std::min(findSeconds, Seconds(Clock::now() - start));
        if (std::getenv("KORVANE_FIND_DEBUG"))
          std::printf("%s: %.1f ms, longest %.1f ms\n", qPrintable(text), Seconds(Clock::now() - start) * 1e3,
                      longestSlice * 1e3);
        findMatches = bar.Matches();
        if (findMatches != 0) return 1;
      }
    }
  }

  std::printf("\n1,200,000 talk lines of ~60 characters, the log keeping a screen's 1,000,000\n");
  std::printf("  through the talk handler:   %.3f s (last run: first 100k %.3f s, last 100k %.3f s)\n",
              handlerSeconds, firstSlice, lastSlice);
  std::printf("  the same, the log keeping 100,000 (no screen): %.3f s; its peak memory %.1f MB\n", offscreenSeconds,
              static_cast<double>(offscreenPeak) / 1e6);
  std::printf("  stored in a std::vector:    %.3f s\n", vectorSeconds);
  std::printf("  one repaint at 1,000 lines: %.3f ms, at the limit of 1,000,000 lines: %.3f ms\n", repaintSmall * 1e3,
              repaintLarge * 1e3);
  std::printf("  one repaint of 1,000 quoted lines, ASCII: %.3f ms, code page and UTF-8: %.3f ms\n",
              repaintAscii * 1e3, repaintCoded * 1e3);
  std::printf("  bursts of 100, repaint after each: %.2f s in all\n", burstSeconds);
  std::printf("  peak memory: %lld bytes a line\n\n", peakPerLine);
  Report("append through handlers / vector store", handlerSeconds / vectorSeconds, 2.0);
  Report("  the same, the limit without a screen", offscreenSeconds / vectorSeconds, 2.0);
  Report("last 100k appends, past the limit / first 100k (median)", sliceRatio, 1.2);
  Report("repaint at the limit (1,000,000 lines) / at 1,000 lines", repaintLarge / repaintSmall, 1.2);
  Report("repaint of code page and UTF-8 lines / of ASCII lines", repaintCoded / repaintAscii, 1.2);
  std::printf("%-58s %8lld   (goal <= 250) %s\n", "peak memory, bytes a line held", peakPerLine,
              peakPerLine <= 250 ? "ok" : "MISSED");
  std::printf("  find bar, text found nowhere: longest wait of the event loop for one slice %.1f ms\n",
              longestSlice * 1e3);
  std::printf("%-58s %8.1f   (goal <= 100) %s\n", "find, no match, 1,000,000 lines, ms (best)", findSeconds * 1e3,
              findSeconds * 1e3 <= 100 ? "ok" : "MISSED");
  return 0;
}
