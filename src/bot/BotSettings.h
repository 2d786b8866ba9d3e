#pragma once
// What the channel bot is told to do: everything the configuration dialog holds for it. With
// the values below (the dialog's settings at start) the bot says and does nothing.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "BotText.h"

// The command words, each as the person typed it; an empty word switches its command off.
struct TCommandWords {
  std::string Say = "!say";
  std::string Demote = "!demote";
  std::string Info = "!info";
  std::string Seen = "!seen";
  std::string AutoBan = "!autoban";
  std::string LastSeen = "!lastseen";
  std::string Promote = "!promote";
  std::string From = "!from";
  std::string Shutdown = "!shutdown";
  std::string System = "!system";

  bool operator==(const TCommandWords&) const = default;
};

// The pattern a key word (without the stars the pattern holder adds around it) is looked for
// with in each line of talk: made once when the settings are handed over, asked every line.
using TKeyWordPattern = std::function<TStarPattern(const std::string& KeyWord)>;

struct TBotSettings {
  // Accounts
  std::string Owner;
  std::vector<std::string> Allies;
  std::vector<std::string> Enemies;
  // Commands
  TCommandWords Words;
  bool RespondToAllies = false;
  // Autoban
  bool AutoBan = false;
  bool EnemiesOnly = false;
  std::vector<std::string> PrivateChannels;  // empty: whatever channel the bot is in
  // Other
  bool SquelchSpammers = false;
  // Anti-idle
  std::string AntiIdleText;  // empty: the tick sends the input line
  bool KeepTrackOfIdles = false;
  // Key-word responses: key word, response ("@user" stands for the speaker).
  std::vector<std::pair<std::string, std::string>> Responses;
  // Empty: each key word with a star on each side, case ignored.
  TKeyWordPattern Pattern;
  // Named by "!system".
  std::string ProgramVersion;

  // Every setting but Pattern, which is a rule rather than a value and cannot be compared.
  bool operator==(const TBotSettings& Other) const {
    return Owner == Other.Owner && Allies == Other.Allies && Enemies == Other.Enemies && Words == Other.Words &&
           RespondToAllies == Other.RespondToAllies && AutoBan == Other.AutoBan && EnemiesOnly == Other.EnemiesOnly &&
           PrivateChannels == Other.PrivateChannels && SquelchSpammers == Other.SquelchSpammers &&
           AntiIdleText == Other.AntiIdleText && KeepTrackOfIdles == Other.KeepTrackOfIdles &&
           Responses == Other.Responses && ProgramVersion == Other.ProgramVersion;
  }
};
