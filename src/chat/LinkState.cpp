#include "LinkState.h"

namespace {

using S = TLinkState;
using E = TLinkEvent;
using How = TLinkEnd;
using namespace LinkAction;

constexpr S N = S::NotConnected, C = S::Connecting, L = S::LoggingIn, K = S::Connected, W = S::WaitingToReconnect;
constexpr bool Retry = true, Stop = false;

// What every ending does: nothing more waits to be sent. A connection that was made and ends
// without being asked to says so; one the person ends lets the lines the socket took go out.
constexpr std::uint16_t Stopped = ResetSchedule | ForgetChannel;
constexpr std::uint16_t AttemptFails = Abort | DropWaiting;
constexpr std::uint16_t LinkFails = Abort | DropWaiting | TellDisconnect;
constexpr std::uint16_t Ends = CloseGently | DropWaiting | Stopped;

constexpr TLinkRow Table[] = {
    // From, event, how it ended, tried again, next, actions
    {N, E::Connect, How::None, Stop, C, ResetSchedule | StartAttempt},
    {W, E::Connect, How::None, Stop, C, ResetSchedule | StartAttempt},
    {W, E::RetryDue, How::None, Stop, C, StartAttempt},
    {C, E::SocketConnected, How::None, Stop, L, SendLogin},
    {L, E::LoggedIn, How::None, Stop, K, Release},

    // Disconnect, whatever runs.
    {C, E::Ended, How::Asked, Stop, N, Abort | DropWaiting | Stopped},
    {L, E::Ended, How::Asked, Stop, N, Ends},
    {K, E::Ended, How::Asked, Stop, N, Ends},
    {W, E::Ended, How::Asked, Stop, N, DropWaiting | Stopped},

    // An attempt that does not connect: the first one as much as any of a series.
    {C, E::Ended, How::LookupFailed, Retry, W, AttemptFails | WaitToRetry},
    {C, E::Ended, How::ConnectRefused, Retry, W, AttemptFails | WaitToRetry},
    {C, E::Ended, How::Failed, Retry, W, AttemptFails | WaitToRetry},
    {C, E::Ended, How::TimedOut, Retry, W, AttemptFails | WaitToRetry},

    // A login that is not accepted. Only a refusal that can mean nothing but wrong
    // credentials is final.
    {L, E::Ended, How::Refused, Stop, N, LinkFails | Stopped},
    {L, E::Ended, How::RefusedForNow, Retry, W, LinkFails | WaitToRetry},
    {L, E::Ended, How::LoginTimedOut, Retry, W, LinkFails | WaitToRetry},
    {L, E::Ended, How::Closed, Retry, W, LinkFails | WaitToRetry},
    {L, E::Ended, How::Reset, Retry, W, LinkFails | WaitToRetry},
    {L, E::Ended, How::Lost, Retry, W, LinkFails | WaitToRetry},

    // A connection that is lost.
    {K, E::Ended, How::Closed, Retry, W, LinkFails | WaitToRetry},
    {K, E::Ended, How::Reset, Retry, W, LinkFails | WaitToRetry},
    {K, E::Ended, How::Lost, Retry, W, LinkFails | WaitToRetry},
    {K, E::Ended, How::Silent, Retry, W, LinkFails | WaitToRetry},
};

}  // namespace

std::span<const TLinkRow> LinkTable() { return Table; }

std::optional<TLinkStep> LinkStep(TLinkState From, TLinkEvent Event, TLinkEnd End, bool Reconnecting) {
  if (Event != E::Ended) End = How::None;
  for (const TLinkRow& row : Table) {
    if (row.From != From || row.Event != Event || row.End != End) continue;
    if (!row.Retried || Reconnecting) return TLinkStep{row.Next, row.Actions};
    return TLinkStep{N, static_cast<std::uint16_t>((row.Actions & ~WaitToRetry) | Stopped)};
  }
  return std::nullopt;
}

const char* LinkStateName(TLinkState State) {
  switch (State) {
    case S::NotConnected: return "Not connected";
    case S::Connecting: return "Connecting";
    case S::LoggingIn: return "Logging in";
    case S::Connected: return "Connected";
    case S::WaitingToReconnect: return "Waiting to reconnect";
  }
  return "";
}

const char* LinkEventName(TLinkEvent Event) {
  switch (Event) {
    case E::Connect: return "Connect";
    case E::RetryDue: return "Retry due";
    case E::SocketConnected: return "Socket connected";
    case E::LoggedIn: return "Logged in";
    case E::Ended: return "Ended";
  }
  return "";
}

const char* LinkEndName(TLinkEnd End) {
  switch (End) {
    case How::None: return "None";
    case How::Asked: return "Asked";
    case How::LookupFailed: return "Lookup failed";
    case How::ConnectRefused: return "Connect refused";
    case How::Failed: return "Failed";
    case How::TimedOut: return "Timed out";
    case How::LoginTimedOut: return "Login timed out";
    case How::Closed: return "Closed";
    case How::Reset: return "Reset";
    case How::Lost: return "Lost";
    case How::Silent: return "Silent";
    case How::Refused: return "Refused";
    case How::RefusedForNow: return "Refused for now";
  }
  return "";
}
