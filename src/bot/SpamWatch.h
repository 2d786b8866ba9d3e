#pragma once
// The two signs of a spammer: more than MaxLines lines within Window, or the same line
// RepeatLimit times running within RepeatWindow. Each user is reported once, until they leave,
// are unsquelched, or Forget. What is kept per user is bounded.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "NameKey.h"

class TSpamWatch {
 public:
  static constexpr int MaxLines = 5;
  static constexpr std::int64_t WindowMs = 5000;
  static constexpr int RepeatLimit = 3;
  static constexpr std::int64_t RepeatWindowMs = 30000;
  // Of each user's last line this much is kept to compare the next one with: no gateway line
  // is longer.
  static constexpr std::size_t KeptTextBytes = 255;
  // Users followed at once; past it, those quiet longest are forgotten.
  static constexpr std::size_t MaxTracked = 2000;

  enum class Verdict { Fine, TooFast, Repeating };

  // One line from Name at Now (milliseconds). A verdict other than Fine comes once per user.
  Verdict Line(std::string_view Name, std::string_view Text, std::int64_t Now);
  // Forgets everything about every user (a new connection or another channel).
  void Forget();
  // Forgets one user who left: their lines and whether they were reported.
  void Left(std::string_view Name);
  // The user is no longer squelched: they may be reported again.
  void Unsquelched(std::string_view Name);
  std::size_t Tracked() const { return FTracks.size(); }

 private:
  struct TTrack {
    std::deque<std::int64_t> Times;  // the last MaxLines + 1 lines
    std::string LastText;            // at most KeptTextBytes
    int Repeats = 0;
    std::int64_t FirstRepeat = 0;    // when the run of the same line began
  };
  void Trim(std::int64_t Now);

  TNameMap<TTrack> FTracks;
  TNameSet FReported;
};
