#pragma once
// The failures of one connection attempt over a host's addresses, and the one to report when
// every address has failed: the failure that says most about the gateway, the earliest address's
// among equals. A refusal says most (the host is there, nothing listens), then a host or network
// out of reach, then no answer in time; anything else (an address family this machine lacks, say)
// says least.

#include <string>

class TConnectFailures {
 public:
  void Clear() { *this = TConnectFailures{}; }
  // One address failed with the WinSock code Error in Step (the step name of an error report).
  void Note(int Error, std::string Step);
  bool Any() const { return FError != 0; }
  int Error() const { return FError; }
  const std::string& Step() const { return FStep; }

  // How much a failure says: higher says more.
  static int Rank(int Error);
  // socket() failed only for the address's family: another address may still do.
  static bool FamilyUnsupported(int Error);

 private:
  int FError = 0;
  std::string FStep;
};
