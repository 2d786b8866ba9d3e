#pragma once
// The chat client's outgoing lines, waiting for the gateway's flood quota to let them go. Three
// classes leave in this order: what the person typed, then the guard's bans and squelches,
// then the bot's replies; within a class, first in first out. The silence watch's question goes
// ahead of them all. The bot's replies have a bounded room; its guard lines always wait (the
// guard queues one per name, so the channel bounds them). Pure: the caller brings the clock and
// does the sending.

#include "FloodQuota.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>

// Whose line it is, in the order the classes leave.
enum class TOutClass {
  Person,  // typed or asked for by the person (the keep-alive answer too)
  Guard,   // the bot's bans and squelches
  Bot,     // the bot's replies, responses and other lines of its own
};

struct TOutLine {
  std::string Text;        // without its line end
  bool KeepAlive = false;  // the answer to the gateway's keep-alive
  TOutClass Class = TOutClass::Person;
  // The silence watch's question: it leaves ahead of every waiting line, whatever its class, so
  // that a long paste cannot hold it back past its answer's time.
  bool Question = false;
  // The sender's mark on a line it follows until it leaves (0: none). A tagged line is never
  // dropped for room: its sender keeps few of them waiting.
  std::uint32_t Tag = 0;
  // Over the chat API: the gateway asked for this line again once after a timeout, and it
  // waited for the gateway's rate limit at least once.
  std::uint8_t Resent = 0;
  bool RateLimited = false;
};

class TOutQueue {
 public:
  // A reply finds room only while fewer than this many of the bot's lines (guard lines and
  // replies together) wait.
  static constexpr std::size_t MaxBotLines = 20;

  enum class TPushed {
    Queued,
    Duplicate,  // the same guard line already waits
    Dropped,    // no room left for the bot's reply
  };
  // A reply that finds the bot's room full is dropped. A guard line always waits: when the room
  // is full it takes the place of the newest untagged reply, if any. Tagged lines always wait.
  TPushed Push(TOutLine Line);
  bool Empty() const { return Size() == 0; }
  std::size_t Size() const { return FLines[0].size() + FLines[1].size() + FLines[2].size(); }
  std::size_t Waiting(TOutClass Class) const { return FLines[Index(Class)].size(); }
  std::size_t BotWaiting() const { return Waiting(TOutClass::Guard) + Waiting(TOutClass::Bot); }
  // When the next line may leave: Now when it may go at once or when not Paced.
  std::int64_t ReadyAt(std::int64_t Now, bool Paced) const;
  // Takes the next line as sent at Now; its cost counts from then on, paced or not, unless it
  // is not Sent (a line that turned out to be one the link cannot carry).
  TOutLine Pop(std::int64_t Now, bool Sent = true);
  // The next line to leave; only while one waits.
  const TOutLine& Front() const { return FLines[Next()].front(); }
  // A line taken that the gateway asked to have again: back at the head of its class, so that
  // it leaves before the lines that came after it.
  void PutBack(TOutLine Line) { FLines[Index(Line.Class)].push_front(std::move(Line)); }
  // Drops every waiting line; returns how many.
  std::size_t Clear();
  // Drops the waiting lines of one class that Which picks; returns how many.
  std::size_t Withdraw(TOutClass Class, const std::function<bool(const std::string&)>& Which);
  // How many lines of a tag wait.
  std::size_t Tagged(std::uint32_t Tag) const;
  // The bot's replies dropped for want of room that are news: those of a burst up to the first
  // call in it; the rest of the burst is not. A burst lasts until none of the bot's lines waits.
  std::size_t TakeDropped();
  // A new connection starts with a quota of its own.
  void ResetQuota() { FWindow.Reset(); }
  // How long past the gateway's window a line still counts (the link's delays).
  void SetSlack(std::int64_t Ms) { FWindow.SetSlack(Ms); }
  std::int64_t Slack() const { return FWindow.Slack(); }

  // What a line costs: an empty line is ignored by the gateway and costs nothing.
  static int CostOf(const std::string& Text) { return Text.empty() ? 0 : FloodQuota::LineCost(Text.size()); }

 private:
  static std::size_t Index(TOutClass Class) { return static_cast<std::size_t>(Class); }
  // The class whose line leaves next; FLines.size() when none waits.
  std::size_t Next() const;

  std::array<std::deque<TOutLine>, 3> FLines;
  std::size_t FDropped = 0;   // not yet told
  bool FDropTold = false;     // this burst's drops were told
  TFloodWindow FWindow;
};
