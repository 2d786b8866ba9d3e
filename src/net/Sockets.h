#pragma once
// The program's TCP transport: one outgoing connection (IPv4 or IPv6), text in and out, the
// platform's socket notifications turned into events. A host name is looked up without blocking
// the event loop; the connect goes on when the answer comes, through each address in turn.

#include "Component.h"
#include "HostLookup.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QEventLoop;
struct servent;
struct protoent;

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

class TSockets : public TWinControl {
  Q_OBJECT
 public:
  // The most bytes that wait for the platform to take them. A peer that stops reading fills it;
  // the connection has then failed (10055, reported once).
  static constexpr std::size_t MaxSendQueue = 1024 * 1024;
  // The longest host text; a longer one is refused, never cut.
  static constexpr std::size_t MaxHostLength = 255;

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
  bool LookupPending() const { return FLookup != 0; }
  // An attempt or a connection is under way: a lookup runs or a socket is open.
  bool Busy() const { return FSocket != -1 || FLookup != 0; }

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
  // Connects to the next address of FAddresses; false when none is left or a step failed (and
  // was reported).
  bool ConnectNext();
  // Closes the socket of a failed address without a word, to try the next one.
  void DropSocket();

  // Results of the last look-ups in SConnect; the storage is the platform's.
  servent* FServiceEntry = nullptr;
  protoent* FProtocolEntry = nullptr;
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
  // The host lookup under way (0: none), and the addresses left to try, port included.
  unsigned FLookup = 0;
  std::vector<WinSock::TAddress> FAddresses;
  std::size_t FNextAddress = 0;
  std::uint16_t FRemotePort = 0;  // network byte order
  QEventLoop* FLookupLoop = nullptr;  // blocking mode waits in it for the lookup
};
