#pragma once
// The WinSock calls over POSIX sockets and Qt's event loop.
//
// Notifications: each socket given to WSAAsyncSelect gets a read and a write QSocketNotifier.
// FD_CONNECT is posted once, with the connect's outcome; FD_WRITE after connecting and when a
// send that could not take everything finds room again; FD_READ when data waits, not again
// until recv is called; FD_CLOSE once all data before the close was offered (10054 on a reset).
// A notification found by a socket's own notifier is handed to the window at once (that is
// already a turn of the event loop); others are queued and checked on arrival, so one queued for
// a socket that was closed (or switched off with mask 0) since is dropped. Nothing overtakes a
// queued notification of the same socket.
//
// Blocking calls: every socket is non-blocking underneath; a call on a socket in blocking mode
// waits in a nested event loop (timers and posted messages keep running) until the socket is
// ready or WSACancelBlockingCall ends it with WSAEINTR.

#include "WinSock.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class QEventLoop;
class QSocketNotifier;

namespace WinSock {

class PosixApi : public Api {
 public:
  PosixApi();
  ~PosixApi() override;
  PosixApi(const PosixApi&) = delete;
  PosixApi& operator=(const PosixApi&) = delete;

  int WSAStartup(u_short VersionRequested, WSADATA* Data) override;
  int WSACleanup() override;
  int WSAGetLastError() override;
  void WSASetLastError(int Error) override;
  int WSAAsyncSelect(SOCKET S, TWinControl* Window, unsigned Msg, long Mask) override;
  int closesocket(SOCKET S) override;
  int ioctlsocket(SOCKET S, long Cmd, u_long* Arg) override;
  int WSAIsBlocking() override;
  int WSACancelBlockingCall() override;

  servent* getservbyname(const char* Name, const char* Proto) override;
  hostent* gethostbyname(const char* Name) override;
  protoent* getprotobyname(const char* Name) override;
  u_long inet_addr(const char* Text) override;

  SOCKET socket(int Af, int Type, int Protocol) override;
  int connect(SOCKET S, const sockaddr* Name, int NameLen) override;
  int send(SOCKET S, const char* Buf, int Len, int Flags) override;
  int recv(SOCKET S, char* Buf, int Len, int Flags) override;
  int shutdown(SOCKET S, int How) override;
  int setsockopt(SOCKET S, int Level, int OptName, const char* OptVal, int OptLen) override;

 private:
  enum class Phase { Idle, Connecting, Connected, Ended };

  // Notifications asked for on one socket.
  struct Watch {
    QPointer<TWinControl> Window;
    unsigned Msg = 0;
    long Mask = 0;
    std::uint64_t Ticket = 0;  // identifies this request; queued notifications carry it
    int Queued = 0;            // notifications of this request still in the queue
    std::unique_ptr<QSocketNotifier> Readable;
    std::unique_ptr<QSocketNotifier> Writable;
  };

  struct Info {
    bool Blocking = true;
    bool SendShut = false;
    bool EverConnected = false;
    Phase State = Phase::Idle;
    std::unique_ptr<Watch> Async;
  };

  class Poster;
  friend class Poster;

  int Fail(int Code);
  int FailErrno(int Errno, const Info* I = nullptr);
  Info* Lookup(SOCKET S);
  bool BlockingBusy(const Info& I);
  bool WaitFor(SOCKET S, bool ForWrite);  // false when cancelled
  // Hands the notification to the window now (Now: called from the socket's own notifier) or
  // through the queue. The watch may be gone when it returns.
  void Notify(SOCKET S, Watch& W, long Event, int Error, bool Now);
  void Deliver(SOCKET S, std::uint64_t Ticket, unsigned Msg, long LParam);
  Watch* CurrentWatch(SOCKET S, std::uint64_t Ticket);
  void OnReadable(SOCKET S);
  void OnWritable(SOCKET S);
  void ArmRead(SOCKET S, Info& I);
  void ArmWrite(Info& I);
  void Connected(SOCKET S, Info& I, bool Now);
  // Ends a socket's notifications. A notifier cannot be deleted while it is signalling, so
  // inside a notifier's call the notifiers are kept, switched off, until it is over.
  void DropWatch(Info& I);
  void ClearRetired();

  std::map<SOCKET, Info> FSockets;
  std::unique_ptr<Poster> FPoster;
  std::uint64_t FNextTicket = 0;
  int FNotifierDepth = 0;  // notifier calls on the stack
  std::vector<std::unique_ptr<QSocketNotifier>> FRetired;
  int FLastError = 0;
  int FStartups = 0;
  QEventLoop* FBlockingLoop = nullptr;
  QSocketNotifier* FBlockingNotifier = nullptr;
  SOCKET FBlockingSocket = INVALID_SOCKET;
  bool FCancelled = false;
};

}  // namespace WinSock
