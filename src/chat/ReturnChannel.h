#pragma once
// The channel the chat client goes back to after a reconnect or a kick: the one the gateway
// last put us in because we asked for it ("/join" or "/channel", by the person, the guard or
// the client itself). A channel the gateway puts us in unasked (its default channel at login,
// The Void after a ban) changes nothing. A request that the link loses before the gateway
// could answer it is asked again at the next login. Pure, on the chat client's clock
// (milliseconds).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <string_view>

// Names as the gateway compares them: ASCII case ignored, every other byte exact.
bool SameChatName(std::string_view A, std::string_view B);

class TReturnChannel {
 public:
  // A request the gateway has not answered although the link went on for this long after it
  // was refused (the gateway answers in milliseconds); it is no longer lost with the link.
  static constexpr std::int64_t AnswerMs = 30000;
  // Requests remembered at once: enough for a few typed in a row.
  static constexpr std::size_t MaxAsked = 4;

  // The channel that a chat line asks for ("/join X" or "/channel X", the command word in any
  // case, X without the blanks around it); empty for any other line.
  static std::string_view Requested(std::string_view Line);

  // A request for Channel left for the gateway at Now.
  void Asked(std::string_view Channel, std::int64_t Now);
  // Requests wait for their answer; only then does Heard need calling.
  bool Waiting() const { return !FAsked.empty(); }
  // A line arrived at Now.
  void Heard(std::int64_t Now) { FHeard = Now; }
  // The gateway put us in Channel. True when that answers a request: Channel is then the one
  // to return to.
  bool Entered(std::string_view Channel);
  // A new login: of what the last connection asked, the newest request that the gateway had no
  // time to answer is owed to this one; the channel to return to is owed too.
  void LoggedIn();
  // The person ended the link: the next login owes nothing (the channel is still known).
  void Stopped();
  // At the login's first channel Entered: what to ask for (the lost request, else the channel
  // to return to), empty when that is where the gateway has put us already. Asked once: what
  // was owed is settled.
  std::string TakeOwed(std::string_view Entered);

  const std::string& Channel() const { return FChannel; }

 private:
  struct TAsked {
    std::string Channel;
    std::int64_t At;
  };
  std::deque<TAsked> FAsked;
  std::string FChannel;
  std::string FLost;     // the request the last connection lost
  bool FOwed = false;    // the login's first channel asks for the way back
  bool FStopped = false;
  std::int64_t FHeard = std::numeric_limits<std::int64_t>::min();
};
