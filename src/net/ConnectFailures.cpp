/*
 * Ranks WinSock error codes so that Note keeps one failure, replaced only by a higher-ranked one.
 */
#include "ConnectFailures.h"

#include "WinSock.h"

#include <utility>

namespace ws = WinSock;

int TConnectFailures::Rank(int Error) {
  switch (Error) {
    case ws::WSAECONNREFUSED: return 3;
    case ws::WSAENETUNREACH:
    case ws::WSAEHOSTUNREACH:
    case ws::WSAENETDOWN:
    case ws::WSAEHOSTDOWN: return 2;
    case ws::WSAETIMEDOUT: return 1;
    default: return 0;
  }
}

bool TConnectFailures::FamilyUnsupported(int Error) {
  return Error == ws::WSAEAFNOSUPPORT || Error == ws::WSAEPFNOSUPPORT || Error == ws::WSAEPROTONOSUPPORT ||
         Error == ws::WSAESOCKTNOSUPPORT;
}

void TConnectFailures::Note(int Error, std::string Step) {
  // Without Any(), the initial code 0 would rank equal to an unlisted error and keep it from being
  // noted.
  if (Any() && Rank(Error) <= Rank(FError)) return;
  FError = Error;
  FStep = std::move(Step);
}
