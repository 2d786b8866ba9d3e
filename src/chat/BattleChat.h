#pragma once
// The chat gateway client: holds the settings, owns the socket, logs in, cuts the received
// bytes into lines and lines into events, answers the keep-alive, sends chat lines.

#include "ChatLine.h"
#include "Component.h"
#include "LineFramer.h"
#include "Sockets.h"

#include <functional>
#include <string>

using TShowUser = std::function<void(TObject* Sender, std::string Speaker, std::string Flags, std::string EventText)>;
using TJoin = TShowUser;
using TUserFlags = TShowUser;
using TLeave = TShowUser;
using TTalk = TShowUser;
using TBroadCast = TShowUser;
using TChannel = TShowUser;
using TWhisper = TShowUser;
using TWhisperSent = TShowUser;
using TEmote = TShowUser;
using TInfo = TShowUser;
using TError = std::function<void(TObject* Sender, std::string EventID, std::string Event, std::string Speaker,
                                  std::string Flags, std::string EventText)>;
using TServerMsg = TError;
using TUniqueName =
    std::function<void(TObject* Sender, std::string Event, std::string Speaker, std::string Flags, std::string EventText)>;

class TBattleChat : public TWinControl {
  Q_OBJECT
 public:
  explicit TBattleChat(QObject* AOwner);
  ~TBattleChat() override;

  // Properties
  bool Connected() const { return FConnected; }
  std::string Password() const { return FPassword; }
  void SetPassword(const std::string& Value) { FPassword = Value; }
  int Port() const { return FPort; }
  void SetPort(int Value) { FPort = Value; }
  std::string Server() const { return FServer; }
  void SetServer(const std::string& Value) { FServer = Value; }
  std::string UserName() const { return FUserName; }
  void SetUserName(const std::string& Value) { FUserName = Value; }
  std::string UniqueName() const { return FUniqueName; }
  std::string CurrentChannel() const { return FCurrentChannel; }

  // Events, in declaration order.
  TNotifyEvent OnConnect;
  TNotifyEvent OnDisconnect;
  TShowUser OnShowUser;
  TJoin OnJoin;
  TUserFlags OnUserFlags;
  TLeave OnLeave;
  TTalk OnTalk;
  TBroadCast OnBroadcast;
  TChannel OnChannel;
  TWhisper OnWhisper;
  TWhisperSent OnWhisperSent;
  TInfo OnInfo;
  TError OnError;
  TEmote OnEmote;
  TUniqueName OnUniqueName;
  TServerMsg OnServerMsg;
  TErrorOccurred OnSockError;

  // 0 started; 1 no UserName; 2 no Server; 3 Port 0; 5 already connected; 6 the socket raised.
  int Connect();
  void Disconnect();
  // Sends one chat line: the text (CR and LF dropped) followed by CR LF, in one write.
  void SendLine(const std::string& Text);

  // The socket component it owns (named "Socket").
  TSockets* Socket() const { return FSocket; }

 protected:
  virtual void DispatchEvent(std::string EventID, std::string Event, std::string Speaker, std::string Flags,
                             std::string EventText);
  void SendLogin();
  void SendRaw(const std::string& Bytes);
  void ParseLine(std::string_view Line);
  void HandleData(TObject* Sender, int Socket);
  void HandleSessionConnected(TObject* Sender, int Socket);
  void HandleSessionClosed(TObject* Sender, int Socket);
  void HandleSocketError(TObject* Sender, int Socket, int Error, std::string Msg);
  // Frames and dispatches bytes as they came from one read; HandleData hands it what GetText
  // returned.
  void HandleReceived(std::string_view Bytes);

 private:
  // How a socket error ends what is going on, if it does.
  enum class Ending { None, FailedAttempt, LostConnection };
  // Which of our own calls into the socket component is running.
  enum class SocketCall { None, Connect, Send, Receive };
  class SocketCallScope;

  Ending Classify(int Error) const;
  void FinishEnding();

  TSockets* FSocket = nullptr;
  LineFramer LineBuffer;   // the unfinished line
  std::string FHeld;       // bytes that arrived while a block was being dispatched
  ChatLineCut FCut;        // the cut of the line being parsed, reused for every line
  bool FReceiving = false;
  bool FConnected = false;
  bool FConnecting = false;  // an attempt is running: a socket is open, no connection yet
  std::string FUserName;
  std::string FPassword;
  std::string FServer;
  int FPort = 6112;
  std::string FCurrentChannel;
  std::string FUniqueName;

  // Every connect, disconnect and end of a connection starts a new generation, so that an
  // ending decided for one connection never closes the next one that a handler started.
  unsigned FGeneration = 0;
  SocketCall FCall = SocketCall::None;
  int FCallDepth = 0;
  Ending FPendingEnding = Ending::None;
  unsigned FPendingGeneration = 0;
};
