#include "SpamWatch.h"

#include "BotText.h"

TSpamWatch::Verdict TSpamWatch::Line(std::string_view Name, std::string_view Text, std::int64_t Now) {
  if (FReported.count(Name) != 0) return Verdict::Fine;
  auto found = FTracks.find(Name);
  if (found == FTracks.end()) {
    if (FTracks.size() >= MaxTracked) Trim(Now);
    found = FTracks.emplace(std::string(Name), TTrack{}).first;
  }
  TTrack& track = found->second;
  track.Times.push_back(Now);
  while (track.Times.size() > static_cast<std::size_t>(MaxLines) + 1) track.Times.pop_front();
  const std::string_view kept = Text.substr(0, KeptTextBytes);
  if (track.Repeats > 0 && track.LastText == kept && Now - track.FirstRepeat <= RepeatWindowMs) {
    ++track.Repeats;
  } else {
    track.LastText.assign(kept);
    track.Repeats = 1;
    track.FirstRepeat = Now;
  }
  Verdict verdict = Verdict::Fine;
  if (track.Repeats >= RepeatLimit)
    verdict = Verdict::Repeating;
  else if (track.Times.size() > static_cast<std::size_t>(MaxLines) && Now - track.Times.front() < WindowMs)
    verdict = Verdict::TooFast;
  if (verdict != Verdict::Fine) {
    FReported.insert(found->first);
    FTracks.erase(found);
  }
  return verdict;
}

void TSpamWatch::Trim(std::int64_t Now) {
  // Those whose last line is older than either rule looks back can tell nothing any more.
  for (auto it = FTracks.begin(); it != FTracks.end();)
    it = Now - it->second.Times.back() > RepeatWindowMs ? FTracks.erase(it) : std::next(it);
  // Still full: a flood of talkers; the map starts again rather than grow.
  if (FTracks.size() >= MaxTracked) FTracks.clear();
}

void TSpamWatch::Forget() {
  FTracks.clear();
  FReported.clear();
}

void TSpamWatch::Left(std::string_view Name) {
  if (const auto track = FTracks.find(Name); track != FTracks.end()) FTracks.erase(track);
  Unsquelched(Name);
}

void TSpamWatch::Unsquelched(std::string_view Name) {
  if (const auto reported = FReported.find(Name); reported != FReported.end()) FReported.erase(reported);
}
