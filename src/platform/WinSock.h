#pragma once
// The WinSock 1.1 calls the socket component stands on, behind one replaceable interface.
//
// Everything lives in namespace WinSock so the names do not clash with the C library's. The
// records (servent, hostent, protoent, sockaddr_in) and the option constants (AF_INET,
// SOCK_STREAM, SOL_SOCKET, SO_LINGER, FIONBIO, INADDR_NONE) are the platform's own; htons is
// the C library's (it is a macro there in optimised builds, so it cannot be wrapped here).
//
// The default implementation (PosixApi, WinSockPosix.h) runs on POSIX sockets and Qt's event
// loop; tests swap in their own with SetApi to make any call fail on demand.

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstdint>

class TWinControl;

namespace WinSock {

using SOCKET = int;
using u_short = std::uint16_t;
using u_long = std::uint32_t;

inline constexpr SOCKET INVALID_SOCKET = -1;
inline constexpr int SOCKET_ERROR = -1;

// Notification events (low word of a notification's long parameter).
inline constexpr long FD_READ = 0x01;
inline constexpr long FD_WRITE = 0x02;
inline constexpr long FD_OOB = 0x04;
inline constexpr long FD_ACCEPT = 0x08;
inline constexpr long FD_CONNECT = 0x10;
inline constexpr long FD_CLOSE = 0x20;

// shutdown() directions.
inline constexpr int SD_RECEIVE = 0;
inline constexpr int SD_SEND = 1;
inline constexpr int SD_BOTH = 2;

// Error codes.
inline constexpr int WSABASEERR = 10000;
inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAEALREADY = 10037;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEDESTADDRREQ = 10039;
inline constexpr int WSAEMSGSIZE = 10040;
inline constexpr int WSAEPROTOTYPE = 10041;
inline constexpr int WSAENOPROTOOPT = 10042;
inline constexpr int WSAEPROTONOSUPPORT = 10043;
inline constexpr int WSAESOCKTNOSUPPORT = 10044;
inline constexpr int WSAEOPNOTSUPP = 10045;
inline constexpr int WSAEPFNOSUPPORT = 10046;
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAENETRESET = 10052;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAEISCONN = 10056;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAESHUTDOWN = 10058;
inline constexpr int WSAETOOMANYREFS = 10059;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAELOOP = 10062;
inline constexpr int WSAENAMETOOLONG = 10063;
inline constexpr int WSAEHOSTDOWN = 10064;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSAENOTEMPTY = 10066;
inline constexpr int WSAEPROCLIM = 10067;
inline constexpr int WSAEUSERS = 10068;
inline constexpr int WSAEDQUOT = 10069;
inline constexpr int WSAESTALE = 10070;
inline constexpr int WSAEREMOTE = 10071;
inline constexpr int WSASYSNOTREADY = 10091;
inline constexpr int WSAVERNOTSUPPORTED = 10092;
inline constexpr int WSANOTINITIALISED = 10093;
inline constexpr int WSAHOST_NOT_FOUND = 11001;
inline constexpr int WSATRY_AGAIN = 11002;
inline constexpr int WSANO_RECOVERY = 11003;
inline constexpr int WSANO_DATA = 11004;

struct WSADATA {
  u_short wVersion = 0;
  u_short wHighVersion = 0;
  char szDescription[257] = {};
  char szSystemStatus[129] = {};
  unsigned short iMaxSockets = 0;
  unsigned short iMaxUdpDg = 0;
  char* lpVendorInfo = nullptr;
};

// The WinSock linger record: two 16-bit fields, 4 bytes.
struct linger {
  u_short l_onoff = 0;
  u_short l_linger = 0;
};

// The long parameter of a notification: event code in the low word, error in the high word.
constexpr long WSAMAKESELECTREPLY(long Event, int Error) {
  return static_cast<long>((static_cast<unsigned long>(Error) & 0xFFFFu) << 16 |
                           (static_cast<unsigned long>(Event) & 0xFFFFu));
}
constexpr long WSAGETSELECTEVENT(long LParam) { return LParam & 0xFFFF; }
constexpr int WSAGETSELECTERROR(long LParam) { return static_cast<int>((LParam >> 16) & 0xFFFF); }

// The WinSock code for a POSIX errno value (WSAEINPROGRESS... see the table in WinSock.cpp).
int ErrnoToWinSock(int Errno);

// The replaceable interface: one virtual per call, same arguments and results as WinSock 1.1.
class Api {
 public:
  virtual ~Api() = default;

  virtual int WSAStartup(u_short VersionRequested, WSADATA* Data) = 0;
  virtual int WSACleanup() = 0;
  virtual int WSAGetLastError() = 0;
  virtual void WSASetLastError(int Error) = 0;
  // Posts Msg to Window for the events in Mask (FD_*); the socket becomes non-blocking. Mask 0
  // stops all notifications for the socket, including any already queued.
  virtual int WSAAsyncSelect(SOCKET S, TWinControl* Window, unsigned Msg, long Mask) = 0;
  virtual int closesocket(SOCKET S) = 0;
  virtual int ioctlsocket(SOCKET S, long Cmd, u_long* Arg) = 0;
  virtual int WSAIsBlocking() = 0;
  virtual int WSACancelBlockingCall() = 0;

  virtual servent* getservbyname(const char* Name, const char* Proto) = 0;
  virtual hostent* gethostbyname(const char* Name) = 0;
  virtual protoent* getprotobyname(const char* Name) = 0;
  virtual u_long inet_addr(const char* Text) = 0;

  virtual SOCKET socket(int Af, int Type, int Protocol) = 0;
  virtual int connect(SOCKET S, const sockaddr* Name, int NameLen) = 0;
  virtual int send(SOCKET S, const char* Buf, int Len, int Flags) = 0;
  virtual int recv(SOCKET S, char* Buf, int Len, int Flags) = 0;
  virtual int shutdown(SOCKET S, int How) = 0;
  virtual int setsockopt(SOCKET S, int Level, int OptName, const char* OptVal, int OptLen) = 0;
};

// The interface in use: the POSIX one unless a test swapped in its own.
Api& CurrentApi();
// Swaps in Replacement (nullptr: the POSIX one again) and returns the one it replaces. The
// caller keeps ownership of what it passes in.
Api* SetApi(Api* Replacement);

// The calls, as the program makes them.
inline int WSAStartup(u_short V, WSADATA* D) { return CurrentApi().WSAStartup(V, D); }
inline int WSACleanup() { return CurrentApi().WSACleanup(); }
inline int WSAGetLastError() { return CurrentApi().WSAGetLastError(); }
inline void WSASetLastError(int E) { CurrentApi().WSASetLastError(E); }
inline int WSAAsyncSelect(SOCKET S, TWinControl* W, unsigned M, long E) {
  return CurrentApi().WSAAsyncSelect(S, W, M, E);
}
inline int closesocket(SOCKET S) { return CurrentApi().closesocket(S); }
inline int ioctlsocket(SOCKET S, long C, u_long* A) { return CurrentApi().ioctlsocket(S, C, A); }
inline int WSAIsBlocking() { return CurrentApi().WSAIsBlocking(); }
inline int WSACancelBlockingCall() { return CurrentApi().WSACancelBlockingCall(); }
inline servent* getservbyname(const char* N, const char* P) { return CurrentApi().getservbyname(N, P); }
inline hostent* gethostbyname(const char* N) { return CurrentApi().gethostbyname(N); }
inline protoent* getprotobyname(const char* N) { return CurrentApi().getprotobyname(N); }
inline u_long inet_addr(const char* T) { return CurrentApi().inet_addr(T); }
inline SOCKET socket(int A, int T, int P) { return CurrentApi().socket(A, T, P); }
inline int connect(SOCKET S, const sockaddr* N, int L) { return CurrentApi().connect(S, N, L); }
inline int send(SOCKET S, const char* B, int L, int F) { return CurrentApi().send(S, B, L, F); }
inline int recv(SOCKET S, char* B, int L, int F) { return CurrentApi().recv(S, B, L, F); }
inline int shutdown(SOCKET S, int H) { return CurrentApi().shutdown(S, H); }
inline int setsockopt(SOCKET S, int Lv, int O, const char* V, int L) {
  return CurrentApi().setsockopt(S, Lv, O, V, L);
}

}  // namespace WinSock
