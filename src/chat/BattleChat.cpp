#include "BattleChat.h"

#include "ApiUrl.h"
#include "BattleChatAlive.h"
#include "Dialogs.h"
#include "SplitLine.h"
#include "WinSock.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <typeinfo>
#include <utility>

// Marks a call into the socket component. Errors the socket reports from inside it are raised
// at once, but whatever they end is finished only when the outermost call has returned, so the
// socket component never has its socket closed under one of its own operations. A handler of
// such an error may end the component; then there is nothing left to restore.
class TBattleChat::SocketCallScope {
 public:
  SocketCallScope(TBattleChat& Chat, SocketCall Call) : FChat(Chat), FAlive(Chat), FOuter(Chat.FCall) {
    FChat.FCall = Call;
    ++FChat.FCallDepth;
  }
  ~SocketCallScope() {
    if (!FAlive) return;
    FChat.FCall = FOuter;
    --FChat.FCallDepth;
  }
  SocketCallScope(const SocketCallScope&) = delete;
  SocketCallScope& operator=(const SocketCallScope&) = delete;

 private:
  TBattleChat& FChat;
  Alive FAlive;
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
  FSocket->OnLookupFailed = [this](TObject* Sender, int Error) { HandleLookupFailed(Sender, Error); };
  // Each of a name's addresses gets its share of the attempt's time.
  FSocket->SetConnectLimit(ConnectLimitMs);
  FApi = new TApiLink(this);
  FApi->SetName(QStringLiteral("Api"));
  WireApi();
  Invalidate();
}

TBattleChat::~TBattleChat() {
  const bool fromHandler = FAlive != nullptr;
  for (Alive* a = FAlive; a != nullptr; a = a->FOuter) a->FChat = nullptr;
  if (!fromHandler) {
    // The socket component closes a socket still open as it goes.
    delete FSocket;
    return;
  }
  // A handler of one of our events is ending us, and the socket component may be below it on
  // the stack: it is cut loose and closed now, and goes once the event loop is back.
  FSocket->OnDataAvailable = nullptr;
  FSocket->OnSessionConnected = nullptr;
  FSocket->OnSessionClosed = nullptr;
  FSocket->OnErrorOccurred = [](TObject*, int, int, std::string) {};
  FSocket->OnLookupFailed = [](TObject*, int) {};
  if (FSocket->Busy()) FSocket->Disconnect();
  FSocket->setParent(nullptr);
  FSocket->deleteLater();
}

std::int64_t TBattleChat::Now() const {
  if (FClock) return FClock();
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int TBattleChat::Connect() {
  if (!LinkStep(FState, TLinkEvent::Connect, TLinkEnd::None, FReconnect)) return 5;
  int code = 0;
  if (FUserName.empty()) code = 1;
  if (FServer.empty()) code = 2;
  if (code == 0 && IsApiUrl(FServer)) {
    // The API's URL says everything; the port is the gateway's line side's.
    FConnectRefusal = CheckApiUrl(QUrl(QString::fromStdString(FServer), QUrl::StrictMode));
    if (!FConnectRefusal.empty()) return 8;
    return Step(TLinkEvent::Connect);
  }
  if (FPort == 0) code = 3;
  if (code != 0) return code;
  if (FPort < 1 || FPort > 65535) return 4;
  if (FServer.size() > TSockets::MaxHostLength) return 7;
  return Step(TLinkEvent::Connect);
}

int TBattleChat::Step(TLinkEvent Event, TLinkEnd End) {
  const std::optional<TLinkStep> step = LinkStep(FState, Event, End, FReconnect);
  if (!step) return NotTaken;
  namespace Do = LinkAction;
  const std::uint16_t actions = step->Actions;
  const std::int64_t now = Now();
  FLongRefusalBegan = false;
  if (Event == TLinkEvent::Ended) {
    // Whatever belonged to the connection or the attempt ends with it.
    ++FGeneration;
    FPendingEnding = Ending::None;
    FReadOwed = false;
    FLimit.Stop();
    FSilence.Stop();
    FLinkEnd = End;
    if (End == TLinkEnd::RefusedForNow) NoteRefusedForNow(now);
  }
  if ((actions & Do::ResetSchedule) != 0) {
    FSchedule.Reset();
    FRefusedSince = -1;
    FLongRefusal = false;
  }
  // Asked to end, the channel is kept but the next connection asks for none.
  if ((actions & Do::ForgetChannel) != 0 && End == TLinkEnd::Asked) FReturn.Stopped();
  if ((actions & Do::WaitToRetry) != 0) {
    if (FLongRefusal) FSchedule.ToLongest();
    FReconnectDelay = FSchedule.NextDelay(now);
    FReconnectAt = now + FReconnectDelay;
  }
  if ((actions & Do::StartAttempt) != 0) {
    FOverApi = IsApiUrl(FServer);
    FSocket->SetPort(std::to_string(FPort));
    FSocket->SetIPAddr(FServer);
    ++FGeneration;
    FPendingEnding = Ending::None;
    FReadOwed = false;
    // Nothing of the last connection carries over: no held bytes, no unfinished line, and no
    // name or channel shown under the old connection.
    FHeld.clear();
    LineBuffer.Reset();
    FUniqueName.clear();
    FCurrentChannel.clear();
    // Decides only whether a name that does not resolve shows its box.
    FInSeries = Event == TLinkEvent::RetryDue;
    FLinkEnd = TLinkEnd::None;
    FSilence.Stop();
    FLimit.Start(now, ConnectLimitMs);
  }
  if ((actions & Do::SendLogin) != 0) {
    FLimit.Start(now, LoginLimitMs);
    FLoginSentAt = now;
  }
  if ((actions & Do::Release) != 0) {
    FLimit.Stop();
    FSilence.Start(now);
    FSchedule.LoggedIn(now);
    FCredentialsAccepted = true;
    FRefusedSince = -1;
    FLongRefusal = false;
  }
  FState = step->Next;
  ArmLinkTimer();

  Alive alive(*this);
  const unsigned generation = FGeneration;
  const auto ours = [&] { return alive && generation == FGeneration; };
  if ((actions & (Do::Abort | Do::CloseGently)) != 0 && FApi->State() != TApiLinkState::Closed) FApi->Close();
  if ((actions & (Do::Abort | Do::CloseGently)) != 0 && FSocket->Busy()) {
    // Asked for, the lines the socket took still go out. Otherwise the gateway has gone: the
    // socket is released at once rather than kept until the next connect, so no descriptor
    // outlives the connection.
    SocketCallScope call(*this, SocketCall::Close);
    if ((actions & Do::CloseGently) != 0)
      FSocket->Close();
    else
      FSocket->Disconnect();
  }
  if (!alive) return 0;
  // The API link sent its key as it opened.
  if ((actions & Do::SendLogin) != 0 && !FOverApi) {
    SendLogin();
    if (!ours()) return 0;
  }
  if ((actions & Do::DropWaiting) != 0) {
    DropWaiting();
    if (!ours()) return 0;
  }
  if ((actions & Do::TellDisconnect) != 0 && OnDisconnect) {
    OnDisconnect(this);
    if (!ours()) return 0;
  }
  if (OnLinkChanged) {
    OnLinkChanged(this);
    if (!ours()) return 0;  // a handler ended or restarted it
  }
  if ((actions & Do::StartAttempt) != 0) return FOverApi ? DialApi(generation) : Dial(generation);
  return 0;
}

int TBattleChat::Dial(unsigned Generation) {
  Alive alive(*this);
  try {
    SocketCallScope call(*this, SocketCall::Connect);
    FSocket->SConnect();
  } catch (...) {
    if (!alive || Generation != FGeneration) return 6;
    // No socket is open when the attempt cannot even start.
    FPendingEnding = Ending::None;
    FinishEnding(Ending::Failed);
    return 6;
  }
  if (!alive) return 0;
  // A refusal shown by the socket component itself leaves nothing running and no event.
  if (FState == TLinkState::Connecting && Generation == FGeneration && FPendingEnding == Ending::None &&
      !FSocket->Busy())
    ScheduleEnding(Ending::Failed);
  else
    TryFinishEnding();
  return 0;
}

void TBattleChat::Disconnect() { Step(TLinkEvent::Ended, TLinkEnd::Asked); }

void TBattleChat::SetReconnectAutomatically(bool Value) {
  FReconnect = Value;
  // Switched off while waiting: the wait ends, and nothing is tried again.
  if (!Value && FState == TLinkState::WaitingToReconnect) Disconnect();
}

void TBattleChat::ArmLinkTimer() {
  std::int64_t due = 0;
  switch (FState) {
    case TLinkState::Connecting:
    case TLinkState::LoggingIn:
      if (!FLimit.Running()) break;
      due = FLimit.Deadline();
      break;
    case TLinkState::Connected:
      if (FApiLine) due = FApiLineAt + ApiAnswerLimitMs;
      // Stopped, or its question still waits in the queue: nothing due.
      if (FSilence.Deadline() == std::numeric_limits<std::int64_t>::max()) break;
      due = due == 0 ? FSilence.Deadline() : std::min(due, FSilence.Deadline());
      break;
    case TLinkState::WaitingToReconnect:
      due = FReconnectAt;
      break;
    case TLinkState::NotConnected:
      break;
  }
  if (due == 0) {
    KillTimer(LinkTimerId);
    return;
  }
  const std::int64_t wait = std::clamp<std::int64_t>(due - Now(), 0, std::numeric_limits<int>::max());
  SetTimer(LinkTimerId, static_cast<unsigned>(wait));
}

void TBattleChat::LinkTimer() {
  KillTimer(LinkTimerId);
  const std::int64_t now = Now();
  const unsigned generation = FGeneration;
  Alive alive(*this);
  switch (FState) {
    case TLinkState::Connecting:
      if (!FLimit.Expired(now)) break;
      FLimit.Stop();
      // An earlier address that refused or was out of reach says more than this one's silence.
      if (const int telling = FSocket->TellingFailure(); telling != 0 && OnSockError)
        OnSockError(this, FSocket->SocketHandle(), telling, TSockets::ErrorText(telling));
      else if (OnSockError)
        OnSockError(this, FSocket->SocketHandle(), WinSock::WSAETIMEDOUT,
                    "The gateway did not answer within " + std::to_string(ConnectLimitMs / 1000) + " s");
      if (!alive || generation != FGeneration) return;
      ScheduleEnding(Ending::TimedOut);
      return;
    case TLinkState::LoggingIn:
      if (!FLimit.Expired(now)) break;
      FLimit.Stop();
      ScheduleEnding(Ending::LoginTimedOut);
      return;
    case TLinkState::Connected:
      if (FApiLine && now - FApiLineAt >= ApiAnswerLimitMs) {
        ApiAnswerOverdue(now);
        return;
      }
      switch (FSilence.Check(now)) {
        case TSilenceWatch::TStep::Ask:
          if (FOverApi) {
            // The API's own question: a WebSocket ping, which no flood quota holds back.
            FApi->Ping();
            FSilence.Sent(now);
            break;
          }
          // Its answer is kept out of the log as the keep-alive answer's is. It goes ahead of
          // the waiting lines, and the watch counts from when it leaves.
          Enqueue(SilenceQuestion, true, true);
          if (!alive || generation != FGeneration) return;
          break;
        case TSilenceWatch::TStep::GiveUp:
          FSilentFor = FSilence.SilentFor(now);
          ScheduleEnding(Ending::Silent);
          return;
        case TSilenceWatch::TStep::None:
          break;
      }
      break;
    case TLinkState::WaitingToReconnect:
      if (now < FReconnectAt) break;
      Step(TLinkEvent::RetryDue);
      return;
    case TLinkState::NotConnected:
      return;
  }
  ArmLinkTimer();
}

void TBattleChat::SetAntiFlood(bool Value) {
  FAntiFlood = Value;
  SendWaiting();  // unpaced, whatever waits leaves now; paced, the timer is set afresh
}

bool TBattleChat::SendLine(const std::string& Text, TOutClass Class, std::uint32_t Tag) {
  // A NUL would cut the line at the gateway, and CR or LF would end it early.
  std::string line;
  line.reserve(Text.size());
  for (const char c : Text)
    if (c != '\r' && c != '\n' && c != '\0') line += c;
  TSplitLine split = SplitChatLine(line, FloodQuota::MaxTalkBytes);
  if (split.Refused) {
    if (OnLineRefused)
      OnLineRefused(this, std::move(line),
                    "Not sent: a command longer than " + std::to_string(FloodQuota::MaxTalkBytes) +
                        " bytes cannot be split into lines the gateway delivers");
    return false;
  }
  if (!Linked()) {
    // No connection: the socket component reports the failed send.
    Alive alive(*this);
    const unsigned generation = FGeneration;
    for (std::string& piece : split.Pieces) {
      SendRaw(piece.append("\r\n"));
      if (!alive || generation != FGeneration || Linked()) return true;
    }
    return true;
  }
  bool queued = true;
  for (std::string& piece : split.Pieces)
    queued = FQueue.Push({.Text = std::move(piece), .Class = Class, .Tag = Tag}) == TOutQueue::TPushed::Queued && queued;
  Alive alive(*this);
  ReportBotDropped();
  if (alive) ReportQueue();
  if (alive) SendWaiting();
  return queued;
}

int TBattleChat::WithdrawLines(TOutClass Class, const std::function<bool(const std::string&)>& Which) {
  const auto withdrawn = static_cast<int>(FQueue.Withdraw(Class, Which));
  if (withdrawn != 0) ReportQueue();
  return withdrawn;
}

void TBattleChat::Enqueue(std::string Text, bool KeepAlive, bool Question) {
  if (!Linked()) {
    SendRaw(Text + "\r\n");
    return;
  }
  FQueue.Push({.Text = std::move(Text), .KeepAlive = KeepAlive, .Question = Question});
  if (KeepAlive) ++FOwnLinesWaiting;
  Alive alive(*this);
  ReportQueue();
  if (alive) SendWaiting();
}

void TBattleChat::SendWaiting() {
  // A handler of a sent line may send more: the running loop takes it in its turn.
  if (FSending) return;
  Alive alive(*this);
  // Cleared however the loop ends, a handler that throws included.
  struct Sending {
    TBattleChat& Chat;
    const Alive& Living;
    ~Sending() {
      if (Living) Chat.FSending = false;
    }
  } sending{*this, alive};
  FSending = true;
  // Nothing leaves before the gateway has accepted the login: on a refused login it would read
  // the lines as the next name and password. Once an ending is pending, nothing more leaves.
  while (FState == TLinkState::Connected && !FQueue.Empty() && !EndingPending() && !FApiLine) {
    const std::int64_t now = Now();
    std::int64_t ready = FQueue.ReadyAt(now, FAntiFlood);
    if (FOverApi) {
      const unsigned generation = FGeneration;
      ApiQuietCheck(now);
      if (!alive) return;
      if (generation != FGeneration) continue;
      ready = std::max(ready, FApiNextAt);
    }
    if (ready > now) {
      SetTimer(QueueTimerId, static_cast<unsigned>(std::min<std::int64_t>(ready - now, std::numeric_limits<int>::max())));
      break;
    }
    if (FOverApi) {
      if (!SendOverApi(now)) return;
      continue;
    }
    const unsigned generation = FGeneration;
    TOutLine line = FQueue.Pop(now);
    if (line.KeepAlive) {
      --FOwnLinesWaiting;
      FKeepAliveReplies.push_back(now);
    }
    if (line.Question) {
      FSilence.Sent(now);
      ArmLinkTimer();
    }
    FSendFailed = false;
    SendRaw(line.Text + "\r\n");
    if (!alive) return;
    // Reported as sent only when the socket took it without an error.
    const bool took = !FSendFailed && generation == FGeneration;
    ReportQueue();
    if (!alive) return;
    if (took) NoteLineLeft(line.Text, now);
    if (took && generation == FGeneration && OnLineSent) {
      FSentTag = line.Tag;
      OnLineSent(this, std::move(line.Text));
      if (!alive) return;
      FSentTag = 0;
    }
  }
  FSending = false;
  if (FQueue.Empty() || FState != TLinkState::Connected || FApiLine) KillTimer(QueueTimerId);
}

void TBattleChat::ReportQueue() {
  const int waiting = Waiting();
  if (waiting == FReportedWaiting) return;
  FReportedWaiting = waiting;
  if (OnQueueChanged) OnQueueChanged(this, waiting);
}

void TBattleChat::DropWaiting() {
  KillTimer(QueueTimerId);
  FKeepAliveReplies.clear();
  // The client's own lines (keep-alive answers, the silence watch's question) are no news.
  std::size_t dropped = FQueue.Clear() - static_cast<std::size_t>(FOwnLinesWaiting);
  FOwnLinesWaiting = 0;
  // The request whose answer never came is as unsent as those that waited.
  if (FApiLine) ++dropped;
  FApiLine.reset();
  Alive alive(*this);
  ReportQueue();
  if (alive && dropped != 0 && OnLinesDropped) OnLinesDropped(this, static_cast<int>(dropped));
}

void TBattleChat::ReportBotDropped() {
  const std::size_t dropped = FQueue.TakeDropped();
  if (dropped != 0 && OnBotLinesDropped) OnBotLinesDropped(this, static_cast<int>(dropped));
}

void TBattleChat::WndProc(TMessage& Message) {
  if (Message.Msg == WM_TIMER && Message.WParam == QueueTimerId) {
    KillTimer(QueueTimerId);
    SendWaiting();
    return;
  }
  if (Message.Msg == WM_TIMER && Message.WParam == LinkTimerId) {
    LinkTimer();
    return;
  }
  if (Message.Msg == WM_TIMER && Message.WParam == ReturnTimerId) {
    ReturnTimer();
    return;
  }
  TWinControl::WndProc(Message);
}

void TBattleChat::SendLogin() {
  std::string bytes;
  bytes.reserve(FUserName.size() + FPassword.size() + 6);
  bytes.append("\x03\x04").append(FUserName).append("\n\r").append(FPassword).append("\n\r");
  SendRaw(bytes);
}

void TBattleChat::SendRaw(const std::string& Bytes) {
  Alive alive(*this);
  {
    SocketCallScope call(*this, SocketCall::Send);
    FSocket->SetText(Bytes);
  }
  if (alive) TryFinishEnding();
}

std::string TBattleChat::ReadSocket() {
  std::string bytes;
  Alive alive(*this);
  {
    SocketCallScope call(*this, SocketCall::Receive);
    bytes = FSocket->GetText();
  }
  if (alive) TryFinishEnding();
  return bytes;
}

void TBattleChat::HandleData(TObject*, int) {
  if (FReceiving && FHeld.size() >= MaxHeldBytes) {
    // The lines already held are enough; the gateway waits until they are dispatched.
    FReadOwed = true;
    return;
  }
  Alive alive(*this);
  std::string bytes = ReadSocket();
  if (!alive) return;
  if (!bytes.empty()) NoteHeard();
  HandleReceived(bytes);
}

void TBattleChat::NoteHeard() {
  const std::int64_t now = Now();
  FSilence.Heard(now);
  if (FLoginSentAt >= 0) {
    // The first answer to the login: the link's round trip sizes the queue's slack, so that
    // lines held up on a slow link still leave the gateway's window before the next ones come.
    NoteRoundTrip(now - FLoginSentAt);
    FLoginSentAt = -1;
  }
}

void TBattleChat::HandleReceived(std::string_view Bytes) {
  if (FReceiving) {
    // A handler is running a loop of its own (a message box): these bytes come after the rest
    // of the block being dispatched, so they wait for it.
    FHeld.append(Bytes);
    return;
  }
  Alive alive(*this);
  // Cleared however the dispatch ends, unless a handler ended the component with it.
  struct Receiving {
    TBattleChat& Chat;
    const Alive& Living;
    ~Receiving() {
      if (Living) Chat.FReceiving = false;
    }
  } receiving{*this, alive};
  FReceiving = true;
  const auto parse = [this](std::string_view Line, std::size_t Dropped) {
    if (!ParseLine(Line, Dropped)) return false;
    if (Dropped == 0 || !OnLongLine) [[likely]] return true;
    Alive living(*this);
    OnLongLine(this, Dropped);
    return static_cast<bool>(living);
  };
  if (!LineBuffer.Feed(Bytes, parse)) return;
  for (;;) {
    if (!FHeld.empty()) {
      std::string more;
      more.swap(FHeld);
      if (!LineBuffer.Feed(more, parse)) return;
      continue;
    }
    if (!FReadOwed) break;
    FReadOwed = false;
    // The read put off while the held lines were dispatched. A gateway that has closed has
    // nothing more to offer, so everything before its close is read now.
    const bool closing = FPendingEnding == Ending::Closed;
    do {
      std::string bytes = ReadSocket();
      if (!alive) return;
      if (bytes.empty()) break;
      FHeld.append(bytes);
    } while (closing && FHeld.size() < MaxHeldBytes);
    if (closing && !FHeld.empty()) FReadOwed = true;
  }
  FReceiving = false;
  TryFinishEnding();  // a close that came in while the lines before it were dispatched
}

// The five texts of one cut line as an event hands them to its handler: each call makes one,
// and each is made only when the event takes it.
class TBattleChat::CutTexts {
 public:
  CutTexts(const ChatLineCut& Cut, std::string_view Line) : C(Cut), FEnd(Line.data() + Line.size()) {}
  std::string Id() const { return Make(C.EventID); }
  std::string Event() const { return Make(C.Event); }
  std::string Speaker() const { return Make(C.Speaker); }
  std::string Flags() const { return Make(C.Flags); }
  std::string Text() const { return C.TextHead.empty() ? Make(C.TextTail) : C.EventText(); }

 private:
  // A text that fits a string's own buffer is copied as a whole buffer's worth of the line and
  // then cut to its length, when the line holds that many bytes from it: a copy of fixed size
  // needs no call and no test of the length. The buffer holds 15 characters in libstdc++ and
  // MSVC's library, 22 in libc++; a smaller one would only cost an allocation here.
  static constexpr std::size_t Own = 15;
  std::string Make(std::string_view Text) const {
    // An empty text takes the general way too.
    if (Text.size() - 1 >= Own || static_cast<std::size_t>(FEnd - Text.data()) < Own) return std::string(Text);
    return Short(Text.data(), Text.size());
  }
  static std::string Short(const char* From, std::size_t Size) {
    std::string text(From, Own);
    text.resize(Size);
    return text;
  }

  const ChatLineCut& C;
  const char* FEnd;  // the end of the line the cut lies in
};

// The same over texts that are already strings (DispatchEvent's): each is handed on once.
class TBattleChat::OwnTexts {
 public:
  OwnTexts(std::string& EventID, std::string& Event, std::string& Speaker, std::string& Flags, std::string& Text)
      : FId(EventID), FEvent(Event), FSpeaker(Speaker), FFlags(Flags), FText(Text) {}
  std::string Id() { return std::move(FId); }
  std::string Event() { return std::move(FEvent); }
  std::string Speaker() { return std::move(FSpeaker); }
  std::string Flags() { return std::move(FFlags); }
  std::string Text() { return std::move(FText); }

 private:
  std::string& FId;
  std::string& FEvent;
  std::string& FSpeaker;
  std::string& FFlags;
  std::string& FText;
};

bool TBattleChat::ParseLine(std::string_view Line, std::size_t Dropped) {
  // The cut is a view of Line, whose bytes stay where they are until this line is dispatched:
  // bytes that a handler's own loop brings are held, never framed into them. Its texts are made
  // before the event is raised.
  ChatLineCut& cut = FCut;
  if (!CutLineView(Line, cut)) return true;
  FUnclosed = cut.Unclosed || Dropped != 0;
  if (cut.Code == ChatCode::Channel) FCurrentChannel = cut.EventText();
  if (cut.Code == ChatCode::UniqueName) FUniqueName = cut.EventText();
  Alive alive(*this);
  const unsigned generation = FGeneration;
  TLinkEnd refused = TLinkEnd::None;
  bool loggedIn = false;
  if (FState == TLinkState::LoggingIn) [[unlikely]] {
    // The gateway's answer to the login: it names us, or refuses and prompts again. A connection
    // whose end is decided goes no further, whatever still comes.
    if (cut.Code == ChatCode::UniqueName && !EndingPending()) {
      Step(TLinkEvent::LoggedIn);
      if (!alive) return false;
      loggedIn = true;
    } else if (cut.Code == ChatCode::None) {
      refused = LoginRefusal(cut.EventText());
    }
  }
  const bool aboutReturn = NoteReturnLine(cut);
  const ChatCode code = cut.Code;
  if (typeid(*this) == typeid(TBattleChat)) {
    // Nothing routes lines otherwise: the event's handler gets its texts made straight from
    // the line, without the five copies that DispatchEvent takes first.
    CutTexts texts(cut, Line);
    Route(cut.Code, cut.EventID, texts);
  } else {
    // A descendant may override DispatchEvent.
    DispatchEvent(std::string(cut.EventID), std::string(cut.Event), std::string(cut.Speaker), std::string(cut.Flags),
                  cut.EventText());
  }
  if (!alive) return false;
  FUnclosed = false;
  if (generation != FGeneration) return true;
  if (refused != TLinkEnd::None) ScheduleEnding(refused);
  if (loggedIn && FState == TLinkState::Connected) {
    // What waited for the login leaves now, once the handlers have seen the name.
    SendWaiting();
    if (!alive) return false;
    if (generation != FGeneration) return true;
  }
  if (aboutReturn && alive && generation == FGeneration && FState == TLinkState::Connected) ActOnReturnLine(code);
  return static_cast<bool>(alive);
}

void TBattleChat::NoteRoundTrip(std::int64_t Ms) {
  FRoundTrips.Add(Ms);
  FQueue.SetSlack(FRoundTrips.Slack());
}

bool TBattleChat::KeepAliveError(const std::string& Text) {
  const std::int64_t now = Now();
  while (!FKeepAliveReplies.empty() && now - FKeepAliveReplies.front() > TSilenceWatch::AnswerMs)
    FKeepAliveReplies.pop_front();
  if (FKeepAliveReplies.empty() || Text != "Unknown command.") return false;
  // The answer to one of our own questions: the link's round trip as it is now.
  NoteRoundTrip(now - FKeepAliveReplies.front());
  FKeepAliveReplies.pop_front();
  return true;
}

void TBattleChat::DispatchEvent(std::string EventID, std::string Event, std::string Speaker, std::string Flags,
                                std::string EventText) {
  OwnTexts texts(EventID, Event, Speaker, Flags, EventText);
  Route(CodeOf(EventID), EventID, texts);
}

namespace {

// The events of the speaker, the flags and the text, by code.
constexpr auto ThreeTextEvents = [] {
  std::array<TShowUser TBattleChat::*, static_cast<std::size_t>(ChatCode::UniqueName) + 1> events{};
  const auto set = [&](ChatCode Code, TShowUser TBattleChat::*Event) { events[static_cast<std::size_t>(Code)] = Event; };
  set(ChatCode::ShowUser, &TBattleChat::OnShowUser);
  set(ChatCode::Join, &TBattleChat::OnJoin);
  set(ChatCode::Leave, &TBattleChat::OnLeave);
  set(ChatCode::Whisper, &TBattleChat::OnWhisper);
  set(ChatCode::Talk, &TBattleChat::OnTalk);
  set(ChatCode::Broadcast, &TBattleChat::OnBroadcast);
  set(ChatCode::Channel, &TBattleChat::OnChannel);
  set(ChatCode::UserFlags, &TBattleChat::OnUserFlags);
  set(ChatCode::WhisperSent, &TBattleChat::OnWhisperSent);
  set(ChatCode::Info, &TBattleChat::OnInfo);
  set(ChatCode::Emote, &TBattleChat::OnEmote);
  return events;
}();

}  // namespace

template <class Texts>
void TBattleChat::Route(ChatCode Code, std::string_view EventID, Texts& T) {
  // Most lines raise one of these: the event is looked up rather than branched to.
  if (const auto event = ThreeTextEvents[static_cast<std::size_t>(Code)]) {
    if (const TShowUser& handler = this->*event; handler) handler(this, T.Speaker(), T.Flags(), T.Text());
    return;
  }
  const auto five = [&](const TError& Handler) {
    if (Handler) Handler(this, T.Id(), T.Event(), T.Speaker(), T.Flags(), T.Text());
  };
  switch (Code) {
    case ChatCode::Error: {
      std::string text = T.Text();
      // The gateway does not know the keep-alive answer and says so; that is no news.
      if (EventID == "1019" && KeepAliveError(text)) return;
      if (OnError) OnError(this, T.Id(), T.Event(), T.Speaker(), T.Flags(), std::move(text));
      return;
    }
    case ChatCode::UniqueName:
      if (OnUniqueName) OnUniqueName(this, T.Event(), T.Speaker(), T.Flags(), T.Text());
      return;
    case ChatCode::KeepAlive:
      Enqueue("/anti-idle", true);
      return;
    default:
      break;
  }
  // The cutter never gives these codes, but a descendant may dispatch them.
  if (EventID == "1013" || EventID == "1014" || EventID == "1015") return five(OnError);
  five(OnServerMsg);
}

void TBattleChat::HandleSessionConnected(TObject*, int) {
  if (!LinkStep(FState, TLinkEvent::SocketConnected, TLinkEnd::None, FReconnect) || EndingPending()) return;
  const unsigned generation = FGeneration;
  // Nothing of an earlier connection is glued to this one's first line.
  LineBuffer.Reset();
  FHeld.clear();
  FQueue.ResetQuota();
  FRoundTrips.Reset();
  FQueue.SetSlack(FRoundTrips.Slack());
  FKeepAliveReplies.clear();
  Alive alive(*this);
  if (OnConnect) OnConnect(this);
  if (!alive || generation != FGeneration) return;  // the handler started over or disconnected
  // The login goes first; lines queued while connecting wait until it is accepted.
  Step(TLinkEvent::SocketConnected);
}

TLinkEnd TBattleChat::LoginRefusal(std::string_view Text) const {
  // What the gateway says, without a code, before it prompts for the name again. No bot access
  // can only mean the account; "Login failed." is also PvPGN's answer to an account that is
  // still logged in, which is what it means when these credentials have been accepted before.
  if (Text == "Account has no bot access.") return TLinkEnd::Refused;
  if (Text != "Login failed.") return TLinkEnd::None;
  return FCredentialsAccepted ? TLinkEnd::RefusedForNow : TLinkEnd::Refused;
}

void TBattleChat::NoteRefusedForNow(std::int64_t Now) {
  if (FRefusedSince < 0) FRefusedSince = Now;
  if (FLongRefusal || Now - FRefusedSince < LongRefusalMs) return;
  FLongRefusal = true;
  FLongRefusalBegan = true;
}

void TBattleChat::HandleSessionClosed(TObject*, int) {
  // An orderly close: what arrived before it is dispatched first. Before the connection is
  // made, it is the attempt that failed.
  ScheduleEnding(FState == TLinkState::Connecting ? Ending::Failed : Ending::Closed);
}

TBattleChat::Ending TBattleChat::FailedStep() const {
  if (FCall == SocketCall::Connect) return Ending::Failed;
  switch (FState) {
    case TLinkState::Connecting: return Ending::Failed;  // nothing but the attempt runs yet
    case TLinkState::LoggingIn:
    case TLinkState::Connected: return Ending::Lost;  // a failed send, read or close
    case TLinkState::NotConnected:
    case TLinkState::WaitingToReconnect: break;  // a line sent with no connection
  }
  return Ending::None;
}

void TBattleChat::HandleSocketError(TObject*, int Socket, int Error, std::string Msg) {
  const unsigned generation = FGeneration;
  Ending ending = FailedStep();
  if (ending == Ending::Failed && Error == WinSock::WSAECONNREFUSED) ending = Ending::ConnectRefused;
  if (ending == Ending::Lost && Error == WinSock::WSAECONNRESET) ending = Ending::Reset;
  if (FCall == SocketCall::Send) FSendFailed = true;
  Alive alive(*this);
  if (OnSockError) OnSockError(this, Socket, Error, std::move(Msg));
  // A handler that disconnected or connected again has settled the matter itself.
  if (!alive || ending == Ending::None || generation != FGeneration) return;
  ScheduleEnding(ending);
}

void TBattleChat::HandleLookupFailed(TObject*, int Error) {
  if (FState != TLinkState::Connecting) return;
  const unsigned generation = FGeneration;
  Alive alive(*this);
  const std::string text = "Cannot convert host address";
  // The box for an attempt the person asked for, as ever; a reconnect series only logs it.
  if (!FInSeries) ShowMessageBox(text, "WINSOCK ERROR", MB_OKCANCEL);
  if (!alive || generation != FGeneration) return;
  if (OnSockError) OnSockError(this, -1, Error, text);
  if (!alive || generation != FGeneration) return;
  ScheduleEnding(Ending::LookupFailed);
}

void TBattleChat::ScheduleEnding(Ending E) {
  if (FPendingEnding == Ending::None || FPendingGeneration != FGeneration) {
    FPendingEnding = E;
    FPendingGeneration = FGeneration;
  }
  TryFinishEnding();
}

void TBattleChat::TryFinishEnding() {
  if (FPendingEnding == Ending::None || FCallDepth != 0) return;
  // A lost or closed connection waits for the lines that arrived before it; an attempt has none.
  const bool attempt = FPendingEnding == Ending::Failed || FPendingEnding == Ending::ConnectRefused ||
                       FPendingEnding == Ending::LookupFailed || FPendingEnding == Ending::TimedOut;
  if (FReceiving && !attempt) return;
  const Ending ending = std::exchange(FPendingEnding, Ending::None);
  if (FPendingGeneration != FGeneration) return;
  FinishEnding(ending);
}

void TBattleChat::FinishEnding(Ending E) { Step(TLinkEvent::Ended, E); }
