#pragma once
// The chat API's transport: one WebSocket to the gateway's API, JSON requests out, events and
// answers in. It opens, authenticates with the API key, enters chat, sends requests under
// request ids and matches their answers, and reports everything to its owner through its
// events. It decides nothing: time limits, resending, giving up and reconnecting are the
// owner's.

#include "ApiRequest.h"
#include "ApiSession.h"
#include "Component.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>

class QWebSocket;

enum class TApiLinkState : std::uint8_t {
  Closed,          // nothing runs
  Opening,         // the TCP connect, TLS and the WebSocket handshake
  Authenticating,  // the AuthenticateRequest is out, its answer not yet in
  Connecting,      // the key was accepted; the ConnectRequest is out, its answer not yet in
  InChat,          // the gateway put the bot into chat: requests may go
};

// How the link last ended.
enum class TApiLinkEnd : std::uint8_t {
  None,         // it has not ended
  Asked,        // Close
  Failed,       // it could not open: lookup, connect, handshake
  Certificate,  // the gateway's certificate was not accepted
  Closed,       // the gateway closed the connection
  TooLarge,     // a message over MaxMessageBytes came
  Flood,        // frames came faster than the owner took them, past MaxHeldBytes
};

// "the gateway closed the connection", ... for the log.
const char* ApiLinkEndText(TApiLinkEnd End);

// A request that went out (its id) or why none did.
struct TApiSent {
  std::int64_t RequestId = 0;
  std::string Refusal;
  bool Sent() const { return RequestId != 0; }
};

using TApiStatusEvent = std::function<void(TObject* Sender, TApiStatus Status)>;
using TApiChatEventEvent = std::function<void(TObject* Sender, const TApiChatEvent& Event)>;
using TApiAnswerEvent = std::function<void(TObject* Sender, const TApiAnswer& Answer)>;
using TApiProblemEvent = std::function<void(TObject* Sender, TApiProblem Problem)>;
using TApiPongEvent = std::function<void(TObject* Sender, std::int64_t RoundTripMs)>;
using TApiClosedEvent = std::function<void(TObject* Sender, TApiLinkEnd End, std::string Msg)>;
using TApiClock = std::function<std::int64_t()>;

class TApiLink : public TComponent {
  Q_OBJECT
 public:
  // A larger message or frame closes the link.
  static constexpr qint64 MaxMessageBytes = 1024 * 1024;
  // Frames that arrive while an event handler runs a loop of its own wait, up to this many
  // bytes; past it the link ends (Flood).
  static constexpr std::size_t MaxHeldBytes = 1024 * 1024;

  explicit TApiLink(QObject* AOwner = nullptr);
  ~TApiLink() override;

  // Certificate authorities trusted beside the system's (a test's own).
  void AddCaCertificates(const QList<QSslCertificate>& Certificates);
  // The clock (milliseconds) that dates arrivals; tests give their own.
  void SetClock(TApiClock Clock) { FClock = std::move(Clock); }

  // Starts opening Url and, once open, authenticates with ApiKey. False, with the reason in
  // Why and nothing started, when the URL may not be used (CheckApiUrl) or the link is not
  // closed. The key goes into the AuthenticateRequest and nowhere else: never into a log, an
  // event or an error text, and it is forgotten once sent.
  bool Open(const QString& Url, std::string ApiKey, std::string* Why = nullptr);
  // Ends whatever runs, at once: in chat a DisconnectRequest goes first. Raises nothing.
  void Close();

  TApiLinkState State() const { return FState; }
  TApiLinkEnd End() const { return FEnd; }
  const TApiSession& Session() const { return FSession; }

  // The request for one chat line (ApiRequestForLine), sent. Only in chat.
  TApiSent SendLine(const std::string& Line);
  // One request; Line is what the answer gives back. Only in chat.
  TApiSent Send(const TApiRequest& Request, std::string Line = {});
  // A WebSocket ping of our own (the gateway's are answered by the WebSocket by itself);
  // OnPong when its answer comes. False when the link is not open.
  bool Ping();

  // Events. Each may end the link (Close) or the link's life; the link then stops.
  TNotifyEvent OnOpened;             // open; the AuthenticateRequest has gone out
  TNotifyEvent OnAuthenticated;      // the key was accepted; the ConnectRequest has gone out
  TApiStatusEvent OnAuthRefused;     // the AuthenticateResponse's status was not 0
  TNotifyEvent OnInChat;             // the ConnectResponse's status was 0
  TApiStatusEvent OnConnectRefused;  // it was not
  TApiChatEventEvent OnChatEvent;    // one of the chat client's events
  TApiAnswerEvent OnAnswer;          // the answer to a request of Send or SendLine
  TApiProblemEvent OnProblem;        // a message that changed nothing (TApiProblem)
  TApiPongEvent OnPong;              // the answer to Ping
  TNotifyEvent OnHeard;              // something arrived: a message or a pong
  TNotifyEvent OnDisconnected;       // the gateway said the bot is out of chat
  TApiClosedEvent OnClosed;          // the link ended by itself (not by Close); End() tells how

 protected:
  // One message as it came from the WebSocket.
  void HandleFrame(const QByteArray& Json);
  // For the fuzzer and tests of the receive path: the link counts as in chat, without a socket;
  // messages come only through HandleFrame and requests go nowhere.
  void BeginWithoutSocket();

 private:
  // Held by every handler of the socket's signals: the socket must outlive its own signal.
  class SignalScope;

  void Opened();
  void SocketClosed();
  void SocketError();
  void Finish(TApiLinkEnd End, std::string Msg);
  void Dispatch(const QByteArray& Json, std::int64_t ArrivedAt);
  void Release();
  QByteArray Encode(const TApiRequest& Request, std::string Line, std::int64_t* Id);
  bool SendText(const QByteArray& Text);
  std::int64_t Now() const;
  // Raises an event; false when its handler ended the link or the link's life.
  template <class Event, class... Args>
  bool Raise(const Event& E, Args&&... A);

  QWebSocket* FSocket = nullptr;
  QList<QSslCertificate> FExtraCas;
  TApiClock FClock;
  TApiLinkState FState = TApiLinkState::Closed;
  TApiLinkEnd FEnd = TApiLinkEnd::None;
  TApiSession FSession;
  std::string FApiKey;
  std::string FSslErrors;  // why the certificate was refused, while the handshake fails
  // Frames held while a handler runs, with when each arrived (the codec dates by arrival).
  std::deque<std::pair<QByteArray, std::int64_t>> FHeld;
  std::size_t FHeldBytes = 0;
  bool FDispatching = false;
  int FInSignal = 0;  // handlers of the socket's signals running
  unsigned FGeneration = 0;
  std::shared_ptr<char> FLife = std::make_shared<char>();
};
