#include "Sockets.h"

#include "Dialogs.h"
#include "WinSock.h"

#include <QEventLoop>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

namespace ws = WinSock;

namespace {

const char* const BoxCaption = "WINSOCK ERROR";

// The step name reported for a notification that carries an error.
std::string NotifyStepName(long Event) {
  switch (Event) {
    case ws::FD_READ: return "FD_READ";
    case ws::FD_WRITE: return "FD_WRITE";
    case ws::FD_ACCEPT: return "FD_ACCEPT";
    case ws::FD_CONNECT: return "FD_CONNECT";
    case ws::FD_CLOSE: return "FD_CLOSE";
    default: return "";
  }
}

}  // namespace

TSockets::TSockets(QObject* AOwner) : TWinControl(AOwner) {
  ws::WSADATA data;
  const int rc = ws::WSAStartup(0x0101, &data);
  if (rc != 0) {
    ReportError(0, "Constructor (WSAStartup)", rc);
    return;
  }
  FStarted = true;
}

TSockets::~TSockets() {
  FLookup.Cancel();
  // A socket still open is closed quietly: its descriptor and its notifications must not
  // outlive the component.
  if (FSocket != -1) {
    ws::WSAAsyncSelect(FSocket, this, WM_SOCKET_NOTIFY, 0);
    ws::closesocket(FSocket);
    FSocket = -1;
  }
  if (FStarted && ws::WSACleanup() < 0) ReportError(-1, "Destructor (WSACleanup)", ws::WSAGetLastError());
}

void TSockets::SConnect() {
  // One attempt at a time: a new one starts over from a clean state.
  if (Busy()) Disconnect();
  FSendFailed = false;
  FAddresses.clear();
  FNextAddress = 0;
  FFailures.Clear();
  StopShare();
  FAttemptDeadline = FConnectLimit > 0 ? Now() + FConnectLimit : 0;

  if (FPort.empty()) {
    ShowMessageBox("No Port Specified", BoxCaption, MB_OKCANCEL);
    return;
  }
  if (FIPAddr.empty()) {
    ShowMessageBox("No IP Address Specified", BoxCaption, MB_OKCANCEL);
    return;
  }

  const int port = RemotePort();
  if (port < 0) return;
  FRemotePort = static_cast<std::uint16_t>(port);

  if (FIPAddr.size() > MaxHostLength) {
    // Never cut into another name.
    ShowMessageBox("Host name too long: at most " + std::to_string(MaxHostLength) + " characters", BoxCaption,
                   MB_OKCANCEL);
    return;
  }

  ws::TAddress address;
  const ws::u_long dotted = ws::inet_addr(FIPAddr.c_str());
  if (dotted != INADDR_NONE) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&address.Storage);
    sin->sin_family = AF_INET;
    sin->sin_addr.s_addr = dotted;
    address.Length = sizeof(sockaddr_in);
  } else if (!ws::ParseLiteral(FIPAddr, address)) {
    // A name: the connect goes on when the answer comes.
    FLookup.Start(FIPAddr,
                  [this](int Error, std::vector<ws::TAddress> Addresses) { LookupDone(Error, std::move(Addresses)); });
    if (FNonBlocking == 0 && FLookup.Pending()) {
      // Blocking mode returns once connected or failed; the event loop turns meanwhile.
      QEventLoop loop;
      FLookupLoop = &loop;
      loop.exec();
      FLookupLoop = nullptr;
    }
    return;
  }
  FAddresses.push_back(address);
  ConnectNext();
}

int TSockets::RemotePort() {
  auto known = FServicePorts.find(FPort);
  if (known == FServicePorts.end()) {
    const servent* service = ws::getservbyname(FPort.c_str(), "tcp");
    known = FServicePorts.emplace(FPort, service ? static_cast<int>(static_cast<std::uint16_t>(service->s_port)) : -1)
                .first;
  }
  if (known->second >= 0) return known->second;
  const int number = StrToInt(FPort);  // throws EConvertError for anything else
  if (number < 1 || number > 65535) {
    // Never wrapped into another port.
    ShowMessageBox("Port " + FPort + " is out of range: a port is a number from 1 to 65535", BoxCaption,
                   MB_OKCANCEL);
    return -1;
  }
  return htons(static_cast<std::uint16_t>(number));
}

int TSockets::Protocol() {
  if (FProtocol < 0) {
    // Without a protocol record, protocol 0 still means TCP for a stream socket.
    const protoent* entry = ws::getprotobyname("tcp");
    FProtocol = entry ? entry->p_proto : 0;
  }
  return FProtocol;
}

std::int64_t TSockets::Now() const {
  if (FClock) return FClock();
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int TSockets::TellingFailure() const {
  if (!FFailures.Any() || TConnectFailures::Rank(FFailures.Error()) <= TConnectFailures::Rank(ws::WSAETIMEDOUT))
    return 0;
  return FFailures.Error();
}

void TSockets::LookupDone(int Error, std::vector<ws::TAddress> Addresses) {
  const auto wake = [this] {
    if (FLookupLoop) FLookupLoop->quit();
  };
  if (Error != 0 || Addresses.empty()) {
    wake();
    if (OnLookupFailed)
      OnLookupFailed(this, Error != 0 ? Error : ws::WSANO_DATA);
    else
      ShowMessageBox("Cannot convert host address", BoxCaption, MB_OKCANCEL);
    return;
  }
  FAddresses = std::move(Addresses);
  FNextAddress = 0;
  ConnectNext();
  wake();
}

bool TSockets::ConnectNext() {
  if (FNextAddress >= FAddresses.size()) return false;
  ws::TAddress remote = FAddresses[FNextAddress++];
  if (remote.Family() == AF_INET6)
    reinterpret_cast<sockaddr_in6*>(&remote.Storage)->sin6_port = FRemotePort;
  else
    reinterpret_cast<sockaddr_in*>(&remote.Storage)->sin_port = FRemotePort;

  FSocket = ws::socket(remote.Family(), SOCK_STREAM, Protocol());
  if (FSocket < 0) {
    FSocket = -1;
    const int error = ws::WSAGetLastError();
    // A family this machine lacks (IPv6 switched off, say) leaves the others to try; any other
    // failure here is the machine's and would meet every address alike.
    if (TConnectFailures::FamilyUnsupported(error)) return NextAfterFailure(error, "SConnect (socket)");
    ReportError(-1, "SConnect (socket)", error);
    return false;
  }
  // A link that dies without a word is noticed by the platform too; the result is not looked at.
  const int on = 1;
  ws::setsockopt(FSocket, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);

  // Each step that fails ends the attempt: the steps after it would only fail on no socket.
  const bool blockingMode = FNonBlocking == 0;
  if (!blockingMode) {
    if (ws::WSAAsyncSelect(FSocket, this, WM_SOCKET_NOTIFY, ws::FD_READ | ws::FD_WRITE | ws::FD_CONNECT | ws::FD_CLOSE) !=
        0) {
      ReportError(FSocket, "WSAAsyncSelect", ws::WSAGetLastError());
      return false;
    }
  } else {
    ws::u_long blocking = 0;
    ws::ioctlsocket(FSocket, static_cast<long>(FIONBIO), &blocking);
    StartBlockTimer();
  }

  const int rc = ws::connect(FSocket, reinterpret_cast<const sockaddr*>(&remote.Storage), static_cast<int>(remote.Length));
  if (blockingMode) StopBlockTimer();
  if (rc == 0) return true;
  const int error = ws::WSAGetLastError();
  if (error == ws::WSAEWOULDBLOCK) {
    StartShare();
    return true;
  }
  if (error == ws::WSAEINTR) {
    ReportError(FSocket, "SConnect", error);
    return false;
  }
  return NextAfterFailure(error, "SConnect");
}

bool TSockets::NextAfterFailure(int Error, const std::string& Step) {
  FFailures.Note(Error, Step);
  if (FNextAddress < FAddresses.size()) {
    DropSocket();
    return ConnectNext();
  }
  // The last address's socket stays open for the owner to close, as for a single address.
  ReportError(FSocket, FFailures.Step(), FFailures.Error());
  return false;
}

void TSockets::StartShare() {
  StopShare();
  if (FNonBlocking == 0 || FNextAddress >= FAddresses.size()) return;
  const std::int64_t ends = Now() + AddressShareMs;
  // A share that would reach the attempt's limit is none: the owner ends the attempt there.
  if (FAttemptDeadline != 0 && ends >= FAttemptDeadline) return;
  FShareEnds = ends;
  SetTimer(AddressTimerId, static_cast<unsigned>(AddressShareMs));
}

void TSockets::StopShare() {
  if (FShareEnds == 0) return;
  FShareEnds = 0;
  KillTimer(AddressTimerId);
}

void TSockets::ShareTimer() {
  KillTimer(AddressTimerId);
  if (FShareEnds == 0 || FSocket == -1) return;
  const std::int64_t now = Now();
  if (now < FShareEnds) {
    SetTimer(AddressTimerId, static_cast<unsigned>(std::min<std::int64_t>(FShareEnds - now, INT_MAX)));
    return;
  }
  FShareEnds = 0;
  NextAfterFailure(ws::WSAETIMEDOUT, "FD_CONNECT");
}

void TSockets::DropSocket() {
  if (FSocket == -1) return;
  if (FNonBlocking == 1) ws::WSAAsyncSelect(FSocket, this, WM_SOCKET_NOTIFY, 0);
  ws::closesocket(FSocket);
  FSocket = -1;
}

void TSockets::Disconnect() {
  FAddresses.clear();
  FNextAddress = 0;
  StopShare();
  if (FLookup.Pending()) {
    FLookup.Cancel();
    if (FLookupLoop) FLookupLoop->quit();
    if (FSocket == -1) return;  // nothing was opened yet
  }
  if (FNonBlocking == 1) ws::WSAAsyncSelect(FSocket, this, WM_SOCKET_NOTIFY, 0);
  if (ws::WSAIsBlocking()) ws::WSACancelBlockingCall();
  ws::shutdown(FSocket, ws::SD_BOTH);
  // Linger on with no time: the close is abortive, unsent bytes are discarded.
  const ws::linger abortive{1, 0};
  ws::setsockopt(FSocket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive), sizeof abortive);
  FSendQueue.clear();
  FSendFailed = false;
  if (ws::closesocket(FSocket) != 0) ReportError(FSocket, "Disconnect (closesocket)", ws::WSAGetLastError());
  FSocket = -1;
}

void TSockets::Close() {
  if (FSocket == -1 || FLookup.Pending()) {
    Disconnect();
    return;
  }
  FAddresses.clear();
  FNextAddress = 0;
  StopShare();
  // What still waits here gets one more chance; what the platform took goes out after the close.
  if (!FSendFailed) FlushSendQueue();
  if (FSocket == -1) return;
  // No more notifications; the socket is non-blocking from here on.
  ws::WSAAsyncSelect(FSocket, this, WM_SOCKET_NOTIFY, 0);
  if (ws::WSAIsBlocking()) ws::WSACancelBlockingCall();
  ws::shutdown(FSocket, ws::SD_SEND);
  // Unread bytes would make the platform reset the connection at the close and throw away what
  // is still unsent; what has arrived is read and dropped (bounded, for a peer that floods).
  char sink[4096];
  for (int i = 0; i < 64 && ws::recv(FSocket, sink, sizeof sink, 0) > 0; ++i) {
  }
  FSendQueue.clear();
  FSendFailed = false;
  const int socket = FSocket;
  FSocket = -1;
  if (ws::closesocket(socket) != 0) ReportError(socket, "Close (closesocket)", ws::WSAGetLastError());
}

void TSockets::SetText(const std::string& Text) {
  if (FSendFailed) return;
  // Bytes still waiting go first; these follow them when FD_WRITE reports room.
  if (!FSendQueue.empty()) {
    Enqueue(Text);
    return;
  }
  const bool blockingMode = FNonBlocking == 0;
  if (blockingMode) StartBlockTimer();
  const int count = static_cast<int>(std::min<std::size_t>(Text.size(), INT_MAX));
  const int sent = ws::send(FSocket, Text.data(), count, 0);
  if (blockingMode) StopBlockTimer();
  if (sent < 0) {
    const int error = ws::WSAGetLastError();
    if (error == ws::WSAEWOULDBLOCK && FSocket != -1)
      Enqueue(Text);
    else
      ReportError(FSocket, "SetText (Send)", error);
    return;
  }
  if (static_cast<std::size_t>(sent) < Text.size()) Enqueue(std::string_view(Text).substr(static_cast<std::size_t>(sent)));
}

void TSockets::Enqueue(std::string_view Bytes) {
  if (FSendQueue.size() + Bytes.size() <= MaxSendQueue) {
    FSendQueue += Bytes;
    return;
  }
  // The peer takes nothing while more is handed over: holding it all would grow without end.
  FSendQueue.clear();
  FSendQueue.shrink_to_fit();
  FSendFailed = true;
  ReportError(FSocket, "SetText (Send)", ws::WSAENOBUFS);
}

void TSockets::FlushSendQueue() {
  while (!FSendQueue.empty()) {
    const int count = static_cast<int>(std::min<std::size_t>(FSendQueue.size(), INT_MAX));
    const int sent = ws::send(FSocket, FSendQueue.data(), count, 0);
    if (sent < 0) {
      const int error = ws::WSAGetLastError();
      if (error == ws::WSAEWOULDBLOCK) return;  // the next FD_WRITE goes on
      FSendQueue.clear();
      ReportError(FSocket, "SetText (Send)", error);
      return;
    }
    if (sent == 0) return;
    FSendQueue.erase(0, static_cast<std::size_t>(sent));
  }
}

std::string TSockets::GetText() {
  if (FSocket == -1) return {};
  // Below 1 a read could never make progress; one byte at a time still does.
  const auto length = static_cast<std::size_t>(std::max(FMaximumReceiveLength, 1));
  // The buffer is kept from call to call: a fresh zero-filled one per read costs more than the
  // read under a stream of data. It is taken out for the call, so a call made from a handler
  // while a blocking read waits gets its own.
  std::vector<char> buffer = std::move(FReceiveBuffer);
  if (buffer.size() < length) buffer.resize(length);
  const bool blockingMode = FNonBlocking == 0;
  if (blockingMode) StartBlockTimer();
  const int received = ws::recv(FSocket, buffer.data(), static_cast<int>(length), 0);
  if (blockingMode) StopBlockTimer();
  // Every byte received, zero bytes included.
  std::string text(buffer.data(), static_cast<std::size_t>(std::max(received, 0)));
  FReceiveBuffer = std::move(buffer);
  if (received < 0) ReportError(FSocket, "GetText (Recv)", ws::WSAGetLastError());
  return text;
}

void TSockets::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_SOCKET_NOTIFY:
      Guarded([&] { WMSocketNotify(Message); });
      break;
    case WM_TIMER:
      if (Message.WParam == AddressTimerId)
        Guarded([&] { ShareTimer(); });
      else
        Guarded([&] { WMTimer(); });
      break;
    default:
      TWinControl::WndProc(Message);  // paint: nothing to draw
      break;
  }
}

void TSockets::WMSocketNotify(const TMessage& Message) {
  const int socket = static_cast<int>(Message.WParam);
  const long event = ws::WSAGETSELECTEVENT(static_cast<long>(Message.LParam));
  const int error = ws::WSAGETSELECTERROR(static_cast<long>(Message.LParam));
  if (event == ws::FD_CONNECT && socket == FSocket) StopShare();
  if (error > ws::WSABASEERR) {
    // A name with several addresses: the next is tried before the attempt counts as failed.
    if (event == ws::FD_CONNECT && socket == FSocket && !FAddresses.empty()) {
      NextAfterFailure(error, NotifyStepName(event));
      return;
    }
    ReportError(socket, NotifyStepName(event), error);
    return;
  }
  switch (event) {
    case ws::FD_READ:
      if (OnDataAvailable) OnDataAvailable(this, socket);
      break;
    case ws::FD_WRITE:
      FlushSendQueue();
      if (OnDataNeeded) OnDataNeeded(this, socket);
      break;
    case ws::FD_ACCEPT:
      if (OnSessionAvailable) OnSessionAvailable(this, socket);
      break;
    case ws::FD_CONNECT:
      if (OnSessionConnected) OnSessionConnected(this, socket);
      break;
    case ws::FD_CLOSE:
      if (OnSessionClosed) OnSessionClosed(this, socket);
      break;
    default:
      break;
  }
}

void TSockets::StartBlockTimer() {
  if (FTimeout > 0) SetTimer(BLOCK_TIMER_ID, static_cast<unsigned>(std::min(FTimeout, INT_MAX / 1000) * 1000));
}

void TSockets::StopBlockTimer() {
  if (FTimeout > 0) KillTimer(BLOCK_TIMER_ID);
}

void TSockets::WMTimer() {
  KillTimer(BLOCK_TIMER_ID);  // fires once
  if (!ws::WSAIsBlocking()) return;
  ws::WSACancelBlockingCall();
  if (OnErrorOccurred) {
    OnErrorOccurred(this, FSocket, ws::WSAETIMEDOUT, "Blocking call timed out");
    return;
  }
  ShowMessageBox("Error " + std::to_string(ws::WSAETIMEDOUT) + "\r\nBlocking call timed out", "WINSOCK CALL CANCELED",
                 MB_OKCANCEL);
}

void TSockets::ReportError(int Socket, const std::string& Step, int ErrorCode) {
  const std::string description = ErrorText(ErrorCode);
  if (OnErrorOccurred) {
    OnErrorOccurred(this, Socket, ErrorCode, description);
    return;
  }
  const std::string text = "Error " + std::to_string(ErrorCode) + " in function " + Step + "\r\n" + description;
  ShowMessageBox(text.substr(0, 255), BoxCaption, MB_OKCANCEL);
  TerminateProgram();
}

std::string TSockets::ErrorText(int ErrorCode) {
  switch (ErrorCode) {
    case 10004: return "Interrupted system call";
    case 10009: return "Bad file number";
    case 10013: return "Permission denied";
    case 10014: return "Bad address";
    case 10022: return "Invalid argument";
    case 10024: return "Too many open files";
    case 10035: return "Operation would block";
    case 10036: return "Operation now in progress";
    case 10037: return "Operation already in progress";
    case 10038: return "Socket operation on non-socket";
    case 10039: return "Destination address required";
    case 10040: return "Message too long";
    case 10041: return "Protocol wrong type for socket";
    case 10042: return "Protocol not available";
    case 10043: return "Protocol not supported";
    case 10044: return "Socket type not supported";
    case 10045: return "Operation not supported on socket";
    case 10046: return "Protocol family not supported";
    case 10047: return "Address family not supported by protocol family";
    case 10048: return "Address already in use";
    case 10049: return "Can't assign requested address";
    case 10050: return "Network is down";
    case 10051: return "Network is unreachable";
    case 10052: return "Network dropped connection on reset";
    case 10053: return "Software caused connection abort";
    case 10054: return "Connection reset by peer";
    case 10055: return "No buffer space available";
    case 10056: return "Socket is already connected";
    case 10057: return "Socket is not connected";
    case 10058: return "Can't send after socket shutdown";
    case 10059: return "Too many references: can't splice";
    case 10060: return "Connection timed out";
    case 10061: return "Connection refused";
    case 10062: return "Too many levels of symbolic links";
    case 10063: return "File name too long";
    case 10064: return "Host is down";
    case 10065: return "No route to host";
    case 10066: return "Directory not empty";
    case 10067: return "Too many processes";
    case 10068: return "Too many users";
    case 10069: return "Disc quota exceeded";
    case 10070: return "Stale NFS file handle";
    case 10071: return "Too many levels of remote in path";
    case 10091: return "Network sub-system is unusable";
    case 10092: return "WinSock DLL cannot support this application";
    case 10093: return "WinSock not initialized";
    case 11001: return "Host not found";
    case 11002: return "Non-authoritative host not found";
    case 11003: return "Non-recoverable error";
    case 11004: return "No Data";
    default: return "Not a WinSock error";
  }
}
