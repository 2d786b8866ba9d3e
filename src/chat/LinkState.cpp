/*
 * Gives a link state its fixed text for logs and tests; a value outside the enum yields an empty
 * string.
 */
#include "LinkState.h"

const char* LinkStateName(TLinkState State) {
  switch (State) {
    case TLinkState::NotConnected: return "Not connected";
    case TLinkState::Connecting: return "Connecting";
    case TLinkState::LoggingIn: return "Logging in";
    case TLinkState::Connected: return "Connected";
    case TLinkState::WaitingToReconnect: return "Waiting to reconnect";
  }
  return "";
}
