/*
 * Drives one WebSocket through opening, authenticating and entering chat, with FState deciding
 * which answers are acted on. Messages pass through HandleFrame, which keeps them in order, to
 * Dispatch, which decodes them against FSession and raises the events. A handler may close, reopen
 * or delete the link, so code that goes on after an event first checks Raise's result or a weak
 * copy of FLife. A new FGeneration marks each start and end of a run. Close ends a run silently,
 * while Finish ends it with OnClosed.
 */
#include "ApiLink.h"

#include "ApiUrl.h"

#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <chrono>
#include <utility>

namespace {

// A socket being closed is kept this long for its close to go out, then dropped.
constexpr int CloseGraceMs = 2000;

}  // namespace

const char* ApiLinkEndText(TApiLinkEnd End) {
  switch (End) {
    case TApiLinkEnd::None: return "it has not ended";
    case TApiLinkEnd::Asked: return "it was closed";
    case TApiLinkEnd::Failed: return "the connection could not be made";
    case TApiLinkEnd::Certificate: return "the gateway's certificate was not accepted";
    case TApiLinkEnd::Closed: return "the gateway closed the connection";
    case TApiLinkEnd::TooLarge: return "the gateway sent a message larger than 1 MiB";
    case TApiLinkEnd::Flood: return "the gateway sent more than could be taken";
  }
  return "it ended";
}

// Counts the socket handlers now on the stack, so that the destructor knows whether the socket is
// in the middle of a signal. The weak pointer is needed because a handler may delete the link: the
// count is then gone and must not be touched.
class TApiLink::SignalScope {
 public:
  explicit SignalScope(TApiLink& Link) : FLink(Link), FLife(Link.FLife) { ++Link.FInSignal; }
  ~SignalScope() {
    if (!FLife.expired()) --FLink.FInSignal;
  }
  SignalScope(const SignalScope&) = delete;
  SignalScope& operator=(const SignalScope&) = delete;

 private:
  TApiLink& FLink;
  std::weak_ptr<char> FLife;
};

TApiLink::TApiLink(QObject* AOwner) : TComponent(AOwner) {}

TApiLink::~TApiLink() {
  // Goes first, so that every weak copy held further up the stack sees the link as dead.
  FLife.reset();
  if (FSocket == nullptr) return;
  // Must come before abort, which can emit disconnected and so call back into an object being
  // destroyed.
  FSocket->disconnect(this);
  FSocket->abort();
  if (FInSignal > 0) {
    // A handler of one of its signals ends us: the socket goes on with that signal after we
    // are gone, so it is deleted once it has returned to the event loop.
    FSocket->setParent(nullptr);
    FSocket->deleteLater();
  } else {
    delete FSocket;
  }
}

void TApiLink::AddCaCertificates(const QList<QSslCertificate>& Certificates) { FExtraCas += Certificates; }

std::int64_t TApiLink::Now() const {
  if (FClock) return FClock();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// An event nobody set counts as handled. The life and generation are copied to locals before the
// call, and the life is tested first, because FGeneration cannot be read once the link is deleted.
// Comparing generations also catches a handler that closes and reopens: from 5, Close makes 6 and
// Open makes 7, so the old run stops although the link is open again.
template <class Event, class... Args>
bool TApiLink::Raise(const Event& E, Args&&... A) {
  if (!E) return true;
  const std::weak_ptr<char> life = FLife;
  const unsigned generation = FGeneration;
  E(this, std::forward<Args>(A)...);
  return !life.expired() && generation == FGeneration;
}

bool TApiLink::Open(const QString& Url, std::string ApiKey, std::string* Why) {
  const auto refuse = [&](std::string Reason) {
    if (Why != nullptr) *Why = std::move(Reason);
    return false;
  };
  if (FState != TApiLinkState::Closed) return refuse("the link is already open");
  const QUrl url(Url, QUrl::StrictMode);
  if (std::string reason = CheckApiUrl(url); !reason.empty()) return refuse(std::move(reason));

  // Both refusals come before this first change, so a refused Open leaves the session, the state
  // and the last end as they were.
  ++FGeneration;
  FSession = TApiSession{};
  FApiKey = std::move(ApiKey);
  FSslErrors.clear();
  FHeld.clear();
  FHeldBytes = 0;
  FEnd = TApiLinkEnd::None;
  FState = TApiLinkState::Opening;

  FSocket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
  FSocket->setMaxAllowedIncomingMessageSize(MaxMessageBytes);
  FSocket->setMaxAllowedIncomingFrameSize(MaxMessageBytes);
  // The socket reads no more than the largest frame at a time (with its header): a backlog is
  // handed over in pieces with the event loop turning between them, as the line link's reads
  // are, instead of all the megabytes the system holds in one go.
  FSocket->setReadBufferSize(MaxMessageBytes + 14);
  QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
  ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
  if (!FExtraCas.isEmpty()) ssl.addCaCertificates(FExtraCas);
  FSocket->setSslConfiguration(ssl);
  connect(FSocket, &QWebSocket::connected, this, &TApiLink::Opened);
  connect(FSocket, &QWebSocket::disconnected, this, &TApiLink::SocketClosed);
  connect(FSocket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, &TApiLink::SocketError);
  // The errors are only recorded, not ignored, so the handshake still fails. SocketError or
  // SocketClosed then finds FSslErrors filled and reports Certificate instead of Failed.
  connect(FSocket, &QWebSocket::sslErrors, this, [this](const QList<QSslError>& Errors) {
    const SignalScope scope(*this);
    FSslErrors.clear();
    for (const QSslError& e : Errors) {
      if (!FSslErrors.empty()) FSslErrors += "; ";
      FSslErrors += e.errorString().toStdString();
    }
  });
  connect(FSocket, &QWebSocket::textMessageReceived, this, [this](const QString& Message) {
    const SignalScope scope(*this);
    HandleFrame(Message.toUtf8());
  });
  connect(FSocket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& Message) {
    const SignalScope scope(*this);
    HandleFrame(Message);
  });
  connect(FSocket, &QWebSocket::pong, this, [this](quint64 Elapsed, const QByteArray&) {
    const SignalScope scope(*this);
    // OnHeard may end the link, in which case the pong is not reported.
    if (Raise(OnHeard)) Raise(OnPong, static_cast<std::int64_t>(Elapsed));
  });
  // True means only that opening has begun; the outcome comes later through Opened, SocketError or
  // SocketClosed.
  FSocket->open(url);
  return true;
}

// Close sets the end to Asked and the state to Closed, so both are set again after it.
void TApiLink::BeginWithoutSocket() {
  Close();
  ++FGeneration;
  FSession = TApiSession{};
  FEnd = TApiLinkEnd::None;
  FState = TApiLinkState::InChat;
}

// Detaches the socket from the link and lets it finish alone. FSocket is cleared and the signals
// are disconnected before anything is closed, so nothing the old socket does can reach the link or
// a new run started meanwhile.
void TApiLink::Release() {
  if (FSocket == nullptr) return;
  QWebSocket* socket = FSocket;
  FSocket = nullptr;
  socket->disconnect(this);
  // The close goes out on its own; the socket is dropped once it is done, or after a grace.
  connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
  // The socket is the timer's context object: if it is deleted earlier, the timer's call is
  // dropped and the captured pointer is never used.
  QTimer::singleShot(CloseGraceMs, socket, [socket] {
    socket->abort();
    socket->deleteLater();
  });
  // Only a connected socket can send a closing handshake; one still connecting is simply aborted.
  if (socket->state() == QAbstractSocket::ConnectedState)
    socket->close();
  else
    socket->abort();
}

// The new generation makes any Raise still on the stack return false. The DisconnectRequest needs
// FSocket, so it goes before Release. On a link that is already closed this still sets the end to
// Asked, replacing the earlier reason.
void TApiLink::Close() {
  ++FGeneration;
  if (FState == TApiLinkState::InChat) SendText(Encode(TApiRequest::Of(TApiCommand::DisconnectRequest), {}, nullptr));
  FState = TApiLinkState::Closed;
  FEnd = TApiLinkEnd::Asked;
  FApiKey.clear();
  FHeld.clear();
  FHeldBytes = 0;
  Release();
}

// The first reason wins: an error and a disconnect may both report the same end, and the state
// check lets only one through. OnClosed comes last, when the link is fully reset, so its handler
// may call Open at once; nothing after it touches a member.
void TApiLink::Finish(TApiLinkEnd End, std::string Msg) {
  if (FState == TApiLinkState::Closed) return;
  ++FGeneration;
  FState = TApiLinkState::Closed;
  FEnd = End;
  FApiKey.clear();
  FHeld.clear();
  FHeldBytes = 0;
  Release();
  Raise(OnClosed, End, std::move(Msg));
}

void TApiLink::Opened() {
  const SignalScope scope(*this);
  if (FState != TApiLinkState::Opening) return;
  FState = TApiLinkState::Authenticating;
  // Encode reads FApiKey, so the key can be cleared only after this line. Later requests are
  // encoded with an empty key.
  const QByteArray request = Encode(TApiRequest::Of(TApiCommand::AuthenticateRequest), {}, nullptr);
  FApiKey.clear();
  SendText(request);
  Raise(OnOpened);
}

void TApiLink::SocketClosed() {
  const SignalScope scope(*this);
  if (FSocket == nullptr) return;
  // Tested before the general cases, so that an oversized message is reported as TooLarge and not
  // as an ordinary close.
  if (FSocket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData) {
    Finish(TApiLinkEnd::TooLarge, ApiLinkEndText(TApiLinkEnd::TooLarge));
    return;
  }
  if (FState == TApiLinkState::Opening) {
    const bool certificate = !FSslErrors.empty();
    Finish(certificate ? TApiLinkEnd::Certificate : TApiLinkEnd::Failed,
           certificate ? FSslErrors : FSocket->errorString().toStdString());
    return;
  }
  Finish(TApiLinkEnd::Closed, ApiLinkEndText(TApiLinkEnd::Closed));
}

void TApiLink::SocketError() {
  const SignalScope scope(*this);
  if (FSocket == nullptr) return;
  if (FState == TApiLinkState::Opening) {
    const bool certificate = !FSslErrors.empty();
    Finish(certificate ? TApiLinkEnd::Certificate : TApiLinkEnd::Failed,
           certificate ? FSslErrors : FSocket->errorString().toStdString());
    return;
  }
  if (FSocket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData) {
    Finish(TApiLinkEnd::TooLarge, ApiLinkEndText(TApiLinkEnd::TooLarge));
    return;
  }
  Finish(TApiLinkEnd::Closed, FSocket->errorString().toStdString());
}

QByteArray TApiLink::Encode(const TApiRequest& Request, std::string Line, std::int64_t* Id) {
  return EncodeApiRequest(FSession, Request, std::move(Line), FApiKey, Id);
}

bool TApiLink::SendText(const QByteArray& Text) {
  if (FSocket == nullptr) return false;
  // The socket's count is in UTF-8 bytes, so it is compared with the encoded size and not with the
  // string's length: "é" is one character but two bytes.
  return FSocket->sendTextMessage(QString::fromUtf8(Text)) == Text.size();
}

TApiSent TApiLink::SendLine(const std::string& Line) {
  TApiLineRequest request = ApiRequestForLine(FSession, Line);
  if (!request.Request) return TApiSent{0, std::move(request.Refusal.Reason)};
  return Send(*request.Request, Line);
}

TApiSent TApiLink::Send(const TApiRequest& Request, std::string Line) {
  if (FState != TApiLinkState::InChat) return TApiSent{0, "not in chat"};
  // These three belong to Opened, Dispatch and Close, which tie them to changes of FState.
  switch (Request.Command) {
    case TApiCommand::AuthenticateRequest:
    case TApiCommand::ConnectRequest:
    case TApiCommand::DisconnectRequest:
      return TApiSent{0, "the link sends that request itself"};
    default:
      break;
  }
  if (ApiResponseOf(Request.Command) == TApiCommand::Unknown) return TApiSent{0, "not a request"};
  std::int64_t id = 0;
  const QByteArray text = Encode(Request, std::move(Line), &id);
  // Without a socket (BeginWithoutSocket) the request counts as sent and its id is returned. If a
  // real socket refuses the text, the id leaves Pending, since no answer can come for it.
  if (FSocket != nullptr && !SendText(text)) {
    FSession.Pending.erase(id);
    return TApiSent{0, "the WebSocket did not take the request"};
  }
  return TApiSent{id, {}};
}

bool TApiLink::Ping() {
  if (FSocket == nullptr || FState == TApiLinkState::Opening || FState == TApiLinkState::Closed) return false;
  FSocket->ping();
  return true;
}

void TApiLink::HandleFrame(const QByteArray& Json) {
  if (FState == TApiLinkState::Closed) return;
  // A nested frame handled at once would overtake the remaining events of the frame still being
  // dispatched.
  if (FDispatching) {
    // A handler runs a loop of its own: the frame waits its turn, within a bound.
    FHeldBytes += static_cast<std::size_t>(Json.size());
    // The new frame is already counted: with 1,000,000 bytes held, one of 48,576 still fits and
    // one of 48,577 ends the link.
    if (FHeldBytes > MaxHeldBytes) {
      Finish(TApiLinkEnd::Flood, ApiLinkEndText(TApiLinkEnd::Flood));
      return;
    }
    FHeld.emplace_back(Json, Now());
    return;
  }
  const std::weak_ptr<char> life = FLife;
  FDispatching = true;
  Dispatch(Json, Now());
  // Every new generation starts with nothing held, so what is held is the current one's.
  while (!life.expired() && !FHeld.empty()) {
    // Taken out of the queue before it is dispatched, because a handler that ends the link clears
    // FHeld.
    const auto [next, at] = std::move(FHeld.front());
    FHeld.pop_front();
    FHeldBytes -= static_cast<std::size_t>(next.size());
    Dispatch(next, at);
  }
  // Stays set until the queue is empty, so frames arriving meanwhile join its end. Close and Open
  // leave it alone: a run started inside a handler also queues its frames until this call gets
  // back to them.
  if (!life.expired()) FDispatching = false;
}

void TApiLink::Dispatch(const QByteArray& Json, std::int64_t ArrivedAt) {
  if (!Raise(OnHeard)) return;
  TApiOutcome out = DecodeApiFrame(FSession, Json, ArrivedAt);
  if (out.Problem != TApiProblem::None) {
    Raise(OnProblem, out.Problem);
    return;
  }
  if (out.Answer) {
    const TApiAnswer& answer = *out.Answer;
    switch (answer.Request) {
      case TApiCommand::AuthenticateRequest:
        // An answer that does not fit the state changes nothing, but the frame's events below are
        // still raised.
        if (FState != TApiLinkState::Authenticating) break;
        // A refusal leaves the link open in its present state and sends nothing more; ending it is
        // up to the owner.
        if (!answer.Status.Ok()) {
          if (!Raise(OnAuthRefused, answer.Status)) return;
          break;
        }
        // The state moves on and the next request goes out before the event, so a handler of
        // OnAuthenticated already sees Connecting.
        FState = TApiLinkState::Connecting;
        SendText(Encode(TApiRequest::Of(TApiCommand::ConnectRequest), {}, nullptr));
        if (!Raise(OnAuthenticated)) return;
        break;
      case TApiCommand::ConnectRequest:
        if (FState != TApiLinkState::Connecting) break;
        if (!answer.Status.Ok()) {
          if (!Raise(OnConnectRefused, answer.Status)) return;
          break;
        }
        FState = TApiLinkState::InChat;
        if (!Raise(OnInChat)) return;
        break;
      case TApiCommand::DisconnectRequest:
        break;
      default:
        if (!Raise(OnAnswer, answer)) return;
        break;
    }
  }
  // Events follow the answer of the same frame, so OnInChat precedes any chat event that came with
  // it. OnDisconnected comes last and leaves FState as it is.
  for (const TApiChatEvent& event : out.Events)
    if (!Raise(OnChatEvent, event)) return;
  if (out.Disconnected) Raise(OnDisconnected);
}
