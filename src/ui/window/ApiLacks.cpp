/*
 * Maps each action to its fixed sentence through a switch, with no state.
 */
#include "ApiLacks.h"

std::string ApiLackText(TApiLack What) {
  switch (What) {
    case TApiLack::ScanAllies:
      return "The chat API cannot scan allies: it has no /whereis";
    case TApiLack::UserInfo:
      return "The chat API cannot show user info: it has no /whois";
    case TApiLack::Squelch:
      return "The chat API cannot squelch users: it has no /squelch";
    case TApiLack::JoinChannel:
      return "The chat API cannot join other channels: it has no /join or /channel, and the gateway keeps the bot "
             "in its own";
  }
  // Reached only by a value outside the named ones, which gets an empty text.
  return {};
}
