#pragma once
// Host name look-ups that never block the event loop, as WinSock's WSAAsyncGetHostByName does:
// the answer comes later, on the thread that asked, and a request can be cancelled. Names give
// every address they have, IPv6 and IPv4, in the order the system prefers.
//
// The default resolver runs the system's getaddrinfo on a thread of its own per request; tests
// swap in their own with SetResolver (one that never answers, say).

#include <sys/socket.h>

#include <functional>
#include <string>
#include <vector>

namespace WinSock {

// One address of a host, as connect() takes it; the port is left 0.
struct TAddress {
  sockaddr_storage Storage{};
  socklen_t Length = 0;
  int Family() const { return Storage.ss_family; }
};

// Error: 0, or WSAHOST_NOT_FOUND, WSATRY_AGAIN, WSANO_RECOVERY, WSANO_DATA.
using TLookupDone = std::function<void(int Error, std::vector<TAddress> Addresses)>;

class Resolver {
 public:
  virtual ~Resolver() = default;
  // Starts looking Host up. Done runs later from the event loop of this thread, never inside
  // Start. The result is the request's number, never 0.
  virtual unsigned Start(const std::string& Host, TLookupDone Done) = 0;
  // Done of this request will not run. Unknown or finished requests are ignored.
  virtual void Cancel(unsigned Request) = 0;
};

// The resolver in use: the system's unless a test swapped in its own.
Resolver& CurrentResolver();
// Swaps in Replacement (nullptr: the system's again) and returns the one it replaces. The caller
// keeps ownership of what it passes in.
Resolver* SetResolver(Resolver* Replacement);

// The address of a literal IPv4 ("127.0.0.1") or IPv6 ("::1", "[::1]") text; false for a name.
bool ParseLiteral(const std::string& Text, TAddress& Address);

}  // namespace WinSock
