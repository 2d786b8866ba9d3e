#include "WinSockPosix.h"

#include "Component.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace WinSock {

namespace {

const QEvent::Type NotifyEventType = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type OfferEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

// One read of the socket into its read-ahead buffer takes at most this much.
constexpr std::size_t ReadAheadSize = 64 * 1024;
// FD_READs handed over in one go before the event loop gets a turn (matters when the program
// reads in small pieces; at 8 KiB a recv, one buffer is eight).
constexpr int MaxOffersInARow = 64;

struct NotifyEvent final : QEvent {
  NotifyEvent(SOCKET s, std::uint64_t t, unsigned m, long l)
      : QEvent(NotifyEventType), Socket(s), Ticket(t), Msg(m), LParam(l) {}
  SOCKET Socket;
  std::uint64_t Ticket;
  unsigned Msg;
  long LParam;
};

// Asks for OfferReads on a socket's buffered bytes (or its kept end) when no notifier will fire.
struct OfferEvent final : QEvent {
  OfferEvent(SOCKET s, std::uint64_t t) : QEvent(OfferEventType), Socket(s), Ticket(t) {}
  SOCKET Socket;
  std::uint64_t Ticket;
};

int HostErrorToWinSock(int HErrno) {
  switch (HErrno) {
    case HOST_NOT_FOUND: return WSAHOST_NOT_FOUND;
    case TRY_AGAIN: return WSATRY_AGAIN;
    case NO_RECOVERY: return WSANO_RECOVERY;
    default: return WSANO_DATA;
  }
}

// Errors of a non-blocking connect that WinSock reports through FD_CONNECT, never at once.
bool IsConnectOutcome(int Errno) {
  return Errno == ECONNREFUSED || Errno == ETIMEDOUT || Errno == ENETUNREACH || Errno == EHOSTUNREACH;
}

}  // namespace

// Receives the queued notifications and hands the current ones to their windows.
class PosixApi::Poster final : public QObject {
 public:
  explicit Poster(PosixApi& api) : FApi(api) {}
  bool event(QEvent* e) override {
    if (e->type() == NotifyEventType) {
      auto* n = static_cast<NotifyEvent*>(e);
      FApi.Deliver(n->Socket, n->Ticket, n->Msg, n->LParam);
      return true;
    }
    if (e->type() == OfferEventType) {
      auto* o = static_cast<OfferEvent*>(e);
      if (Watch* w = FApi.CurrentWatch(o->Socket, o->Ticket)) {
        w->PumpQueued = false;
        FApi.OfferReads(o->Socket);
      }
      return true;
    }
    return QObject::event(e);
  }

 private:
  PosixApi& FApi;
};

PosixApi::PosixApi() : FPoster(std::make_unique<Poster>(*this)) {}

PosixApi::~PosixApi() {
  // Notifiers go before their descriptors; sockets still open at exit are closed.
  FRetired.clear();
  for (auto& [s, info] : FSockets) {
    info.Async.reset();
    ::close(s);
  }
}

int PosixApi::Fail(int Code) {
  FLastError = Code;
  return SOCKET_ERROR;
}

int PosixApi::FailErrno(int Errno, const Info* I) {
  // Linux says EPIPE for three things WinSock tells apart.
  if (Errno == EPIPE && I) {
    if (I->SendShut) return Fail(WSAESHUTDOWN);
    if (!I->EverConnected) return Fail(WSAENOTCONN);
  }
  return Fail(ErrnoToWinSock(Errno));
}

PosixApi::Info* PosixApi::Lookup(SOCKET S) {
  if (auto it = FSockets.find(S); it != FSockets.end()) return &it->second;
  // A socket made elsewhere (a test's peer, say) is taken on as it stands.
  int type = 0;
  socklen_t len = sizeof type;
  if (S < 0 || ::getsockopt(S, SOL_SOCKET, SO_TYPE, &type, &len) != 0) {
    Fail(S < 0 ? WSAENOTSOCK : ErrnoToWinSock(errno));
    return nullptr;
  }
  const int flags = ::fcntl(S, F_GETFL);
  if (flags < 0 || ::fcntl(S, F_SETFL, flags | O_NONBLOCK) != 0) {
    Fail(ErrnoToWinSock(errno));
    return nullptr;
  }
  Info& info = FSockets[S];
  info.Blocking = (flags & O_NONBLOCK) == 0;
  return &info;
}

bool PosixApi::BlockingBusy(const Info& I) {
  if (!I.Blocking || !FBlockingLoop) return false;
  Fail(WSAEINPROGRESS);
  return true;
}

bool PosixApi::WaitFor(SOCKET S, bool ForWrite) {
  QEventLoop loop;
  QSocketNotifier notifier(S, ForWrite ? QSocketNotifier::Write : QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
  FBlockingLoop = &loop;
  FBlockingNotifier = &notifier;
  FBlockingSocket = S;
  FCancelled = false;
  loop.exec();
  FBlockingLoop = nullptr;
  FBlockingNotifier = nullptr;
  FBlockingSocket = INVALID_SOCKET;
  return !FCancelled;
}

int PosixApi::WSAStartup(u_short VersionRequested, WSADATA* Data) {
  // The high byte is the minor version; 1.0 and below are not offered.
  const int major = VersionRequested & 0xFF;
  const int minor = VersionRequested >> 8;
  if (major < 1 || (major == 1 && minor < 1)) return WSAVERNOTSUPPORTED;
  if (Data) {
    *Data = WSADATA{};
    Data->wVersion = 0x0101;
    Data->wHighVersion = 0x0101;
    std::strcpy(Data->szDescription, "Korvane POSIX sockets");
    std::strcpy(Data->szSystemStatus, "Running");
    Data->iMaxSockets = 1024;
  }
  ++FStartups;
  return 0;
}

int PosixApi::WSACleanup() {
  if (FStartups == 0) return Fail(WSANOTINITIALISED);
  --FStartups;
  return 0;
}

int PosixApi::WSAGetLastError() { return FLastError; }

void PosixApi::WSASetLastError(int Error) { FLastError = Error; }

int PosixApi::WSAIsBlocking() { return FBlockingLoop ? 1 : 0; }

int PosixApi::WSACancelBlockingCall() {
  if (!FBlockingLoop) return Fail(WSAEINVAL);
  FCancelled = true;
  FBlockingLoop->quit();
  return 0;
}

servent* PosixApi::getservbyname(const char* Name, const char* Proto) {
  servent* s = ::getservbyname(Name, Proto);
  if (!s) FLastError = WSANO_DATA;
  return s;
}

hostent* PosixApi::gethostbyname(const char* Name) {
  hostent* h = ::gethostbyname(Name);
  if (!h) FLastError = HostErrorToWinSock(h_errno);
  return h;
}

protoent* PosixApi::getprotobyname(const char* Name) {
  protoent* p = ::getprotobyname(Name);
  if (!p) FLastError = WSANO_DATA;
  return p;
}

u_long PosixApi::inet_addr(const char* Text) { return ::inet_addr(Text); }

SOCKET PosixApi::socket(int Af, int Type, int Protocol) {
  const SOCKET s = ::socket(Af, Type | SOCK_NONBLOCK | SOCK_CLOEXEC, Protocol);
  if (s < 0) return Fail(ErrnoToWinSock(errno));
  FSockets[s] = Info{};
  return s;
}

int PosixApi::closesocket(SOCKET S) {
  auto it = FSockets.find(S);
  if (it == FSockets.end()) {
    if (!Lookup(S)) return SOCKET_ERROR;
    it = FSockets.find(S);
  }
  // The notifiers go first: none may watch a descriptor that is closed (or reused).
  if (FBlockingSocket == S && FBlockingNotifier) FBlockingNotifier->setEnabled(false);
  DropWatch(it->second);
  FSockets.erase(it);
  if (::close(S) != 0) return Fail(ErrnoToWinSock(errno));
  return 0;
}

int PosixApi::ioctlsocket(SOCKET S, long Cmd, u_long* Arg) {
  Info* info = Lookup(S);
  if (!info) return SOCKET_ERROR;
  if (!Arg) return Fail(WSAEFAULT);
  if (Cmd == static_cast<long>(FIONBIO)) {
    // As in WinSock, a socket with notifications cannot be made blocking.
    if (*Arg == 0 && info->Async) return Fail(WSAEINVAL);
    info->Blocking = *Arg == 0;
    return 0;
  }
  if (Cmd == static_cast<long>(FIONREAD)) {
    int n = 0;
    if (::ioctl(S, FIONREAD, &n) != 0) return FailErrno(errno, info);
    *Arg = static_cast<u_long>(static_cast<std::size_t>(n) + info->Ahead.Size());
    return 0;
  }
  return Fail(WSAEINVAL);
}

int PosixApi::connect(SOCKET S, const sockaddr* Name, int NameLen) {
  Info* info = Lookup(S);
  if (!info) return SOCKET_ERROR;
  if (BlockingBusy(*info)) return SOCKET_ERROR;
  if (::connect(S, Name, static_cast<socklen_t>(NameLen)) == 0) {
    Connected(S, *info, false);
    return 0;
  }
  const int err = errno;
  if (err == EINPROGRESS) {
    if (!info->Blocking) {
      info->State = Phase::Connecting;
      if (info->Async) ArmWrite(*info);
      return Fail(WSAEWOULDBLOCK);
    }
    if (!WaitFor(S, true)) return Fail(WSAEINTR);
    int soError = 0;
    socklen_t len = sizeof soError;
    ::getsockopt(S, SOL_SOCKET, SO_ERROR, &soError, &len);
    if (soError != 0) return Fail(ErrnoToWinSock(soError));
    if ((info = Lookup(S)) == nullptr) return SOCKET_ERROR;
    Connected(S, *info, false);
    return 0;
  }
  if (info->Async && IsConnectOutcome(err)) {
    // WinSock gives the outcome of an asynchronous connect only through FD_CONNECT.
    info->State = Phase::Ended;
    Notify(S, *info->Async, FD_CONNECT, ErrnoToWinSock(err), false);
    return Fail(WSAEWOULDBLOCK);
  }
  return FailErrno(err, info);
}

int PosixApi::send(SOCKET S, const char* Buf, int Len, int Flags) {
  Info* info = Lookup(S);
  if (!info) return SOCKET_ERROR;
  if (Len < 0) return Fail(WSAEINVAL);
  if (BlockingBusy(*info)) return SOCKET_ERROR;
  // Until FD_CONNECT has been decided nothing goes to the kernel: a send there would take a
  // refusal that has already arrived, and SO_ERROR would then read 0, a successful connect.
  // The bytes wait as for a full buffer; FD_WRITE follows the connect.
  if (info->State == Phase::Connecting && info->Async) return Fail(WSAEWOULDBLOCK);
  int sent = 0;
  do {
    const ssize_t n = ::send(S, Buf + sent, static_cast<size_t>(Len - sent), Flags | MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<int>(n);
      if (!info->Blocking) break;
      continue;
    }
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) return FailErrno(err, info);
    if (!info->Blocking) {
      ArmWrite(*info);
      return Fail(WSAEWOULDBLOCK);
    }
    if (!WaitFor(S, true)) return Fail(WSAEINTR);
    info = Lookup(S);
    if (!info) return SOCKET_ERROR;
  } while (sent < Len);
  // A short count also means the buffer is full: FD_WRITE follows when there is room.
  if (sent < Len) ArmWrite(*info);
  return sent;
}

int PosixApi::recv(SOCKET S, char* Buf, int Len, int Flags) {
  Info* info = Lookup(S);
  if (!info) return SOCKET_ERROR;
  if (Len < 0) return Fail(WSAEINVAL);
  if (BlockingBusy(*info)) return SOCKET_ERROR;
  for (;;) {
    int error = 0;
    const int n = Take(S, *info, Buf, Len, Flags, error);
    // Reading is what lets the next FD_READ (or the FD_CLOSE) through.
    ArmRead(S, *info);
    if (n >= 0) return n;
    if (error != WSAEWOULDBLOCK) return Fail(error);
    if (!info->Blocking) return Fail(WSAEWOULDBLOCK);
    if (!WaitFor(S, false)) return Fail(WSAEINTR);
    info = Lookup(S);
    if (!info) return SOCKET_ERROR;
  }
}

int PosixApi::Take(SOCKET S, Info& I, char* Buf, int Len, int Flags, int& Error) {
  ReadAhead& a = I.Ahead;
  const auto want = static_cast<std::size_t>(Len);
  std::size_t got = std::min(a.Size(), want);
  if (got > 0) {
    std::memcpy(Buf, a.Data.get() + a.At, got);
    if ((Flags & MSG_PEEK) == 0) a.At += got;
    if (a.At == a.End) a.At = a.End = 0;
  }
  // What the buffer cannot give comes from the socket, as far as it has it now.
  while (got < want && !a.Ended) {
    const ssize_t n = ::recv(S, Buf + got, want - got, Flags | MSG_DONTWAIT);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      break;
    }
    if (n == 0) {
      a.Ended = true;
      break;
    }
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) break;
    // A failure of an open connection ends it: kept, so the close (and any later read) says so.
    if (I.State == Phase::Connected) {
      a.Ended = true;
      a.EndError = ErrnoToWinSock(err);
    }
    if (got > 0) break;
    Error = ErrnoToWinSock(err);
    return SOCKET_ERROR;
  }
  if (got > 0 || want == 0) return static_cast<int>(got);
  if (a.Ended && a.EndError != 0) {
    Error = a.EndError;
    return SOCKET_ERROR;
  }
  if (a.Ended) return 0;
  Error = WSAEWOULDBLOCK;
  return SOCKET_ERROR;
}

int PosixApi::shutdown(SOCKET S, int How) {
  Info* info = Lookup(S);
  if (!info) return SOCKET_ERROR;
  if (::shutdown(S, How) != 0) return FailErrno(errno, info);
  if (How == SD_SEND || How == SD_BOTH) info->SendShut = true;
  return 0;
}

int PosixApi::setsockopt(SOCKET S, int Level, int OptName, const char* OptVal, int OptLen) {
  Info* info = Lookup(S);
  if (!info) return SOCKET_ERROR;
  if (!OptVal || OptLen < 0) return Fail(WSAEFAULT);
  int rc = 0;
  if (Level == SOL_SOCKET && OptName == SO_LINGER && OptLen == static_cast<int>(sizeof(WinSock::linger))) {
    // WinSock's record has two 16-bit fields; the platform's has two ints.
    WinSock::linger w;
    std::memcpy(&w, OptVal, sizeof w);
    const ::linger l{w.l_onoff, w.l_linger};
    rc = ::setsockopt(S, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  } else {
    rc = ::setsockopt(S, Level, OptName, OptVal, static_cast<socklen_t>(OptLen));
  }
  return rc == 0 ? 0 : FailErrno(errno, info);
}

int PosixApi::WSAAsyncSelect(SOCKET S, TWinControl* Window, unsigned Msg, long Mask) {
  Info* info = Lookup(S);
  if (!info) return SOCKET_ERROR;
  // A new request replaces the old one, and what the old one queued is void.
  DropWatch(*info);
  info->Blocking = false;
  if (Mask == 0) return 0;
  if (!Window) return Fail(WSAEINVAL);

  auto w = std::make_unique<Watch>();
  w->Window = Window;
  w->Msg = Msg;
  w->Mask = Mask;
  w->Ticket = ++FNextTicket;
  w->Readable = std::make_unique<QSocketNotifier>(S, QSocketNotifier::Read);
  w->Writable = std::make_unique<QSocketNotifier>(S, QSocketNotifier::Write);
  w->Readable->setEnabled(false);
  w->Writable->setEnabled(false);
  QObject::connect(w->Readable.get(), &QSocketNotifier::activated, FPoster.get(), [this, S] { OnReadable(S); });
  QObject::connect(w->Writable.get(), &QSocketNotifier::activated, FPoster.get(), [this, S] { OnWritable(S); });
  info->Async = std::move(w);

  if (info->State == Phase::Idle) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(S, reinterpret_cast<sockaddr*>(&peer), &len) == 0) {
      info->State = Phase::Connected;
      info->EverConnected = true;
    }
  }
  switch (info->State) {
    case Phase::Connecting:
      ArmWrite(*info);
      break;
    case Phase::Connected:
      ArmRead(S, *info);
      Notify(S, *info->Async, FD_WRITE, 0, false);
      break;
    default:
      break;
  }
  return 0;
}

void PosixApi::Connected(SOCKET S, Info& I, bool Now) {
  I.State = Phase::Connected;
  I.EverConnected = true;
  if (!I.Async) return;
  ArmRead(S, I);
  const std::uint64_t ticket = I.Async->Ticket;
  Notify(S, *I.Async, FD_CONNECT, 0, Now);
  // The window may have closed the socket or switched it off meanwhile.
  if (Watch* w = CurrentWatch(S, ticket)) Notify(S, *w, FD_WRITE, 0, Now);
}

void PosixApi::ArmRead(SOCKET S, Info& I) {
  if (!I.Async || I.State != Phase::Connected) return;
  Watch& w = *I.Async;
  w.ReadOffered = false;
  if (w.Pumping) return;  // the running OfferReads goes on with what remains
  // Bytes (or an end) already buffered wake no notifier.
  if (I.Ahead.Size() > 0 || I.Ahead.Ended)
    QueueOfferReads(S, w);
  else
    w.Readable->setEnabled(true);
}

void PosixApi::QueueOfferReads(SOCKET S, Watch& W) {
  if (W.PumpQueued) return;
  W.PumpQueued = true;
  QCoreApplication::postEvent(FPoster.get(), new OfferEvent(S, W.Ticket));
}

void PosixApi::ArmWrite(Info& I) {
  if (I.Async && (I.State == Phase::Connecting || I.State == Phase::Connected))
    I.Async->Writable->setEnabled(true);
}

void PosixApi::Notify(SOCKET S, Watch& W, long Event, int Error, bool Now) {
  if ((W.Mask & Event) == 0) return;
  const long lParam = WSAMAKESELECTREPLY(Event, Error);
  if (Now && W.Queued == 0) {
    if (TWinControl* window = W.Window) window->Perform(W.Msg, static_cast<WPARAM>(S), lParam);
    return;
  }
  ++W.Queued;
  QCoreApplication::postEvent(FPoster.get(), new NotifyEvent(S, W.Ticket, W.Msg, lParam));
}

PosixApi::Watch* PosixApi::CurrentWatch(SOCKET S, std::uint64_t Ticket) {
  auto it = FSockets.find(S);
  if (it == FSockets.end() || !it->second.Async || it->second.Async->Ticket != Ticket) return nullptr;
  return it->second.Async.get();
}

void PosixApi::Deliver(SOCKET S, std::uint64_t Ticket, unsigned Msg, long LParam) {
  Watch* w = CurrentWatch(S, Ticket);
  if (!w) return;
  --w->Queued;
  // The program may have read everything since this was queued; a read of nothing would fail.
  if (WSAGETSELECTEVENT(LParam) == FD_READ) {
    if (FSockets.at(S).Ahead.Size() == 0) return;
    w->ReadOffered = true;
  }
  if (TWinControl* window = w->Window) window->Perform(Msg, static_cast<WPARAM>(S), LParam);
}

void PosixApi::DropWatch(Info& I) {
  if (!I.Async) return;
  for (auto* n : {&I.Async->Readable, &I.Async->Writable}) {
    (*n)->setEnabled(false);
    if (FNotifierDepth > 0) FRetired.push_back(std::move(*n));
  }
  I.Async.reset();
  if (FNotifierDepth == 0) FRetired.clear();
}

void PosixApi::ClearRetired() {
  if (FNotifierDepth == 0) FRetired.clear();
}

namespace {

// Counts a notifier call for as long as it runs.
struct Depth {
  explicit Depth(int& d) : D(d) { ++D; }
  ~Depth() { --D; }
  int& D;
};

}  // namespace

void PosixApi::OnReadable(SOCKET S) {
  ClearRetired();  // no notifier call is on the stack here: what was kept can go
  const Depth depth(FNotifierDepth);
  OfferReads(S);
}

bool PosixApi::FillAhead(SOCKET S, Info& I) {
  ReadAhead& a = I.Ahead;
  if (!a.Data) a.Data = std::make_unique_for_overwrite<char[]>(ReadAheadSize);
  for (;;) {
    const ssize_t n = ::recv(S, a.Data.get(), ReadAheadSize, MSG_DONTWAIT);
    if (n > 0) {
      a.At = 0;
      a.End = static_cast<std::size_t>(n);
      return true;
    }
    const int err = n == 0 ? 0 : errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) return false;
    a.Ended = true;
    a.EndError = err == 0 ? 0 : ErrnoToWinSock(err);
    return true;
  }
}

void PosixApi::OfferReads(SOCKET S) {
  auto it = FSockets.find(S);
  if (it == FSockets.end() || !it->second.Async) return;
  Info* info = &it->second;
  Watch* w = info->Async.get();
  if (info->State != Phase::Connected || w->ReadOffered) {
    // Nothing to offer until the program reads: a level-triggered notifier would only spin.
    w->Readable->setEnabled(false);
    return;
  }
  const std::uint64_t ticket = w->Ticket;
  const bool outer = w->Pumping;  // a handler's own event loop can bring us here again
  w->Pumping = true;
  bool filled = false;
  for (int offered = 0;; ++offered) {
    ReadAhead& a = info->Ahead;
    if (a.Size() == 0 && !a.Ended) {
      // One read of the socket per turn; the notifier fires again next turn while data waits.
      if (filled || !FillAhead(S, *info)) {
        w->Readable->setEnabled(true);
        break;
      }
      filled = true;
    }
    if (a.Size() == 0) {
      // Everything before the end was read: the close itself, once.
      info->State = Phase::Ended;
      w->Readable->setEnabled(false);
      w->Writable->setEnabled(false);
      Notify(S, *w, FD_CLOSE, a.EndError, true);
      break;
    }
    if (offered == MaxOffersInARow) {
      w->Readable->setEnabled(false);
      QueueOfferReads(S, *w);
      break;
    }
    w->ReadOffered = true;
    Notify(S, *w, FD_READ, 0, true);
    // The window may have closed the socket or switched it off meanwhile.
    if ((w = CurrentWatch(S, ticket)) == nullptr) return;
    info = &FSockets.at(S);
    if (w->ReadOffered) {
      w->Readable->setEnabled(false);  // its next recv lets FD_READ through again
      break;
    }
  }
  if ((w = CurrentWatch(S, ticket)) != nullptr) w->Pumping = outer;
}

void PosixApi::OnWritable(SOCKET S) {
  ClearRetired();
  const Depth depth(FNotifierDepth);
  auto it = FSockets.find(S);
  if (it == FSockets.end() || !it->second.Async) return;
  Info& info = it->second;
  info.Async->Writable->setEnabled(false);
  if (info.State == Phase::Connecting) {
    int soError = 0;
    socklen_t len = sizeof soError;
    ::getsockopt(S, SOL_SOCKET, SO_ERROR, &soError, &len);
    if (soError == 0) {
      Connected(S, info, true);
    } else {
      info.State = Phase::Ended;
      Notify(S, *info.Async, FD_CONNECT, ErrnoToWinSock(soError), true);
    }
    return;
  }
  if (info.State == Phase::Connected) Notify(S, *info.Async, FD_WRITE, 0, true);
}

}  // namespace WinSock
