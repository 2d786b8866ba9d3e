#pragma once
// Host name look-ups that never block the event loop, as WinSock's WSAAsyncGetHostByName does:
// the answer comes later, on the thread that asked, and a request can be cancelled. Names give
// every address they have, IPv6 and IPv4, in the order the system prefers.
//
// The default resolver runs the system's getaddrinfo on a thread of its own per request; tests
// swap in their own with SetResolver (one that never answers, say). THostLookup is what a socket
// component holds: it keeps one owner to at most one request at a time.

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

// One owner's look-ups (a socket component's): one name wanted at a time, and at most one
// request at the resolver. The system's request cannot be stopped once it runs, so one that is
// no longer wanted is left to finish rather than started again: a later look-up of the same name
// takes its answer, and one of another name waits until it has answered. A name service that
// hangs then holds one thread for the owner, however many attempts are made.
class THostLookup {
 public:
  THostLookup() = default;
  ~THostLookup();
  THostLookup(const THostLookup&) = delete;
  THostLookup& operator=(const THostLookup&) = delete;

  // Wants Host looked up, in place of whatever was wanted before. Done runs later from the event
  // loop, never inside Start.
  void Start(const std::string& Host, TLookupDone Done);
  // Nothing is wanted any more: Done will not run. A request at the resolver runs on.
  void Cancel();
  // An answer is wanted and has not come yet.
  bool Pending() const { return FWanting; }
  // A request is at the resolver, wanted or not.
  bool Running() const { return FRequest != 0; }

 private:
  void Ask();
  void Answered(int Error, std::vector<TAddress> Addresses);

  bool FWanting = false;
  std::string FWanted;
  TLookupDone FDone;
  unsigned FRequest = 0;  // the request at the resolver, 0: none
  std::string FAsked;     // the name it asks for
  Resolver* FResolver = nullptr;  // the resolver that holds it
};

// The address of a literal IPv4 ("127.0.0.1") or IPv6 ("::1", "[::1]") text; false for a name.
bool ParseLiteral(const std::string& Text, TAddress& Address);

}  // namespace WinSock
