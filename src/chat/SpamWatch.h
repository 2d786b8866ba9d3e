#pragma once
// The two signs of a spammer: more than MaxLines lines within Window, or the same line
// RepeatLimit times running. Each user is reported once, until Forget.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

class TSpamWatch {
 public:
  static constexpr int MaxLines = 5;
  static constexpr std::int64_t WindowMs = 5000;
  static constexpr int RepeatLimit = 3;

  enum class Verdict { Fine, TooFast, Repeating };

  // One line from Name at Now (milliseconds). A verdict other than Fine comes once per user.
  Verdict Line(std::string_view Name, std::string_view Text, std::int64_t Now);
  // Forgets everything about every user (a new connection: the gateway forgot the squelches).
  void Forget();
  // Forgets the lines of one user who left, so that the map does not grow with every visitor;
  // whether the user was reported is kept.
  void Left(std::string_view Name);

 private:
  struct TTrack {
    std::deque<std::int64_t> Times;  // the last MaxLines + 1 lines
    std::string LastText;
    int Repeats = 0;
  };
  std::unordered_map<std::string, TTrack> FTracks;  // lowered name
  std::unordered_set<std::string> FReported;
};
