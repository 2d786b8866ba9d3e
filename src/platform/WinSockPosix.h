#pragma once
// The WinSock calls over POSIX sockets and Qt's event loop.
//
// Notifications: each socket given to WSAAsyncSelect gets a read and a write QSocketNotifier.
// FD_CONNECT is posted once, with the connect's outcome; FD_WRITE after connecting and when a
// send that could not take everything finds room again; FD_READ when data waits, not again
// until recv is called; FD_CLOSE once all data before the close was read (10054 on a reset).
//
// Reading ahead: a connected socket is read up to 64 KiB at a time into a buffer of its own, and
// recv serves the program from it first. So the layer knows whether data remains without asking
// the socket, and a stream costs one system call per 64 KiB instead of two or three per recv. When
// the read notifier fires, FD_READ is handed over and, each time the program's recv took some of
// the buffer, handed over again at once while bytes remain, up to a bound per turn of the event
// loop so that timers and input keep running under a flood. An end of the stream seen by the read
// ahead is kept and posted as FD_CLOSE after the bytes before it were read.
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
    bool ReadOffered = false;  // FD_READ handed over and no recv since
    bool Pumping = false;      // OfferReads is running for this socket
    bool PumpQueued = false;   // an OfferReads is posted
    std::unique_ptr<QSocketNotifier> Readable;
    std::unique_ptr<QSocketNotifier> Writable;
  };

  // Bytes read from the socket that the program has not taken yet, and how the stream ended.
  struct ReadAhead {
    std::unique_ptr<char[]> Data;  // allocated on first use
    std::size_t At = 0;
    std::size_t End = 0;
    bool Ended = false;  // the peer closed, or the connection failed
    int EndError = 0;    // the WinSock code of that failure; 0 for an orderly close
    std::size_t Size() const { return End - At; }
  };

  struct Info {
    bool Blocking = true;
    bool SendShut = false;
    bool EverConnected = false;
    Phase State = Phase::Idle;
    ReadAhead Ahead;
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
  // Reads into the empty read-ahead buffer once, without waiting; false when nothing waits.
  bool FillAhead(SOCKET S, Info& I);
  // What recv gives: buffered bytes first, then the socket's for the rest. The count, or -1
  // with the WinSock code in Error.
  int Take(SOCKET S, Info& I, char* Buf, int Len, int Flags, int& Error);
  // Hands FD_READ over while bytes wait and the program reads them (bounded), then FD_CLOSE
  // when the stream has ended and everything before it was read.
  void OfferReads(SOCKET S);
  void QueueOfferReads(SOCKET S, Watch& W);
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
