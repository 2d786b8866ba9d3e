#pragma once
// Every user the bot has seen: first and last seen, the channel and the flags of that moment,
// newest first. Bounded: past MaxUsers the user seen longest ago is forgotten, and no text kept
// for a user is longer than MaxFieldBytes.

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "NameKey.h"
#include "SpamWatch.h"

// What the guard keeps about a user between their lines. It lives with the user's sighting,
// which the bot looks up on every line anyway, so that a line costs one look-up of its speaker:
// the spam watch's count of their lines, and when each key word last answered them. It is
// forgotten with the sighting, once MaxUsers others have been seen since.
struct TUserNotes {
  TSpamTrack Spam;
  std::vector<std::pair<std::string, std::int64_t>> Answered;  // key word, last answer
};

struct TSeenUser {
  std::string Name;
  std::int64_t FirstSeen = 0;  // milliseconds of the bot's clock
  std::int64_t LastSeen = 0;
  std::string Channel;
  std::string Flags;
  std::string What;  // how the user was last seen: "joining", "leaving", "talking", ...
  std::uint64_t Stamp = 0;  // which sighting this was: later sightings have larger stamps
  TUserNotes Notes{};
};

class TSeenUsers {
 public:
  static constexpr std::size_t MaxUsers = 5000;
  // No line of the gateway's is longer, so no real name, channel or flags are cut.
  static constexpr std::size_t MaxFieldBytes = 255;

  // Records a sighting; an empty Flags keeps the flags known before. The user's record (null
  // for an empty name), valid until the next sighting of someone else; Created says whether the
  // user was not among those kept before.
  TSeenUser* See(std::string_view Name, std::int64_t Now, std::string_view Channel, std::string_view Flags,
                 std::string_view What, bool* Created = nullptr);
  // Null when the name (compared as the gateway compares names) was never seen.
  const TSeenUser* Find(std::string_view Name) const;
  TSeenUser* Find(std::string_view Name);
  // Up to Count users, the one seen last first.
  std::vector<const TSeenUser*> Newest(std::size_t Count) const;
  std::size_t Size() const { return FOrder.size(); }
  // The stamp of the last sighting; 0 before the first.
  std::uint64_t LastStamp() const { return FStamp; }
  // The users seen after the sighting stamped Since, the one seen last first: what a view that
  // showed the list as it stood at Since must move to its top.
  std::vector<const TSeenUser*> SeenSince(std::uint64_t Since) const;

 private:
  std::list<TSeenUser> FOrder;  // newest first
  TNameMap<std::list<TSeenUser>::iterator> FByName;
  std::uint64_t FStamp = 0;
};
