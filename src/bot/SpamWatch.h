#pragma once
// The two signs of a spammer: more than MaxLines lines within Window, or the same line
// RepeatLimit times running within RepeatWindow. Each user is reported once, until they leave,
// are unsquelched, or Forget. What is kept per user is bounded.
//
// A user's record (TSpamTrack) lives with what the bot keeps about them anyway, their sighting,
// so that a line costs one look-up of the speaker; the watch keeps the records of those it has
// no sighting of (a whisper from outside the channel) itself, at most MaxTracked of them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "NameKey.h"

// One user's recent lines, as the spam watch counts them.
struct TSpamTrack {
  static constexpr std::size_t Kept = 6;  // TSpamWatch::MaxLines + 1
  std::array<std::int64_t, Kept> Times{};  // the last Count lines, oldest at Next once full
  std::uint8_t Count = 0;
  std::uint8_t Next = 0;
  std::string LastText;  // at most TSpamWatch::KeptTextBytes
  int Repeats = 0;
  std::int64_t FirstRepeat = 0;  // when the run of the same line began
  bool Reported = false;
  std::uint64_t Epoch = 0;  // the watch's epoch it was kept in: one from before a Forget is empty
};

class TSpamWatch {
 public:
  static constexpr int MaxLines = 5;
  static constexpr std::int64_t WindowMs = 5000;
  static constexpr int RepeatLimit = 3;
  static constexpr std::int64_t RepeatWindowMs = 30000;
  // Of each user's last line this much is kept to compare the next one with: no gateway line
  // is longer.
  static constexpr std::size_t KeptTextBytes = 255;
  // Users without a sighting followed at once; past it, those quiet longest are forgotten.
  static constexpr std::size_t MaxTracked = 2000;
  static_assert(TSpamTrack::Kept == MaxLines + 1);

  enum class Verdict { Fine, TooFast, Repeating };

  // One line at Now (milliseconds) from the user whose record is Track. A verdict other than
  // Fine comes once per user.
  Verdict Line(TSpamTrack& Track, std::string_view Text, std::int64_t Now) const;
  // The record of Name, whom the bot has not seen, kept here.
  TSpamTrack& Unseen(std::string_view Name, std::int64_t Now);
  // Name has just been seen: the record kept here while they were not moves into Into, theirs
  // from now on.
  void Seen(std::string_view Name, TSpamTrack& Into);
  // Forgets everything about every user (a new connection or another channel).
  void Forget();
  // The user left: their lines and whether they were reported are forgotten.
  void Left(TSpamTrack& Track) const;
  // The user is no longer squelched: they may be reported again.
  void Unsquelched(TSpamTrack& Track) const;

 private:
  // Track as of this epoch: emptied when it was kept before the last Forget.
  void Current(TSpamTrack& Track) const;
  void Trim(std::int64_t Now);

  TNameMap<TSpamTrack> FUnseen;
  std::uint64_t FEpoch = 1;
};
