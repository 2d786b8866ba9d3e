#include "Sockets.h"

#include "Dialogs.h"
#include "WinSock.h"

#include <algorithm>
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
  // One socket at a time: a new attempt starts over from a clean state.
  if (FSocket != -1) Disconnect();
  FSendFailed = false;

  if (FPort.empty()) {
    ShowMessageBox("No Port Specified", BoxCaption, MB_OKCANCEL);
    return;
  }
  if (FIPAddr.empty()) {
    ShowMessageBox("No IP Address Specified", BoxCaption, MB_OKCANCEL);
    return;
  }

  sockaddr_in remote{};
  remote.sin_family = AF_INET;

  FServiceEntry = ws::getservbyname(FPort.c_str(), "tcp");
  if (FServiceEntry) {
    remote.sin_port = static_cast<in_port_t>(FServiceEntry->s_port);
  } else {
    const int number = StrToInt(FPort);  // throws EConvertError for anything else
    remote.sin_port = htons(static_cast<std::uint16_t>(number & 0xFFFF));
  }

  const std::string host = FIPAddr.substr(0, 255);
  remote.sin_addr.s_addr = ws::inet_addr(host.c_str());
  if (remote.sin_addr.s_addr == INADDR_NONE) {
    FHostEntry = ws::gethostbyname(host.c_str());
    const bool usable = FHostEntry && FHostEntry->h_addrtype == AF_INET && FHostEntry->h_length == 4 &&
                        FHostEntry->h_addr_list && FHostEntry->h_addr_list[0];
    if (!usable) {
      ShowMessageBox("Cannot convert host address", BoxCaption, MB_OKCANCEL);
      return;
    }
    std::memcpy(&remote.sin_addr, FHostEntry->h_addr_list[0], 4);
  }

  // Without a protocol record, protocol 0 still means TCP for a stream socket.
  FProtocolEntry = ws::getprotobyname("tcp");
  const int protocol = FProtocolEntry ? FProtocolEntry->p_proto : 0;

  FSocket = ws::socket(AF_INET, SOCK_STREAM, protocol);
  if (FSocket < 0) {
    FSocket = -1;
    ReportError(-1, "SConnect (socket)", ws::WSAGetLastError());
  }

  if (FNonBlocking == 1) {
    if (ws::WSAAsyncSelect(FSocket, this, WM_SOCKET_NOTIFY, ws::FD_READ | ws::FD_WRITE | ws::FD_CONNECT | ws::FD_CLOSE) !=
        0)
      ReportError(FSocket, "WSAAsyncSelect", ws::WSAGetLastError());
  } else {
    ws::u_long blocking = static_cast<ws::u_long>(FNonBlocking);
    ws::ioctlsocket(FSocket, static_cast<long>(FIONBIO), &blocking);
    StartBlockTimer();
  }

  const bool blockingMode = FNonBlocking == 0;
  const int rc = ws::connect(FSocket, reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
  if (blockingMode) StopBlockTimer();
  if (rc != 0) {
    const int error = ws::WSAGetLastError();
    if (error != ws::WSAEWOULDBLOCK) ReportError(FSocket, "SConnect", error);
  }
}

void TSockets::Disconnect() {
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
  if (error > ws::WSABASEERR) {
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
