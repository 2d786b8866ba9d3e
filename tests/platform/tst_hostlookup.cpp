// One owner's host lookups over a resolver the test answers: one request out at a time, joined
// by a lookup of the same name, waited for by one of another, and never answered to an owner
// that is gone.

#include "FakeResolver.h"
#include "HostLookup.h"
#include "WinSock.h"

#include <QtTest>

#include <memory>
#include <string>
#include <vector>

namespace {

// Each answer that reached the owner, as "name error first-address-family".
struct Answers {
  std::vector<std::string> Got;
  WinSock::TLookupDone For(const std::string& Name) {
    return [this, Name](int Error, std::vector<WinSock::TAddress> A) {
      Got.push_back(Name + " " + std::to_string(Error) + " " + std::to_string(A.empty() ? 0 : A.front().Family()));
    };
  }
};

}  // namespace

class tst_HostLookup : public QObject {
  Q_OBJECT
 private slots:
  void sameNameJoinsTheRequestThatRuns();
  void anotherNameWaitsForIt();
  void doneMayLookUpAgain();
  void goneOwnerCancelsItsRequest();
  void swappedResolverStartsAfresh();
};

void tst_HostLookup::sameNameJoinsTheRequestThatRuns() {
  FakeResolver resolver;
  ResolverSwap swap(resolver);
  Answers a;
  WinSock::THostLookup lookup;
  lookup.Start("gateway.test", a.For("first"));
  QVERIFY(lookup.Pending() && lookup.Running());
  lookup.Cancel();
  QVERIFY(!lookup.Pending() && lookup.Running());  // left to finish
  lookup.Start("gateway.test", a.For("second"));
  lookup.Start("gateway.test", a.For("third"));  // the one wanted now
  QCOMPARE(resolver.Requests.size(), std::size_t(1));
  QVERIFY(a.Got.empty());  // never inside Start
  QVERIFY(resolver.Answer(0, {"127.0.0.1"}));
  QCOMPARE(a.Got, std::vector<std::string>{"third 0 2"});
  QVERIFY(!lookup.Pending() && !lookup.Running());
  QCOMPARE(resolver.Requests.at(1).Cancelled, false);
}

void tst_HostLookup::anotherNameWaitsForIt() {
  FakeResolver resolver;
  ResolverSwap swap(resolver);
  Answers a;
  WinSock::THostLookup lookup;
  lookup.Start("hangs.test", a.For("hangs"));
  lookup.Start("other.test", a.For("other"));
  QCOMPARE(resolver.Requests.size(), std::size_t(1));
  QVERIFY(resolver.Answer(0, {"::1"}));
  QVERIFY(a.Got.empty());  // not the name wanted
  QCOMPARE(resolver.Requests.size(), std::size_t(2));
  QCOMPARE(resolver.Requests.at(2).Host, std::string("other.test"));
  QVERIFY(lookup.Pending() && lookup.Running());
  QVERIFY(resolver.Answer(WinSock::WSAHOST_NOT_FOUND));
  QCOMPARE(a.Got, std::vector<std::string>{"other 11001 0"});
  // Nothing wanted when the request ends: nothing follows.
  lookup.Start("third.test", a.For("third"));
  lookup.Cancel();
  QVERIFY(resolver.Answer(0, {"127.0.0.1"}));
  QCOMPARE(resolver.Requests.size(), std::size_t(3));
  QCOMPARE(a.Got.size(), std::size_t(1));
  QVERIFY(!lookup.Running());
}

// The owner's Done starts the next attempt at once, for the same name: a new request, since
// the last one has answered.
void tst_HostLookup::doneMayLookUpAgain() {
  FakeResolver resolver;
  ResolverSwap swap(resolver);
  Answers a;
  WinSock::THostLookup lookup;
  lookup.Start("gateway.test", [&](int, std::vector<WinSock::TAddress>) {
    a.Got.push_back("first");
    lookup.Start("gateway.test", a.For("again"));
  });
  QVERIFY(resolver.Answer(0, {"127.0.0.1"}));
  QCOMPARE(a.Got, std::vector<std::string>{"first"});
  QCOMPARE(resolver.Requests.size(), std::size_t(2));
  QVERIFY(lookup.Pending() && lookup.Running());
  QVERIFY(resolver.Answer(0, {"127.0.0.1"}));
  QCOMPARE(a.Got, (std::vector<std::string>{"first", "again 0 2"}));
}

void tst_HostLookup::goneOwnerCancelsItsRequest() {
  FakeResolver resolver;
  ResolverSwap swap(resolver);
  Answers a;
  auto lookup = std::make_unique<WinSock::THostLookup>();
  lookup->Start("gateway.test", a.For("gone"));
  lookup.reset();
  QVERIFY(resolver.Requests.at(1).Cancelled);
  QVERIFY(!resolver.Answer(0, {"127.0.0.1"}));
  QVERIFY(a.Got.empty());
}

// A request out at a resolver that was swapped away answers nobody: the lookup starts on the
// resolver in use.
void tst_HostLookup::swappedResolverStartsAfresh() {
  FakeResolver first;
  FakeResolver second;
  Answers a;
  WinSock::THostLookup lookup;
  {
    ResolverSwap swap(first);
    lookup.Start("gateway.test", a.For("first"));
  }
  ResolverSwap swap(second);
  lookup.Start("gateway.test", a.For("second"));
  QVERIFY(first.Requests.at(1).Cancelled);
  QCOMPARE(second.Requests.size(), std::size_t(1));
  QVERIFY(second.Answer(0, {"127.0.0.1"}));
  QCOMPARE(a.Got, std::vector<std::string>{"second 0 2"});
}

QTEST_GUILESS_MAIN(tst_HostLookup)
#include "tst_hostlookup.moc"
