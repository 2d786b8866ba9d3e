#pragma once
// Where the chat client's link to the gateway stands, and how each happening moves it. Pure:
// the chat client applies the step and does the work that goes with it.

#include <cstdint>

enum class TLinkState : std::uint8_t {
  NotConnected,        // nothing runs, nothing is planned
  Connecting,          // the host lookup and the TCP connect of one attempt
  LoggingIn,           // connected, the login sent, the gateway's "2010 NAME" not yet seen
  Connected,           // logged in
  WaitingToReconnect,  // the link was lost; the next attempt waits for its time
};

enum class TLinkEvent : std::uint8_t {
  Connect,          // an attempt starts (asked for, or the reconnect's time has come)
  SocketConnected,  // the TCP connection is made and the login goes out
  LoggedIn,         // the gateway named us
  LoginRefused,     // the gateway refused the name or password
  AttemptFailed,    // the lookup or the connect failed, or did not finish in time
  Lost,             // a made connection ended: closed, reset, silent, or no answer to the login
  Disconnect,       // the person (or the program) ends whatever runs
};

// The state after Event in From. Retry: a failure or loss is to be tried again (reconnecting
// is on and, for a failed attempt, the attempt was one of a reconnect series). An event that
// does not belong to From leaves it as it is.
constexpr TLinkState NextLinkState(TLinkState From, TLinkEvent Event, bool Retry) {
  using S = TLinkState;
  using E = TLinkEvent;
  const S retryOrStop = Retry ? S::WaitingToReconnect : S::NotConnected;
  switch (Event) {
    case E::Connect:
      return From == S::NotConnected || From == S::WaitingToReconnect ? S::Connecting : From;
    case E::SocketConnected:
      return From == S::Connecting ? S::LoggingIn : From;
    case E::LoggedIn:
      return From == S::LoggingIn ? S::Connected : From;
    case E::LoginRefused:
      return From == S::LoggingIn ? S::NotConnected : From;
    case E::AttemptFailed:
      return From == S::Connecting ? retryOrStop : From;
    case E::Lost:
      return From == S::LoggingIn || From == S::Connected ? retryOrStop : From;
    case E::Disconnect:
      return S::NotConnected;
  }
  return From;
}

// "Connecting", "Logging in", ... for logs and test output.
const char* LinkStateName(TLinkState State);
