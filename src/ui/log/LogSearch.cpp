/*
 * Reads the log from its oldest line to its newest across repeated calls to Continue, and keeps
 * one record per matching line, ordered by line and by match number. The records hold absolute
 * numbers, so lines leaving the log need no renumbering: LetGo moves the offsets FFirst, FFirstHit
 * and FGoneMatches, and FirstFrom and At translate with them. Start must come before the first
 * Continue for a new text.
 */
#include "LogSearch.h"

#include <algorithm>

void TLogSearch::Start(const QString& Text, unsigned Generation) {
  FText = TFindText(Text);
  FGeneration = Generation;
  FNext = 0;
  FCount = 0;
  FFirst = 0;
  FFirstHit = 0;
  FGoneMatches = 0;
  FUntold = 0;
  FHits.clear();
}

void TLogSearch::LetGo(const TChatLines& Lines) {
  const std::size_t first = Lines.Dropped();
  if (first <= FFirst) return;
  FFirst = first;
  // Lines dropped before they were read are skipped, which keeps FNext - first in Continue from
  // wrapping below zero.
  FNext = std::max(FNext, first);
  while (FFirstHit < FHits.size() && FHits[FFirstHit].Line < first) ++FFirstHit;
  const std::size_t gone = FFirstHit < FHits.size() ? FHits[FFirstHit].Before : FCount;
  FUntold += gone - FGoneMatches;
  FGoneMatches = gone;
  // The hits let go are handed back now and then, never one at a time.
  if (FFirstHit > 4096 && FFirstHit > FHits.size() / 2) {
    FHits.erase(FHits.begin(), FHits.begin() + static_cast<std::ptrdiff_t>(FFirstHit));
    FFirstHit = 0;
  }
}

std::size_t TLogSearch::Trim(const TChatLines& Lines) {
  LetGo(Lines);
  const std::size_t untold = FUntold;
  FUntold = 0;
  return untold;
}

bool TLogSearch::Continue(const TChatLines& Lines, unsigned Generation, std::chrono::nanoseconds Budget) {
  if (Generation != FGeneration) Start(FText.Text(), Generation);
  LetGo(Lines);
  const std::size_t first = Lines.Dropped();
  const std::size_t end = first + Lines.Count();
  if (FText.Empty()) {
    FNext = end;
    return true;
  }
  const auto deadline = std::chrono::steady_clock::now() + Budget;
  // The clock is read once per stretch of lines: reading it costs more than a short line.
  constexpr std::size_t Stretch = 4096;
  while (FNext < end) {
    const std::size_t stop = std::min(end, FNext + Stretch);
    for (; FNext < stop; ++FNext) {
      const std::size_t found = FText.Count(Lines.Text(FNext - first));
      if (found == 0) continue;
      FHits.push_back({FNext, FCount});
      FCount += found;
    }
    // The check comes after a stretch, so even a zero budget makes progress.
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  return FNext >= end;
}

std::size_t TLogSearch::FirstFrom(std::size_t Line) const {
  const auto at = std::lower_bound(FHits.begin() + static_cast<std::ptrdiff_t>(FFirstHit), FHits.end(), Line + FFirst,
                                   [](const TLineHits& Hits, std::size_t L) { return Hits.Line < L; });
  return at == FHits.end() ? Count() : at->Before - FGoneMatches;
}

TLogSearch::THit TLogSearch::At(std::size_t Index, const TChatLines& Lines) const {
  // With 3 matches gone, index 0 becomes 3, which picks a hit whose Before is 3 and gives k = 0.
  const std::size_t index = Index + FGoneMatches;
  const auto begin = FHits.begin() + static_cast<std::ptrdiff_t>(FFirstHit);
  // The last line whose matches begin at or before the index holds it.
  const auto after = std::upper_bound(begin, FHits.end(), index,
                                      [](std::size_t I, const TLineHits& Hits) { return I < Hits.Before; });
  if (after == begin) return {};
  const TLineHits& hits = *(after - 1);
  if (hits.Line < Lines.Dropped()) return {};
  const std::size_t line = hits.Line - Lines.Dropped();
  const std::vector<int> columns = FText.Columns(Lines.Text(line));
  const std::size_t k = index - hits.Before;
  return {line, k < columns.size() ? columns[k] : 0};
}
