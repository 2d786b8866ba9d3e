#include "HostLookup.h"

#include "WinSock.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace WinSock {

namespace {

const QEvent::Type AnswerEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

struct AnswerEvent final : QEvent {
  AnswerEvent(unsigned r, int e, std::vector<TAddress> a)
      : QEvent(AnswerEventType), Request(r), Error(e), Addresses(std::move(a)) {}
  unsigned Request;
  int Error;
  std::vector<TAddress> Addresses;
};

int LookupErrorToWinSock(int Code) {
  switch (Code) {
    case 0: return 0;
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return WSATRY_AGAIN;
#ifdef EAI_NODATA
    // Compiled only where the platform's netdb.h defines this code.
    case EAI_NODATA: return WSANO_DATA;
#endif
    default: return WSANO_RECOVERY;
  }
}

// What one look-up found: the error, or the stream addresses.
std::vector<TAddress> Lookup(const std::string& Host, int& Error) {
  addrinfo hints{};
  // Only the families this machine has an address of: an IPv6 address on a host without IPv6
  // would only cost a failed connect.
  hints.ai_flags = AI_ADDRCONFIG;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(Host.c_str(), nullptr, &hints, &found);
  std::vector<TAddress> addresses;
  Error = LookupErrorToWinSock(rc);
  if (rc != 0) return addresses;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    TAddress address;
    std::memcpy(&address.Storage, a->ai_addr, a->ai_addrlen);
    address.Length = a->ai_addrlen;
    addresses.push_back(address);
  }
  ::freeaddrinfo(found);
  if (addresses.empty()) Error = WSANO_DATA;
  return addresses;
}

// The system's resolver: each request on a detached thread of its own, since getaddrinfo can
// neither be cancelled nor bounded in time. A thread whose answer is no longer wanted finishes
// its call and drops it; the receiver may be gone by then, so it posts only under the lock that
// the resolver's destructor takes.
class ThreadResolver final : public Resolver {
 public:
  ThreadResolver() : FReceiver(std::make_unique<Receiver>(*this)), FShared(std::make_shared<Shared>()) {
    FShared->Target = FReceiver.get();
  }
  ~ThreadResolver() override {
    const std::lock_guard<std::mutex> lock(FShared->Lock);
    // A worker that finishes later finds null here; its own shared_ptr keeps the lock alive until
    // then.
    FShared->Target = nullptr;
  }
  ThreadResolver(const ThreadResolver&) = delete;
  ThreadResolver& operator=(const ThreadResolver&) = delete;

  unsigned Start(const std::string& Host, TLookupDone Done) override {
    // Skips 0 when the counter wraps: after 4294967295 the first increment gives 0 and the second
    // gives 1, so a caller can use 0 for no request.
    const unsigned request = ++FNext == 0 ? ++FNext : FNext;
    FPending[request] = std::move(Done);
    try {
      // The thread holds copies and the shared block, not this, so it can outlive the resolver.
      std::thread([shared = FShared, request, host = Host] {
        int error = 0;
        std::vector<TAddress> addresses = Lookup(host, error);
        const std::lock_guard<std::mutex> lock(shared->Lock);
        if (shared->Target)
          QCoreApplication::postEvent(shared->Target, new AnswerEvent(request, error, std::move(addresses)));
      }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: the look-up fails as a temporary failure would.
      QCoreApplication::postEvent(FReceiver.get(), new AnswerEvent(request, WSATRY_AGAIN, {}));
    }
    return request;
  }

  // The worker runs on, but its answer will find no entry. An unknown number does nothing.
  void Cancel(unsigned Request) override { FPending.erase(Request); }

 private:
  struct Shared {
    std::mutex Lock;
    QObject* Target = nullptr;
  };

  class Receiver final : public QObject {
   public:
    explicit Receiver(ThreadResolver& r) : FResolver(r) {}
    bool event(QEvent* e) override {
      if (e->type() != AnswerEventType) return QObject::event(e);
      auto* answer = static_cast<AnswerEvent*>(e);
      auto it = FResolver.FPending.find(answer->Request);
      if (it == FResolver.FPending.end()) return true;  // cancelled
      // Moved out and erased before the call, so the callback may start or cancel look-ups without
      // disturbing this entry.
      TLookupDone done = std::move(it->second);
      FResolver.FPending.erase(it);
      if (done) done(answer->Error, std::move(answer->Addresses));
      return true;
    }

   private:
    ThreadResolver& FResolver;
  };

  std::unique_ptr<Receiver> FReceiver;
  std::shared_ptr<Shared> FShared;
  std::map<unsigned, TLookupDone> FPending;
  unsigned FNext = 0;
};

Resolver*& Replacement() {
  static Resolver* resolver = nullptr;
  return resolver;
}

}  // namespace

Resolver& CurrentResolver() {
  if (Resolver* r = Replacement()) return *r;
  // Built on first use; its receiver belongs to the thread of that first call, where the answers
  // are then delivered.
  static ThreadResolver system;
  return system;
}

Resolver* SetResolver(Resolver* NewResolver) {
  // With no replacement set this is the system resolver, so the result is not null. Passing null
  // goes back to the system resolver; ownership is not taken.
  Resolver* old = &CurrentResolver();
  Replacement() = NewResolver;
  return old;
}

THostLookup::~THostLookup() {
  if (FRequest != 0) FResolver->Cancel(FRequest);
}

void THostLookup::Start(const std::string& Host, TLookupDone Done) {
  FWanting = true;
  FWanted = Host;
  FDone = std::move(Done);
  if (FRequest != 0 && FResolver != &CurrentResolver()) {
    // The resolver was swapped since: its answer belongs to nobody.
    FResolver->Cancel(FRequest);
    FRequest = 0;
  }
  // A request that runs is joined (the same name) or waited for (another).
  if (FRequest == 0) Ask();
}

void THostLookup::Cancel() {
  FWanting = false;
  FWanted.clear();
  FDone = nullptr;
}

void THostLookup::Ask() {
  FResolver = &CurrentResolver();
  FAsked = FWanted;
  FRequest = FResolver->Start(FAsked, [this](int Error, std::vector<TAddress> Addresses) {
    Answered(Error, std::move(Addresses));
  });
}

void THostLookup::Answered(int Error, std::vector<TAddress> Addresses) {
  FRequest = 0;
  if (!FWanting) return;
  if (FWanted != FAsked) {
    // Another name is wanted now; its own request starts with this one's end.
    Ask();
    return;
  }
  // Done may start the next look-up: nothing of this one is left when it runs.
  TLookupDone done = std::move(FDone);
  Cancel();
  if (done) done(Error, std::move(Addresses));
}

// Fills in family and address and leaves the port zero. On failure Address stays cleared.
bool ParseLiteral(const std::string& Text, TAddress& Address) {
  Address = TAddress{};
  in_addr v4{};
  if (::inet_pton(AF_INET, Text.c_str(), &v4) == 1) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&Address.Storage);
    sin->sin_family = AF_INET;
    sin->sin_addr = v4;
    Address.Length = sizeof(sockaddr_in);
    return true;
  }
  std::string text = Text;
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&Address.Storage);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_addr = v6;
    Address.Length = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

}  // namespace WinSock
