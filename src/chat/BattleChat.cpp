#include "BattleChat.h"

#include <utility>

namespace {

// Errors after which the open connection cannot carry anything any more.
bool ConnectionLost(int Error) {
  switch (Error) {
    case 10050:  // network is down
    case 10051:  // network is unreachable
    case 10052:  // network dropped connection on reset
    case 10053:  // connection aborted
    case 10054:  // connection reset by peer
    case 10057:  // not connected
    case 10058:  // send after shutdown
    case 10060:  // timed out
    case 10064:  // host is down
    case 10065:  // no route to host
      return true;
    default:
      return false;
  }
}

}  // namespace

// Marks a call into the socket component. Errors the socket reports from inside it are raised
// at once, but whatever they end is finished only when the outermost call has returned, so the
// socket component never has its socket closed under one of its own operations.
class TBattleChat::SocketCallScope {
 public:
  SocketCallScope(TBattleChat& Chat, SocketCall Call) : FChat(Chat), FOuter(Chat.FCall) {
    FChat.FCall = Call;
    ++FChat.FCallDepth;
  }
  ~SocketCallScope() {
    FChat.FCall = FOuter;
    --FChat.FCallDepth;
  }
  SocketCallScope(const SocketCallScope&) = delete;
  SocketCallScope& operator=(const SocketCallScope&) = delete;

 private:
  TBattleChat& FChat;
  SocketCall FOuter;
};

TBattleChat::TBattleChat(QObject* AOwner) : TWinControl(AOwner) {
  SetVisible(false);
  FPort = 6112;
  FServer = "useast.battle.net";
  FUserName = "Guest";

  FSocket = new TSockets(this);
  FSocket->SetParent(this);
  FSocket->SetName(QStringLiteral("Socket"));
  FSocket->SetVisible(false);
  FSocket->OnDataAvailable = [this](TObject* Sender, int Socket) { HandleData(Sender, Socket); };
  FSocket->OnSessionConnected = [this](TObject* Sender, int Socket) { HandleSessionConnected(Sender, Socket); };
  FSocket->OnSessionClosed = [this](TObject* Sender, int Socket) { HandleSessionClosed(Sender, Socket); };
  FSocket->OnErrorOccurred = [this](TObject* Sender, int Socket, int Error, std::string Msg) {
    HandleSocketError(Sender, Socket, Error, std::move(Msg));
  };
  Invalidate();
}

TBattleChat::~TBattleChat() {
  // The socket component closes a socket still open as it goes.
  delete FSocket;
  FSocket = nullptr;
}

int TBattleChat::Connect() {
  if (FConnected) return 5;
  int code = 0;
  if (FUserName.empty()) code = 1;
  if (FServer.empty()) code = 2;
  if (FPort == 0) code = 3;
  if (code != 0) return code;

  FSocket->SetPort(std::to_string(FPort));
  FSocket->SetIPAddr(FServer);
  ++FGeneration;
  FConnecting = false;
  FPendingEnding = Ending::None;
  try {
    SocketCallScope call(*this, SocketCall::Connect);
    FSocket->SConnect();
  } catch (...) {
    // No socket is open when the attempt cannot even start.
    return 6;
  }
  // A refusal shown by the socket component itself leaves no socket; an error it reported
  // ends the attempt here.
  FConnecting = FSocket->SocketHandle() != -1;
  FinishEnding();
  return 0;
}

void TBattleChat::Disconnect() {
  if (!FConnected) return;
  ++FGeneration;
  FSocket->Disconnect();
  FConnected = false;
}

void TBattleChat::SendLine(const std::string& Text) {
  std::string bytes;
  bytes.reserve(Text.size() + 2);
  for (const char c : Text)
    if (c != '\r' && c != '\n') bytes += c;
  bytes += "\r\n";
  SendRaw(bytes);
}

void TBattleChat::SendLogin() {
  std::string bytes;
  bytes.reserve(FUserName.size() + FPassword.size() + 6);
  bytes.append("\x03\x04").append(FUserName).append("\n\r").append(FPassword).append("\n\r");
  SendRaw(bytes);
}

void TBattleChat::SendRaw(const std::string& Bytes) {
  {
    SocketCallScope call(*this, SocketCall::Send);
    FSocket->SetText(Bytes);
  }
  FinishEnding();
}

void TBattleChat::HandleData(TObject*, int) {
  std::string bytes;
  {
    SocketCallScope call(*this, SocketCall::Receive);
    bytes = FSocket->GetText();
  }
  FinishEnding();
  HandleReceived(bytes);
}

void TBattleChat::HandleReceived(std::string_view Bytes) {
  if (FReceiving) {
    // A handler is running a loop of its own (a message box): these bytes come after the rest
    // of the block being dispatched, so they wait for it.
    FHeld.append(Bytes);
    return;
  }
  struct Receiving {
    bool& Flag;
    explicit Receiving(bool& f) : Flag(f) { Flag = true; }
    ~Receiving() { Flag = false; }
  } receiving(FReceiving);

  const auto parse = [this](std::string_view Line) { ParseLine(Line); };
  LineBuffer.Feed(Bytes, parse);
  while (!FHeld.empty()) {
    std::string more;
    more.swap(FHeld);
    LineBuffer.Feed(more, parse);
  }
}

void TBattleChat::ParseLine(std::string_view Line) {
  // The fields are copied out before anything is raised, so a handler that leads to another
  // line being parsed cannot change what this one dispatches.
  ChatLineCut& cut = FCut;
  if (!CutLineView(Line, cut)) return;
  std::string text = cut.EventText();
  if (cut.Code == ChatCode::Channel) FCurrentChannel = text;
  if (cut.Code == ChatCode::UniqueName) FUniqueName = text;
  DispatchEvent(std::string(cut.EventID), std::string(cut.Event), std::string(cut.Speaker), std::string(cut.Flags),
                std::move(text));
}

void TBattleChat::DispatchEvent(std::string EventID, std::string Event, std::string Speaker, std::string Flags,
                                std::string EventText) {
  const auto three = [&](const TShowUser& Handler) {
    if (Handler) Handler(this, std::move(Speaker), std::move(Flags), std::move(EventText));
  };
  const auto five = [&](const TError& Handler) {
    if (Handler) Handler(this, std::move(EventID), std::move(Event), std::move(Speaker), std::move(Flags), std::move(EventText));
  };
  switch (CodeOf(EventID)) {
    case ChatCode::ShowUser: return three(OnShowUser);
    case ChatCode::Join: return three(OnJoin);
    case ChatCode::Leave: return three(OnLeave);
    case ChatCode::Whisper: return three(OnWhisper);
    case ChatCode::Talk: return three(OnTalk);
    case ChatCode::Broadcast: return three(OnBroadcast);
    case ChatCode::Channel: return three(OnChannel);
    case ChatCode::UserFlags: return three(OnUserFlags);
    case ChatCode::WhisperSent: return three(OnWhisperSent);
    case ChatCode::Info: return three(OnInfo);
    case ChatCode::Error: return five(OnError);
    case ChatCode::Emote: return three(OnEmote);
    case ChatCode::UniqueName:
      if (OnUniqueName) OnUniqueName(this, std::move(Event), std::move(Speaker), std::move(Flags), std::move(EventText));
      return;
    case ChatCode::KeepAlive:
      SendLine("/anti-idle");
      return;
    case ChatCode::None:
      break;
  }
  // The cutter never gives these codes, but a descendant may dispatch them.
  if (EventID == "1013" || EventID == "1014" || EventID == "1015") return five(OnError);
  five(OnServerMsg);
}

void TBattleChat::HandleSessionConnected(TObject*, int) {
  const unsigned generation = FGeneration;
  FConnecting = false;
  LineBuffer.Reset();  // nothing of an earlier connection is glued to this one's first line
  if (OnConnect) OnConnect(this);
  if (generation != FGeneration) return;  // the handler started over or disconnected
  FConnected = true;
  SendLogin();
}

void TBattleChat::HandleSessionClosed(TObject*, int) {
  ++FGeneration;
  FConnecting = false;
  // The gateway has closed; the socket is released at once rather than kept until the next
  // connect, so no descriptor outlives the connection.
  if (FSocket->SocketHandle() != -1) FSocket->Disconnect();
  FConnected = false;
  if (OnDisconnect) OnDisconnect(this);
}

TBattleChat::Ending TBattleChat::Classify(int Error) const {
  if (FCall == SocketCall::Connect) return Ending::FailedAttempt;
  if (FConnected) return ConnectionLost(Error) ? Ending::LostConnection : Ending::None;
  // While an attempt runs, only its own outcome can fail it; a line sent meanwhile cannot.
  if (FConnecting && FCall != SocketCall::Send) return Ending::FailedAttempt;
  return Ending::None;
}

void TBattleChat::HandleSocketError(TObject*, int Socket, int Error, std::string Msg) {
  const unsigned generation = FGeneration;
  const Ending ending = Classify(Error);
  if (OnSockError) OnSockError(this, Socket, Error, std::move(Msg));
  // A handler that disconnected or connected again has settled the matter itself.
  if (ending == Ending::None || generation != FGeneration) return;
  if (FPendingEnding == Ending::None) {
    FPendingEnding = ending;
    FPendingGeneration = generation;
  }
  FinishEnding();
}

void TBattleChat::FinishEnding() {
  if (FCallDepth != 0 || FPendingEnding == Ending::None) return;
  const Ending ending = std::exchange(FPendingEnding, Ending::None);
  if (FPendingGeneration != FGeneration) return;
  ++FGeneration;
  const bool wasConnected = FConnected;
  FConnecting = false;
  FConnected = false;
  if (FSocket->SocketHandle() != -1) FSocket->Disconnect();
  if (ending == Ending::LostConnection && wasConnected && OnDisconnect) OnDisconnect(this);
}
