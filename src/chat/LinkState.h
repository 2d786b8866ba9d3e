#pragma once
// The link's life as one table: in which state each happening is taken, where it leads and
// what is done on the way. Pure: the chat client looks every step up here and does the work
// the row names; nothing else moves its state. Whether an ending is tried again is a column of
// the table, keyed on what ended the attempt, never on who started it.

#include <cstdint>
#include <optional>
#include <span>

enum class TLinkState : std::uint8_t {
  NotConnected,        // nothing runs, nothing is planned
  Connecting,          // the host lookup and the TCP connect of one attempt
  LoggingIn,           // connected, the login sent, the gateway's "2010 NAME" not yet seen
  Connected,           // logged in
  WaitingToReconnect,  // the last attempt or connection ended; the next waits for its time
};

// What ended an attempt or a connection.
enum class TLinkEnd : std::uint8_t {
  None,            // nothing has ended yet
  Asked,           // Disconnect
  LookupFailed,    // the server's name did not resolve
  ConnectRefused,  // nothing listens at the address
  Failed,          // the connect failed otherwise: unreachable, a socket call that failed
  TimedOut,        // the attempt did not connect within the connect's limit
  LoginTimedOut,   // the gateway answered the login neither way within the login's limit
  Closed,          // the gateway closed the connection
  Reset,           // the connection was reset
  Lost,            // a read or a send failed otherwise
  Silent,          // nothing arrived for too long, not even the answer to a question
  Refused,         // the login was refused and can only mean wrong credentials
  RefusedForNow,   // "Login failed." for credentials accepted before: the gateway may still
                   // hold the last session
};

enum class TLinkEvent : std::uint8_t {
  Connect,          // asked for: an attempt starts now, a wait to reconnect ends
  RetryDue,         // the wait to reconnect is over
  SocketConnected,  // the TCP connection is made
  LoggedIn,         // the gateway named us
  Ended,            // whatever ran ended; a TLinkEnd says how
};

// What a step does besides moving the state, in the order the chat client does it.
namespace LinkAction {
enum : std::uint16_t {
  ResetSchedule = 1 << 0,   // the reconnect schedule starts again from its first wait
  ForgetChannel = 1 << 1,   // no channel to go back to
  WaitToRetry = 1 << 2,     // the schedule's next wait starts; the channel is kept to go back to
  StartAttempt = 1 << 3,    // the lookup and the connect, under the connect's limit
  SendLogin = 1 << 4,       // the login goes out, under the login's limit
  Release = 1 << 5,         // logged in: the silence watch starts, the waiting lines may leave
  Abort = 1 << 6,           // the socket closes at once
  CloseGently = 1 << 7,     // the socket closes once what it took has gone out
  DropWaiting = 1 << 8,     // the lines still waiting are dropped, and said to be
  TellDisconnect = 1 << 9,  // OnDisconnect: a made connection ended without being asked to
};
}  // namespace LinkAction

struct TLinkRow {
  TLinkState From;
  TLinkEvent Event;
  TLinkEnd End;       // for Ended: how; None for every other event
  bool Retried;       // an ending that is tried again while reconnecting is on
  TLinkState Next;    // for a retried ending: while reconnecting is on
  std::uint16_t Actions;
};

struct TLinkStep {
  TLinkState Next;
  std::uint16_t Actions;
};

// Every step of the link's life; a happening with no row here changes nothing.
std::span<const TLinkRow> LinkTable();

// The step that Event (for Ended: with End) makes in From, or nothing when the table has no
// such row. Reconnecting: "Reconnect Automatically" is on; without it a retried ending stops
// as any other does (nothing waits, the schedule and the channel to go back to are forgotten).
std::optional<TLinkStep> LinkStep(TLinkState From, TLinkEvent Event, TLinkEnd End, bool Reconnecting);

// "Connecting", "Logging in", ... for logs and test output.
const char* LinkStateName(TLinkState State);
// "Connect", "Ended", ... and "Asked", "Refused for now", ...
const char* LinkEventName(TLinkEvent Event);
const char* LinkEndName(TLinkEnd End);
