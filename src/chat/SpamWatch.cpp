#include "SpamWatch.h"

#include "BotText.h"

TSpamWatch::Verdict TSpamWatch::Line(std::string_view Name, std::string_view Text, std::int64_t Now) {
  const std::string key = LowerName(Name);
  if (FReported.count(key) != 0) return Verdict::Fine;
  TTrack& track = FTracks[key];
  track.Times.push_back(Now);
  while (track.Times.size() > static_cast<std::size_t>(MaxLines) + 1) track.Times.pop_front();
  if (track.Repeats > 0 && track.LastText == Text) {
    ++track.Repeats;
  } else {
    track.LastText = std::string(Text);
    track.Repeats = 1;
  }
  Verdict verdict = Verdict::Fine;
  if (track.Repeats >= RepeatLimit)
    verdict = Verdict::Repeating;
  else if (track.Times.size() > static_cast<std::size_t>(MaxLines) && Now - track.Times.front() < WindowMs)
    verdict = Verdict::TooFast;
  if (verdict != Verdict::Fine) {
    FReported.insert(key);
    FTracks.erase(key);
  }
  return verdict;
}

void TSpamWatch::Forget() {
  FTracks.clear();
  FReported.clear();
}

void TSpamWatch::Left(std::string_view Name) { FTracks.erase(LowerName(Name)); }
