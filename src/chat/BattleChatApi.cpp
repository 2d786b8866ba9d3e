// The chat client over the chat API: the same life, queue and events as over the line link,
// with a WebSocket of requests and answers underneath. Every step of the link's life still goes
// through Step; this file only turns what the API link reports into those steps and events, and
// the waiting lines into requests.

#include "ApiUrl.h"
#include "BattleChat.h"
#include "BattleChatAlive.h"

#include <algorithm>
#include <limits>
#include <utility>

void TBattleChat::WireApi() {
  FApi->OnOpened = [this](TObject*) { ApiOpened(); };
  FApi->OnInChat = [this](TObject*) { ApiInChat(); };
  FApi->OnAuthRefused = [this](TObject*, TApiStatus Status) { ApiRefused(Status, true); };
  FApi->OnConnectRefused = [this](TObject*, TApiStatus Status) { ApiRefused(Status, false); };
  FApi->OnClosed = [this](TObject*, TApiLinkEnd End, std::string Msg) { ApiClosed(End, std::move(Msg)); };
  FApi->OnDisconnected = [this](TObject*) {
    if (Linked()) ScheduleEnding(Ending::Closed);
  };
  FApi->OnHeard = [this](TObject*) {
    if (FOverApi && Linked()) NoteHeard();
  };
  FApi->OnPong = [this](TObject*, std::int64_t RoundTripMs) {
    if (FOverApi && FState == TLinkState::Connected) NoteRoundTrip(RoundTripMs);
  };
  FApi->OnChatEvent = [this](TObject*, const TApiChatEvent& Event) { ApiChatEvent(Event); };
  FApi->OnAnswer = [this](TObject*, const TApiAnswer& Answer) { ApiAnswer(Answer); };
  FApi->OnProblem = [this](TObject*, TApiProblem Problem) { ApiProblem(Problem); };
}

bool TBattleChat::OverApi() const { return FState == TLinkState::NotConnected ? IsApiUrl(FServer) : FOverApi; }

int TBattleChat::DialApi(unsigned Generation) {
  Alive alive(*this);
  FApiLine.reset();
  FApiWait = 0;
  FApiNextAt = 0;
  FApiWaited = 0;
  FApiHome.clear();
  std::string why;
  // The key goes to the link, which sends it in its first request and forgets it.
  if (FApi->Open(QString::fromStdString(FServer), FPassword, &why)) return 0;
  if (!alive || Generation != FGeneration) return 6;
  if (OnSockError) OnSockError(this, -1, 0, why);
  if (!alive || Generation != FGeneration) return 6;
  FinishEnding(Ending::Failed);
  return 6;
}

void TBattleChat::ApiOpened() {
  // As a socket's connection is made; the key went out with the opening, so the login's limit
  // runs from now.
  if (FOverApi) HandleSessionConnected(this, -1);
}

void TBattleChat::ApiInChat() {
  if (!FOverApi || FState != TLinkState::LoggingIn || EndingPending()) return;
  Alive alive(*this);
  const unsigned generation = FGeneration;
  Step(TLinkEvent::LoggedIn);
  if (!alive || generation != FGeneration) return;
  SendWaiting();
}

void TBattleChat::ApiRefused(TApiStatus Status, bool Key) {
  if (!FOverApi || FState != TLinkState::LoggingIn) return;
  const unsigned generation = FGeneration;
  Alive alive(*this);
  if (Key) {
    // Only a new key helps: it is not tried again.
    Notice("The gateway refused the API key (" + ApiStatusText(Status) + "); enter the key in Options, Setup...");
    if (!alive || generation != FGeneration) return;
    ScheduleEnding(Ending::Refused);
    return;
  }
  Notice("The gateway did not let the bot into chat (" + ApiStatusText(Status) + ")");
  if (!alive || generation != FGeneration) return;
  ScheduleEnding(Ending::Lost);
}

void TBattleChat::ApiClosed(TApiLinkEnd End, std::string Msg) {
  if (!FOverApi || !Linked()) return;
  const unsigned generation = FGeneration;
  Alive alive(*this);
  if (FState == TLinkState::Connecting) {
    // The attempt failed: the window says why, with what the link knows of it.
    if (OnSockError) OnSockError(this, -1, 0, std::move(Msg));
    if (!alive || generation != FGeneration) return;
    ScheduleEnding(Ending::Failed);
    return;
  }
  if (End == TApiLinkEnd::Closed) {
    ScheduleEnding(Ending::Closed);
    return;
  }
  if (OnSockError) OnSockError(this, -1, 0, std::move(Msg));
  if (!alive || generation != FGeneration) return;
  ScheduleEnding(Ending::Lost);
}

void TBattleChat::ApiChatEvent(const TApiChatEvent& Event) {
  if (!FOverApi || !Linked()) return;
  // The API has no way into a channel but a new connection: when the gateway puts the bot out
  // of the channel it gave it (a kick: the bot's own leave; a ban: another channel), the link
  // is taken as lost and the reconnect schedule brings it back, its waits growing if it is put
  // out again soon.
  bool putOut = Event.Raise == TApiRaise::Leave && !FUniqueName.empty() && Event.Speaker == FUniqueName;
  if (Event.Raise == TApiRaise::Channel) {
    if (FApiHome.empty())
      FApiHome = Event.EventText;
    else if (Event.EventText != FApiHome)
      putOut = true;
    FCurrentChannel = Event.EventText;
  }
  if (Event.Raise == TApiRaise::UniqueName) FUniqueName = Event.EventText;
  // The API carries whole messages: nothing is cut short.
  FUnclosed = false;
  Alive alive(*this);
  const unsigned generation = FGeneration;
  DispatchEvent(std::string(Event.EventID), std::string(Event.Event), Event.Speaker, Event.Flags, Event.EventText);
  if (!putOut || !alive || generation != FGeneration || FState != TLinkState::Connected) return;
  Notice("The gateway put the bot out of " + FApiHome + "; the chat API goes back only by connecting again");
  if (alive && generation == FGeneration) ScheduleEnding(Ending::Lost);
}

void TBattleChat::Notice(std::string Text) {
  if (OnLinkNotice) OnLinkNotice(this, std::move(Text));
}

void TBattleChat::ApiProblem(TApiProblem Problem) {
  if (!FOverApi || !Linked()) return;
  const std::int64_t now = Now();
  const auto kind = std::min<std::size_t>(static_cast<std::size_t>(Problem), FApiNoticeAt.size() - 1);
  if (FApiNoticeTold[kind] && now - FApiNoticeAt[kind] < ApiNoticeMs) return;
  FApiNoticeTold[kind] = true;
  FApiNoticeAt[kind] = now;
  Notice(std::string("The gateway sent a message that changed nothing: ") + ApiProblemText(Problem) +
         " (said once a minute)");
}

bool TBattleChat::SendOverApi(std::int64_t Now) {
  Alive alive(*this);
  const unsigned generation = FGeneration;
  const TOutLine& next = FQueue.Front();
  if (next.KeepAlive || next.Question) {
    // No line of the line link's keep-alive goes over the API: its own ping keeps it.
    if (FQueue.Pop(Now, false).KeepAlive) --FOwnLinesWaiting;
    ReportQueue();
    return static_cast<bool>(alive);
  }
  TApiLineRequest request = ApiRequestForLine(FApi->Session(), next.Text);
  if (!request.Request) {
    // Nothing goes, and nothing of the quota is spent on it.
    TOutLine line = FQueue.Pop(Now, false);
    ReportQueue();
    if (!alive) return false;
    if (OnLineRefused) {
      FSentTag = line.Tag;
      OnLineRefused(this, std::move(line.Text), "Not sent: " + request.Refusal.Reason);
      if (!alive) return false;
      FSentTag = 0;
    }
    return true;
  }
  TOutLine line = FQueue.Pop(Now);
  const TApiSent sent = FApi->Send(*request.Request, line.Text);
  if (!sent.Sent()) {
    // The WebSocket would not take it: the link is going.
    FQueue.PutBack(std::move(line));
    if (OnSockError) OnSockError(this, -1, 0, sent.Refusal);
    if (!alive) return false;
    if (generation == FGeneration) ScheduleEnding(Ending::Lost);
    return static_cast<bool>(alive);
  }
  FApiLine = std::move(line);
  FApiLineId = sent.RequestId;
  FApiLineAt = Now;
  if (FApiWait != 0) FApiNextAt = Now + FApiWait;
  ArmLinkTimer();
  return true;
}

void TBattleChat::ApiAnswer(const TApiAnswer& Answer) {
  if (!FOverApi || FState != TLinkState::Connected) return;
  // An answer to a request given up on (its link ended since) is no news.
  if (!FApiLine || Answer.RequestId != FApiLineId) return;
  Alive alive(*this);
  const unsigned generation = FGeneration;
  ApiLineAnswered(Answer, Now());
  if (!alive || generation != FGeneration) return;
  ArmLinkTimer();
  SendWaiting();
}

void TBattleChat::ApiLineAnswered(const TApiAnswer& Answer, std::int64_t Now) {
  Alive alive(*this);
  TOutLine line = std::move(*FApiLine);
  FApiLine.reset();
  const TApiStatus status = Answer.Status;
  if (status.RateLimited()) {
    // In its place again, never dropped: it goes once the wait is over.
    line.RateLimited = true;
    FQueue.PutBack(std::move(line));
    ApiRateLimited(Now);
    return;
  }
  if (status.TimedOut() && line.Resent == 0) {
    ++line.Resent;
    FQueue.PutBack(std::move(line));
    return;
  }
  if (status.NotConnected()) {
    // The gateway has the bot out of chat: a new connection brings it back; this line waited.
    FQueue.PutBack(std::move(line));
    ReportQueue();
    if (!alive) return;
    Notice("The gateway says the bot is not in chat (" + ApiStatusText(status) + ")");
    if (alive) ScheduleEnding(Ending::Lost);
    return;
  }
  ReportQueue();
  if (!alive) return;
  NoteRoundTrip(Now - FApiLineAt);
  if (!status.Ok()) {
    if (OnLineRefused) {
      FSentTag = line.Tag;
      const std::string request(ApiCommandName(Answer.Request));
      OnLineRefused(this, line.Text,
                    "The gateway refused " + request + " for \"" + line.Text + "\" (" + ApiStatusText(status) + ")");
      if (!alive) return;
      FSentTag = 0;
    }
    return;
  }
  if (line.RateLimited && FApiWaited < std::numeric_limits<int>::max()) ++FApiWaited;
  if (OnLineSent) {
    FSentTag = line.Tag;
    OnLineSent(this, std::move(line.Text));
    if (!alive) return;
    FSentTag = 0;
  }
  // The burst is over once nothing more waits: said once, with how many waited.
  if (FApiWaited != 0 && FQueue.Empty() && !FApiLine && OnRateLimited) OnRateLimited(this, std::exchange(FApiWaited, 0));
}

void TBattleChat::ApiRateLimited(std::int64_t Now) {
  FApiWait = FApiWait == 0 ? ApiFirstWaitMs : std::min(FApiWait * 2, ApiLongestWaitMs);
  FApiLimitedAt = Now;
  FApiNextAt = Now + FApiWait;
}

void TBattleChat::ApiQuietCheck(std::int64_t Now) {
  if (FApiWait == 0 || Now - FApiLimitedAt < ApiQuietMs) return;
  FApiWait = 0;
  FApiNextAt = 0;
  // A queue that never emptied: the burst ends with the quiet.
  if (FApiWaited != 0 && OnRateLimited) OnRateLimited(this, std::exchange(FApiWaited, 0));
}

void TBattleChat::ApiAnswerOverdue(std::int64_t) {
  Alive alive(*this);
  const unsigned generation = FGeneration;
  Notice("The gateway did not answer a request within " + std::to_string(ApiAnswerLimitMs / 1000) + " s");
  if (!alive || generation != FGeneration) return;
  ScheduleEnding(Ending::Lost);
}
