/*
 * Translates errno values into WinSock codes and holds the one pointer that decides which Api
 * serves the program's calls. SetApi writes that pointer and CurrentApi reads it on each call, so
 * a swap takes effect from the next call on.
 */
#include "WinSock.h"

#include "WinSockPosix.h"

#include <cerrno>
#include <utility>

namespace WinSock {

// The first matching row wins, so EPERM gives 10013. Anything unlisted, 0 included, becomes
// WSAEINVAL, so callers must rule out success first.
int ErrnoToWinSock(int Errno) {
  // A table rather than a switch: several errno names share a value on Linux.
  static constexpr std::pair<int, int> Table[] = {
      {EINTR, WSAEINTR},
      {EBADF, WSAENOTSOCK},  // a closed or never-opened handle is "not a socket" to WinSock
      {EACCES, WSAEACCES},
      {EPERM, WSAEACCES},
      {EFAULT, WSAEFAULT},
      {EINVAL, WSAEINVAL},
      {EMFILE, WSAEMFILE},
      {ENFILE, WSAEMFILE},
      {EWOULDBLOCK, WSAEWOULDBLOCK},
      {EAGAIN, WSAEWOULDBLOCK},
      {EINPROGRESS, WSAEINPROGRESS},
      {EALREADY, WSAEALREADY},
      {ENOTSOCK, WSAENOTSOCK},
      {EDESTADDRREQ, WSAEDESTADDRREQ},
      {EMSGSIZE, WSAEMSGSIZE},
      {EPROTOTYPE, WSAEPROTOTYPE},
      {ENOPROTOOPT, WSAENOPROTOOPT},
      {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
      {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
      {EOPNOTSUPP, WSAEOPNOTSUPP},
      {EPFNOSUPPORT, WSAEPFNOSUPPORT},
      {EAFNOSUPPORT, WSAEAFNOSUPPORT},
      {EADDRINUSE, WSAEADDRINUSE},
      {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
      {ENETDOWN, WSAENETDOWN},
      {ENETUNREACH, WSAENETUNREACH},
      {ENETRESET, WSAENETRESET},
      {ECONNABORTED, WSAECONNABORTED},
      {ECONNRESET, WSAECONNRESET},
      {ENOBUFS, WSAENOBUFS},
      {ENOMEM, WSAENOBUFS},
      {EISCONN, WSAEISCONN},
      {ENOTCONN, WSAENOTCONN},
      {ESHUTDOWN, WSAESHUTDOWN},
      {EPIPE, WSAECONNABORTED},  // the connection is gone; PosixApi says 10058 after our own shutdown
      {ETOOMANYREFS, WSAETOOMANYREFS},
      {ETIMEDOUT, WSAETIMEDOUT},
      {ECONNREFUSED, WSAECONNREFUSED},
      {ELOOP, WSAELOOP},
      {ENAMETOOLONG, WSAENAMETOOLONG},
      {EHOSTDOWN, WSAEHOSTDOWN},
      {EHOSTUNREACH, WSAEHOSTUNREACH},
      {ENOTEMPTY, WSAENOTEMPTY},
      {EUSERS, WSAEUSERS},
      {EDQUOT, WSAEDQUOT},
      {ESTALE, WSAESTALE},
      {EREMOTE, WSAEREMOTE},
  };
  for (const auto& [from, to] : Table)
    if (from == Errno) return to;
  return WSAEINVAL;
}

namespace {

// Returns a reference so that SetApi can assign through it; null means the POSIX implementation.
Api*& Replacement() {
  static Api* api = nullptr;
  return api;
}

}  // namespace

Api& CurrentApi() {
  if (Api* r = Replacement()) return *r;
  // Built on first use and kept until exit, when its destructor closes the sockets still open.
  static PosixApi posix;
  return posix;
}

Api* SetApi(Api* NewApi) {
  // Taken before the assignment and never null: with no replacement set, this is the PosixApi,
  // created here if need be. Passing it back later restores it.
  Api* old = &CurrentApi();
  Replacement() = NewApi;
  return old;
}

}  // namespace WinSock
