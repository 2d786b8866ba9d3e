#include "LogSearch.h"

#include <algorithm>

void TLogSearch::Start(const QString& Text, unsigned Generation) {
  FText = TFindText(Text);
  FGeneration = Generation;
  FNext = 0;
  FCount = 0;
  FHits.clear();
}

bool TLogSearch::Continue(const TChatLines& Lines, unsigned Generation, std::chrono::nanoseconds Budget) {
  if (Generation != FGeneration) Start(FText.Text(), Generation);
  const std::size_t count = Lines.Count();
  if (FText.Empty()) {
    FNext = count;
    return true;
  }
  const auto deadline = std::chrono::steady_clock::now() + Budget;
  // The clock is read once per stretch of lines: reading it costs more than a short line.
  constexpr std::size_t Stretch = 4096;
  while (FNext < count) {
    const std::size_t end = std::min(count, FNext + Stretch);
    for (; FNext < end; ++FNext) {
      const std::size_t found = FText.Count(Lines.Text(FNext));
      if (found == 0) continue;
      FHits.push_back({FNext, FCount});
      FCount += found;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  return FNext >= count;
}

std::size_t TLogSearch::FirstFrom(std::size_t Line) const {
  const auto at = std::lower_bound(FHits.begin(), FHits.end(), Line,
                                   [](const TLineHits& Hits, std::size_t L) { return Hits.Line < L; });
  return at == FHits.end() ? FCount : at->Before;
}

TLogSearch::THit TLogSearch::At(std::size_t Index, const TChatLines& Lines) const {
  // The last line whose matches begin at or before the index holds it.
  const auto after = std::upper_bound(FHits.begin(), FHits.end(), Index,
                                      [](std::size_t I, const TLineHits& Hits) { return I < Hits.Before; });
  if (after == FHits.begin()) return {};
  const TLineHits& hits = *(after - 1);
  const std::vector<int> columns = FText.Columns(Lines.Text(hits.Line));
  const std::size_t k = Index - hits.Before;
  return {hits.Line, k < columns.size() ? columns[k] : 0};
}
