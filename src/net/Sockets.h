#pragma once
// The program's TCP transport: one outgoing connection (IPv4 or IPv6), text in and out, the
// platform's socket notifications turned into events. A host name is looked up without blocking
// the event loop; the connect goes on when the answer comes, through each address in turn, each
// given its share of the attempt's time.

#include "Component.h"
#include "ConnectFailures.h"
#include "HostLookup.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class QEventLoop;

using TDataAvailable = std::function<void(TObject* Sender, int Socket)>;
using TDataNeeded = std::function<void(TObject* Sender, int Socket)>;
using TSessionClosed = std::function<void(TObject* Sender, int Socket)>;
using TSessionAvailable = std::function<void(TObject* Sender, int Socket)>;
using TSessionConnected = std::function<void(TObject* Sender, int Socket)>;
using TErrorOccurred = std::function<void(TObject* Sender, int Socket, int Error, std::string Msg)>;
// The host name did not resolve (Error: WSAHOST_NOT_FOUND ...); the attempt is over.
using TLookupFailed = std::function<void(TObject* Sender, int Error)>;

// Message number of the socket notifications.
inline constexpr unsigned WM_SOCKET_NOTIFY = WM_USER;  // 1024
// Window timer that guards a blocking call.
inline constexpr unsigned BLOCK_TIMER_ID = 10;
// Milliseconds on a clock that only moves forward.
using TSocketClock = std::function<std::int64_t()>;

class TSockets : public TWinControl {
  Q_OBJECT
 public:
  // The most bytes that wait for the platform to take them. A peer that stops reading fills it;
  // the connection has then failed (10055, reported once).
  static constexpr std::size_t MaxSendQueue = 1024 * 1024;
  // The longest host text; a longer one is refused, never cut.
  static constexpr std::size_t MaxHostLength = 255;
  // An address that has not connected after this long makes way for the next one. The last
  // address has no share: it runs until the attempt's limit (or the platform) ends it.
  static constexpr std::int64_t AddressShareMs = 10000;
  // The window timer that ends an address's share.
  static constexpr unsigned AddressTimerId = 11;

  explicit TSockets(QObject* AOwner);
  ~TSockets() override;

  // Properties
  int MaximumReceiveLength() const { return FMaximumReceiveLength; }
  void SetMaximumReceiveLength(int Value) { FMaximumReceiveLength = Value; }
  std::string IPAddr() const { return FIPAddr; }
  void SetIPAddr(const std::string& Value) { FIPAddr = Value; }
  std::string Port() const { return FPort; }
  void SetPort(const std::string& Value) { FPort = Value; }
  bool NonBlocking() const { return FNonBlocking == 1; }
  void SetNonBlocking(bool Value) { FNonBlocking = Value ? 1 : 0; }
  int Timeout() const { return FTimeout; }
  void SetTimeout(int Value) { FTimeout = Value; }
  // The open socket, or -1.
  int SocketHandle() const { return FSocket; }
  // A host lookup runs for the attempt.
  bool LookupPending() const { return FLookup.Pending(); }
  // An attempt or a connection is under way: a lookup runs or a socket is open.
  bool Busy() const { return FSocket != -1 || FLookup.Pending(); }
  // The owner's limit on a whole attempt, lookup included, in milliseconds from SConnect; 0:
  // none. The owner ends the attempt at its limit; here it only keeps each address's share
  // inside it.
  std::int64_t ConnectLimit() const { return FConnectLimit; }
  void SetConnectLimit(std::int64_t Ms) { FConnectLimit = Ms; }
  // The clock of the shares; tests drive their own.
  void SetClock(TSocketClock Clock) { FClock = std::move(Clock); }
  // Of the addresses this attempt has given up on, the failure that says more than a timeout
  // would (a refusal, a host out of reach), or 0: what the owner reports when its limit ends
  // the attempt on a later address.
  int TellingFailure() const;

  // Events, in declaration order.
  TDataAvailable OnDataAvailable;
  TDataNeeded OnDataNeeded;
  TSessionClosed OnSessionClosed;
  TSessionAvailable OnSessionAvailable;
  TSessionConnected OnSessionConnected;
  TErrorOccurred OnErrorOccurred;
  // Without a handler a failed lookup shows the "Cannot convert host address" box instead.
  TLookupFailed OnLookupFailed;

  // Opens the connection. A literal address connects at once; a host name is looked up first
  // and the connect starts when the answer comes. May throw EConvertError for a port text that
  // is neither a service name nor an integer.
  void SConnect();
  // Closes at once (abortive close), or ends the lookup; raises no event; drops any bytes
  // still queued.
  void Disconnect();
  // Closes as a person's "Disconnect" should: what was handed to the platform still goes out
  // before the connection ends, rather than being reset. Raises no event.
  void Close();
  // Sends the text; what the platform does not take now is queued and sent when there is room.
  void SetText(const std::string& Text);
  // Reads once, at most MaximumReceiveLength bytes; empty when there is no socket.
  std::string GetText();

  // The description of a WinSock error code.
  static std::string ErrorText(int ErrorCode);

 protected:
  void WndProc(TMessage& Message) override;
  void ReportError(int Socket, const std::string& Step, int ErrorCode);

 private:
  void WMSocketNotify(const TMessage& Message);
  void WMTimer();
  void StartBlockTimer();
  void StopBlockTimer();
  // Sends what earlier SetText calls could not, in order, as far as the platform takes it.
  void FlushSendQueue();
  // Queues bytes the platform did not take; past MaxSendQueue the connection has failed.
  void Enqueue(std::string_view Bytes);
  // The answer of the host lookup.
  void LookupDone(int Error, std::vector<WinSock::TAddress> Addresses);
  // Connects to the next address of FAddresses that gets under way; false when none is left
  // or a step failed for good (reported).
  bool ConnectNext();
  // Closes the socket of a failed address without a word, to try the next one.
  void DropSocket();
  // An address failed: the next one is tried, or with none left the most telling failure of
  // all is reported.
  bool NextAfterFailure(int Error, const std::string& Step);
  // Gives the address just started its share, when another address waits behind it.
  void StartShare();
  void StopShare();
  void ShareTimer();
  std::int64_t Now() const;
  // The remote port for the port text (network byte order), or -1 after a box. The service
  // name is asked for once per text: the name service may block.
  int RemotePort();
  // The protocol number of TCP, asked for once.
  int Protocol();

  // What the port texts named as services: the port (network byte order), or -1 for none.
  std::map<std::string, int> FServicePorts;
  int FProtocol = -1;  // -1: not asked yet
  std::string FIPAddr;
  std::string FPort;
  int FSocket = -1;
  int FNonBlocking = 1;
  int FTimeout = 30;
  int FMaximumReceiveLength = 8192;
  bool FStarted = false;
  // Bytes handed to SetText that the platform has not taken yet.
  std::string FSendQueue;
  // The queue overflowed on this connection: nothing more is queued, sent or reported.
  bool FSendFailed = false;
  // Where GetText receives; kept between calls.
  std::vector<char> FReceiveBuffer;
  // The host lookup, and the addresses left to try, port included.
  WinSock::THostLookup FLookup;
  std::vector<WinSock::TAddress> FAddresses;
  std::size_t FNextAddress = 0;
  std::uint16_t FRemotePort = 0;  // network byte order
  TConnectFailures FFailures;      // of the addresses given up on in this attempt
  std::int64_t FConnectLimit = 0;
  std::int64_t FAttemptDeadline = 0;  // 0: no limit
  std::int64_t FShareEnds = 0;        // 0: the address that runs has no share
  TSocketClock FClock;
  QEventLoop* FLookupLoop = nullptr;  // blocking mode waits in it for the lookup
};
