#include "SpamWatch.h"

#include <algorithm>

#include "BotText.h"

namespace {

std::int64_t LastLine(const TSpamTrack& Track) {
  return Track.Times[(Track.Next + TSpamTrack::Kept - 1) % TSpamTrack::Kept];
}

}  // namespace

void TSpamWatch::Current(TSpamTrack& Track) const {
  if (Track.Epoch == FEpoch) return;
  Track.Count = Track.Next = 0;
  Track.LastText.clear();
  Track.Repeats = 0;
  Track.Reported = false;
  Track.Epoch = FEpoch;
}

TSpamWatch::Verdict TSpamWatch::Line(TSpamTrack& Track, std::string_view Text, std::int64_t Now) const {
  Current(Track);
  if (Track.Reported) return Verdict::Fine;
  Track.Times[Track.Next] = Now;
  Track.Next = static_cast<std::uint8_t>((Track.Next + 1) % TSpamTrack::Kept);
  if (Track.Count < TSpamTrack::Kept) ++Track.Count;
  const std::string_view kept = Text.substr(0, KeptTextBytes);
  if (Track.Repeats > 0 && Track.LastText == kept && Now - Track.FirstRepeat <= RepeatWindowMs) {
    ++Track.Repeats;
  } else {
    Track.LastText.assign(kept);
    Track.Repeats = 1;
    Track.FirstRepeat = Now;
  }
  Verdict verdict = Verdict::Fine;
  if (Track.Repeats >= RepeatLimit)
    verdict = Verdict::Repeating;
  else if (Track.Count == TSpamTrack::Kept && Now - Track.Times[Track.Next] < WindowMs)  // the oldest of them
    verdict = Verdict::TooFast;
  if (verdict != Verdict::Fine) {
    // Reported: nothing of their lines is counted until they may be reported again.
    Track.Count = Track.Next = 0;
    Track.Repeats = 0;
    Track.LastText.clear();
    Track.Reported = true;
  }
  return verdict;
}

TSpamTrack& TSpamWatch::Unseen(std::string_view Name, std::int64_t Now) {
  auto found = FUnseen.find(Name);
  if (found == FUnseen.end()) {
    if (FUnseen.size() >= MaxTracked) Trim(Now);
    found = FUnseen.emplace(std::string(Name), TSpamTrack{}).first;
    found->second.Epoch = FEpoch;
  }
  return found->second;
}

void TSpamWatch::Seen(std::string_view Name, TSpamTrack& Into) {
  if (FUnseen.empty()) return;  // the usual case: nobody whispered from outside
  const auto found = FUnseen.find(Name);
  if (found == FUnseen.end()) return;
  Into = std::move(found->second);
  FUnseen.erase(found);
}

void TSpamWatch::Trim(std::int64_t Now) {
  // Those whose last line is older than either rule looks back can tell nothing any more; those
  // reported are kept, so that nobody is reported twice.
  const auto quiet = [Now](const TSpamTrack& Track) {
    return !Track.Reported && (Track.Count == 0 || Now - LastLine(Track) > RepeatWindowMs);
  };
  std::erase_if(FUnseen, [&](const auto& Entry) { return quiet(Entry.second); });
  // Still full: a flood of talkers; their counts start again rather than grow.
  if (FUnseen.size() >= MaxTracked) std::erase_if(FUnseen, [](const auto& Entry) { return !Entry.second.Reported; });
}

void TSpamWatch::Forget() {
  FUnseen.clear();
  ++FEpoch;
}

void TSpamWatch::Left(TSpamTrack& Track) const {
  Track.Epoch = 0;
  Current(Track);
}

void TSpamWatch::Unsquelched(TSpamTrack& Track) const {
  Current(Track);
  Track.Reported = false;
}
