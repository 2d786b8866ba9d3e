#pragma once
// A host resolver for tests: it answers only when the test says so (or never), and records what
// was asked and cancelled. Swap it in with ResolverSwap for the length of a test.

#include "HostLookup.h"

#include <map>
#include <string>
#include <vector>

class FakeResolver : public WinSock::Resolver {
 public:
  struct Request {
    std::string Host;
    WinSock::TLookupDone Done;
    bool Cancelled = false;
    bool Answered = false;
  };
  std::map<unsigned, Request> Requests;
  unsigned Last = 0;

  unsigned Start(const std::string& Host, WinSock::TLookupDone Done) override {
    Requests[++Last] = Request{Host, std::move(Done)};
    return Last;
  }
  void Cancel(unsigned R) override {
    auto it = Requests.find(R);
    if (it != Requests.end()) it->second.Cancelled = true;
  }
  // Requests neither answered nor cancelled.
  int Pending() const {
    int n = 0;
    for (const auto& [id, r] : Requests) n += !r.Cancelled && !r.Answered;
    return n;
  }
  // Answers the latest request with these literal addresses, or with Error; false when that
  // request was cancelled (its answer is then dropped, as the system's resolver drops it).
  bool Answer(int Error, const std::vector<std::string>& Literals = {}) {
    auto it = Requests.find(Last);
    if (it == Requests.end() || it->second.Cancelled || it->second.Answered) return false;
    it->second.Answered = true;
    std::vector<WinSock::TAddress> addresses;
    for (const std::string& text : Literals) {
      WinSock::TAddress a;
      if (WinSock::ParseLiteral(text, a)) addresses.push_back(a);
    }
    WinSock::TLookupDone done = std::move(it->second.Done);
    done(Error, std::move(addresses));
    return true;
  }
};

class ResolverSwap {
 public:
  explicit ResolverSwap(WinSock::Resolver& r) : FOld(WinSock::SetResolver(&r)) {}
  ~ResolverSwap() { WinSock::SetResolver(FOld); }
  ResolverSwap(const ResolverSwap&) = delete;
  ResolverSwap& operator=(const ResolverSwap&) = delete;

 private:
  WinSock::Resolver* FOld;
};
