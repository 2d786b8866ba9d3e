/*
 * Judges each line by two rules over a per-user track; the first verdict other than Fine moves the
 * user from the tracks to the reported set, where Line answers Fine at once.
 */
#include "SpamWatch.h"

#include "BotText.h"

TSpamWatch::Verdict TSpamWatch::Line(std::string_view Name, std::string_view Text, std::int64_t Now) {
  std::string key = LowerName(Name);
  if (FReported.count(key) != 0) return Verdict::Fine;
  // Trim may clear the whole map, so it runs before the reference below is taken.
  if (FTracks.size() >= MaxTracked && FTracks.count(key) == 0) Trim(Now);
  TTrack& track = FTracks[key];
  track.Times.push_back(Now);
  while (track.Times.size() > static_cast<std::size_t>(MaxLines) + 1) track.Times.pop_front();
  const std::string_view kept = Text.substr(0, KeptTextBytes);
  // The window counts from the first line of the run, not the latest, so slow repeats start over
  // at 1.
  if (track.Repeats > 0 && track.LastText == kept && Now - track.FirstRepeat <= RepeatWindowMs) {
    ++track.Repeats;
  } else {
    track.LastText = std::string(kept);
    track.Repeats = 1;
    track.FirstRepeat = Now;
  }
  Verdict verdict = Verdict::Fine;
  // Repeating wins when both rules are met. Six lines at 0, 900, 1800, 2700, 3600 and 4500 ms are
  // TooFast; with the sixth at 5000 they are not.
  if (track.Repeats >= RepeatLimit)
    verdict = Verdict::Repeating;
  else if (track.Times.size() > static_cast<std::size_t>(MaxLines) && Now - track.Times.front() < WindowMs)
    verdict = Verdict::TooFast;
  if (verdict != Verdict::Fine) {
    FTracks.erase(key);
    FReported.insert(std::move(key));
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
  const std::string key = LowerName(Name);
  FTracks.erase(key);
  FReported.erase(key);
}

void TSpamWatch::Unsquelched(std::string_view Name) { FReported.erase(LowerName(Name)); }
