#pragma once
// One API connection's state (who is listed under which id, whether the channel came, the
// requests waiting for their answers) and the pure functions that turn the gateway's messages
// into the events the chat client raises. Nothing here sends, waits or keeps a clock: the time
// of arrival is given.

#include "ApiMessage.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// More users than this in one channel are not listed (each one more is TooManyUsers).
inline constexpr std::size_t MaxApiUsers = 10000;
// Names of users who left, kept for whispers from them: this many, the latest.
inline constexpr std::size_t MaxApiDeparted = 1000;
// Requests waiting for their answers; past this the oldest is forgotten (its late answer is
// then unmatched). The paced queue never comes near it while the gateway answers.
inline constexpr std::size_t MaxApiPending = 4096;
// The channel's user list arrives as one burst right after the channel event: a new user's
// update within this long of the previous one of the burst is one of those present, later a
// join.
inline constexpr std::int64_t ApiListGapMs = 2000;

// Which of the chat client's events to raise.
enum class TApiRaise : std::uint8_t {
  Channel,
  UniqueName,
  ShowUser,
  Join,
  UserFlags,
  Leave,
  Talk,
  Whisper,
  WhisperSent,
  Emote,
  Info,
  Error,
};

// One event with the five texts the line protocol's cut gives for it ("1005", "TALK", speaker,
// flags word, text), so the chat client routes it as it routes a received line.
struct TApiChatEvent {
  TApiRaise Raise = TApiRaise::Info;
  std::string_view EventID;  // constants of the codec's own
  std::string_view Event;
  std::string Speaker;
  std::string Flags;
  std::string EventText;
  friend bool operator==(const TApiChatEvent&, const TApiChatEvent&) = default;
};

struct TApiUser {
  std::string Name;     // as the gateway sent it (UTF-8)
  unsigned Flags = 0;   // the line protocol's bits (ApiFlags.h)
  std::string Product;  // "[W3XP]" from the ProgramId attribute; empty when none came
  bool IdAsText = false;  // the gateway quoted this user's id: requests quote it too
};

// A request of ours waiting for its answer.
struct TApiPending {
  TApiCommand Request = TApiCommand::Unknown;
  std::string Line;  // the chat line it was made from; empty for the link's own requests
  std::int64_t UserId = 0;
  std::string Target;  // the user's name when the request was made
  std::string Text;    // the message of a whisper
};

// The answer to one of our requests.
struct TApiAnswer {
  std::int64_t RequestId = 0;
  TApiCommand Request = TApiCommand::Unknown;
  TApiStatus Status;
  std::string Line;
};

// The events of one message: at most two (the channel and the bot listed in it), kept in place
// since the receive path makes one of these for every message.
class TApiEvents {
 public:
  static constexpr std::size_t Capacity = 2;
  void push_back(TApiChatEvent Event) { FEvents[FSize++] = std::move(Event); }
  std::size_t size() const { return FSize; }
  bool empty() const { return FSize == 0; }
  const TApiChatEvent& operator[](std::size_t I) const { return FEvents[I]; }
  const TApiChatEvent* begin() const { return FEvents.data(); }
  const TApiChatEvent* end() const { return FEvents.data() + FSize; }

 private:
  std::array<TApiChatEvent, Capacity> FEvents;
  std::size_t FSize = 0;
};

// What one message from the gateway comes to.
struct TApiOutcome {
  TApiProblem Problem = TApiProblem::None;
  TApiEvents Events;
  std::optional<TApiAnswer> Answer;
  bool Disconnected = false;  // the gateway says the bot is out of chat
};

// The state of one connection; only the functions below change it.
struct TApiSession {
  // The bot itself: the first update of the connection.
  bool HaveSelf = false;
  std::int64_t SelfId = 0;
  TApiUser Self;
  bool ChannelSeen = false;
  std::string Channel;
  // The run of updates right after the channel event: the users present.
  bool Listing = false;
  std::int64_t ListAt = 0;
  // The users in the channel by id (the bot too, once the channel came), and their ids by name
  // folded to ASCII lower case.
  std::unordered_map<std::int64_t, TApiUser> Users;
  std::unordered_map<std::string, std::int64_t> Ids;
  // Names of users who left, by id, the latest MaxApiDeparted.
  std::unordered_map<std::int64_t, std::string> Departed;
  std::deque<std::int64_t> DepartedOrder;
  std::int64_t NextRequestId = 1;
  std::map<std::int64_t, TApiPending> Pending;
};

// The name as the gateway compares names: ASCII letters in lower case, other bytes as they are.
std::string ApiNameKey(std::string_view Name);

// The listed user of that name; nothing when none is.
std::optional<std::int64_t> ApiUserIdOf(const TApiSession& Session, std::string_view Name);

// The best name for an id: the listed user's, the one who left under it, or "user ID" (with a
// blank, so that it is never taken for, or sent as, a real name).
std::string ApiNameOf(const TApiSession& Session, std::int64_t Id);

// Applies one parsed message. A problem changes nothing and raises nothing. An update for a
// listed user raises a flags change only when the flags changed.
TApiOutcome DecodeApiMessage(TApiSession& Session, const TApiMessage& Message, std::int64_t NowMs);

// Parses and applies one frame.
TApiOutcome DecodeApiFrame(TApiSession& Session, const QByteArray& Json, std::int64_t NowMs);

// Remembers a request of ours under the next request id, which it returns.
std::int64_t NoteApiRequest(TApiSession& Session, TApiPending Pending);
