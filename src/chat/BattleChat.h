#pragma once
// The chat gateway client: holds the settings, owns the socket, logs in, cuts the received
// bytes into lines and lines into events, answers the keep-alive, sends chat lines.

#include "ApiLink.h"
#include "ChatLine.h"
#include "Component.h"
#include "KickReturn.h"
#include "LineFramer.h"
#include "LinkState.h"
#include "OutQueue.h"
#include "ReconnectSchedule.h"
#include "ReturnChannel.h"
#include "RoundTrips.h"
#include "SilenceWatch.h"
#include "Sockets.h"
#include "TimeLimit.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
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
// The outgoing queue: a line has left for the gateway; lines dropped unsent when the connection
// ended; a line that cannot be sent at all; how many lines wait.
using TLineSent = std::function<void(TObject* Sender, std::string Text)>;
using TLinesDropped = std::function<void(TObject* Sender, int Count)>;
using TLineRefused = std::function<void(TObject* Sender, std::string Text, std::string Reason)>;
using TQueueChanged = std::function<void(TObject* Sender, int Waiting)>;
// A received line ran past the framer's limit: its first LineFramer::DefaultMaxLine bytes went
// on as the line, and the Dropped bytes after them, up to its end, were dropped.
using TLongLine = std::function<void(TObject* Sender, std::size_t Dropped)>;
// Something about the link that the person should read, as one sentence.
using TLinkNotice = std::function<void(TObject* Sender, std::string Text)>;
// Milliseconds on a clock that only moves forward.
using TClock = std::function<std::int64_t()>;

// The gateway put us out of the channel, and what the client does about it.
struct TRemoval {
  bool Banned = false;    // banned and moved to The Void; else kicked, and in no channel
  std::string By;         // who did it; empty when the gateway did not say
  std::string From;       // the channel we were put out of
  std::string ReturnTo;   // the channel asked for once DelayMs have passed; empty: not going back
  std::int64_t DelayMs = 0;
  bool KeptOut = false;   // not going back because of the kicks or bans before (else: not reconnecting)
  int Kicks = 0;          // kicks within TKickReturn::WindowMs, this one included
};
using TRemoved = std::function<void(TObject* Sender, TRemoval Removal)>;

class TBattleChat : public TWinControl {
  Q_OBJECT
 public:
  explicit TBattleChat(QObject* AOwner);
  ~TBattleChat() override;

  // The window timer that wakes the outgoing queue when the quota lets its next line go.
  static constexpr unsigned QueueTimerId = 11;
  // Bytes read while a handler runs a loop of its own are held, up to this; then reading waits.
  static constexpr std::size_t MaxHeldBytes = 1024 * 1024;
  // The window timer of the link's time limits, its silence watch and its reconnect schedule.
  static constexpr unsigned LinkTimerId = 12;
  // The window timer of the way back into the channel after a kick or a ban.
  static constexpr unsigned ReturnTimerId = 13;
  // An attempt (lookup included) that has not connected by then fails with WSAETIMEDOUT.
  static constexpr std::int64_t ConnectLimitMs = 30000;
  // A login the gateway has neither accepted nor refused by then ends the connection.
  static constexpr std::int64_t LoginLimitMs = 30000;
  // What the silence watch sends: one quota unit, and the gateway answers it.
  static constexpr const char* SilenceQuestion = "/anti-idle";
  // Over the chat API: a request whose answer has not come by then counts the link as lost.
  static constexpr std::int64_t ApiAnswerLimitMs = 60000;
  // A request the gateway refused for its rate limit goes again after a wait that starts at the
  // first and doubles with every refusal up to the longest; while refusals come, every request
  // waits that long after the one before. A minute without one, requests go at the queue's pace.
  static constexpr std::int64_t ApiFirstWaitMs = 1000;
  static constexpr std::int64_t ApiLongestWaitMs = 16000;
  static constexpr std::int64_t ApiQuietMs = 60000;
  // A problem of the same kind with the API gateway's messages is told at most once this often.
  static constexpr std::int64_t ApiNoticeMs = 60000;
  // "Login failed." for credentials accepted before is taken as the gateway still holding the
  // last session; after refusals like that for this long, every wait is the schedule's longest.
  static constexpr std::int64_t LongRefusalMs = 30 * 60 * 1000;

  // Properties
  // Connected to the gateway: logging in or logged in.
  bool Connected() const { return FState == TLinkState::LoggingIn || FState == TLinkState::Connected; }
  // A connection attempt has started and has neither connected nor failed yet.
  bool AttemptPending() const { return FState == TLinkState::Connecting; }
  TLinkState LinkState() const { return FState; }
  // Why the link last ended; None while it has not.
  TLinkEnd LinkEnd() const { return FLinkEnd; }
  // Tries again by itself after a failed attempt or a lost connection.
  bool ReconnectAutomatically() const { return FReconnect; }
  void SetReconnectAutomatically(bool Value);
  // While waiting to reconnect: the wait, in milliseconds, and the number of the attempt it
  // leads to (1 for the first after the loss).
  std::int64_t ReconnectDelay() const { return FReconnectDelay; }
  int ReconnectAttempt() const { return FSchedule.Attempt(); }
  // After a silent link was given up: how long nothing had arrived, in milliseconds.
  std::int64_t SilentFor() const { return FSilentFor; }
  // The gateway has accepted UserName and Password at Server before: a later "Login failed."
  // may mean that it still holds that session. Set by a login; cleared when one of the three
  // changes; the owner restores it for credentials that logged in before this component lived.
  bool CredentialsAccepted() const { return FCredentialsAccepted; }
  void SetCredentialsAccepted(bool Value) { FCredentialsAccepted = Value; }
  // True during the ending at which the refusals for now have lasted LongRefusalMs in a row
  // (once per row; a login or the end of the series starts a new row).
  bool LongRefusalBegan() const { return FLongRefusalBegan; }
  // The channel a new connection (while reconnecting) and a kick go back to: the one the
  // gateway last put us in because we asked for it.
  std::string RejoinChannel() const { return FReturn.Channel(); }
  // The random source of the reconnect schedule's jitter; tests give their own.
  void SetRandom(TReconnectSchedule::TRandom Random) { FSchedule.SetRandom(std::move(Random)); }
  std::string Password() const { return FPassword; }
  void SetPassword(const std::string& Value) { SetCredential(FPassword, Value); }
  int Port() const { return FPort; }
  void SetPort(int Value) { FPort = Value; }
  std::string Server() const { return FServer; }
  void SetServer(const std::string& Value) { SetCredential(FServer, Value); }
  std::string UserName() const { return FUserName; }
  void SetUserName(const std::string& Value) { SetCredential(FUserName, Value); }
  // By reference: the bot asks for both on every line.
  const std::string& UniqueName() const { return FUniqueName; }
  const std::string& CurrentChannel() const { return FCurrentChannel; }
  // While the event of a received line is raised: the line quotes its text (talk, whisper,
  // emote...) and the text does not close with its quote, or the line ran past the framer's
  // limit. Such a text is not all that was said: it is shown, but never taken as a command.
  bool TextUnclosed() const { return FUnclosed; }
  // Paces the outgoing lines by the gateway's flood quota; off, they leave at once.
  bool AntiFlood() const { return FAntiFlood; }
  void SetAntiFlood(bool Value);
  // Lines waiting in the outgoing queue (over the chat API, the one whose answer is awaited too).
  int Waiting() const { return static_cast<int>(FQueue.Size()) + (FApiLine ? 1 : 0); }
  // Of those, the bot's (its guard lines and replies).
  int BotWaiting() const { return static_cast<int>(FQueue.BotWaiting()); }
  // Of those, the lines sent with this tag.
  int TaggedWaiting(std::uint32_t Tag) const { return static_cast<int>(FQueue.Tagged(Tag)); }
  // While OnLineSent runs: the tag the line was sent with (0 for none).
  std::uint32_t SentTag() const { return FSentTag; }
  // How long past the gateway's window the queue still counts a sent line: sized by the
  // round trips this connection has shown (TRoundTrips), at most FloodQuota::MaxSlackMs.
  std::int64_t QueueSlack() const { return FQueue.Slack(); }
  // The clock that paces the queue and times the link (the socket's address shares too); tests
  // drive their own.
  void SetClock(TClock Clock) {
    FClock = std::move(Clock);
    FSocket->SetClock(FClock);
  }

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
  TLineSent OnLineSent;
  TLinesDropped OnLinesDropped;
  TLineRefused OnLineRefused;
  TQueueChanged OnQueueChanged;
  // LinkState changed.
  TNotifyEvent OnLinkChanged;
  // A reply of the bot's found the queue's room for them full and was dropped: said at once,
  // once a burst (until none of the bot's lines waits), with how many so far.
  TLinesDropped OnBotLinesDropped;
  // Kicked (after the leave about ourselves) or banned (after the channel it moved us to).
  TRemoved OnRemoved;
  // Raised after the line's own event.
  TLongLine OnLongLine;
  // Over the chat API: what the person should know that no event of a line says (the gateway
  // refused the API key, a message that changed nothing, a request it never answered).
  TLinkNotice OnLinkNotice;
  // Over the chat API: once a burst of the gateway's rate-limit refusals is over, how many
  // requests waited for it and went again.
  TLinesDropped OnRateLimited;

  // 0 started; 1 no UserName; 2 no Server; 3 Port 0; 4 Port outside 1 to 65535; 5 already
  // connected or connecting; 6 the socket raised; 7 Server longer than 255 bytes; 8 an API URL
  // that may not be used (ConnectRefusal says why; nothing is opened). While waiting
  // to reconnect it connects at once. While ReconnectAutomatically is on, an attempt that fails
  // is tried again on the schedule, this first one as much as any later one.
  int Connect();
  // Ends whatever runs: the attempt, the connection or the wait to reconnect. Raises no
  // OnDisconnect. A connection is closed so that what the socket took still goes out.
  void Disconnect();
  // Queues one chat line (CR, LF and NUL dropped; split when too long), sent with CR LF once
  // the gateway has accepted the login (named us), paced while AntiFlood is on, in its class's
  // turn (the person's lines first, then the guard's, then the bot's). With no connection at
  // all it goes to the socket at once.
  // False when the line was not queued: refused, a guard line that already waits, or a reply of
  // the bot's for which there was no room. A Tag (see TOutLine) marks every piece of the line.
  bool SendLine(const std::string& Text, TOutClass Class = TOutClass::Person, std::uint32_t Tag = 0);
  // Takes back the waiting lines of one class that Which picks; returns how many.
  int WithdrawLines(TOutClass Class, const std::function<bool(const std::string&)>& Which);

  // The socket component it owns (named "Socket").
  TSockets* Socket() const { return FSocket; }
  // The chat API transport it owns (named "Api"), used when the server text is an API URL;
  // tests give it their certificate authority.
  TApiLink* Api() const { return FApi; }
  // The link is (or, with none running, would be) the chat API's: the server text is a ws://
  // or wss:// URL, and the password is the API key.
  bool OverApi() const;
  // Why Connect returned 8: the API URL that may not be used, and why.
  const std::string& ConnectRefusal() const { return FConnectRefusal; }

 protected:
  virtual void DispatchEvent(std::string EventID, std::string Event, std::string Speaker, std::string Flags,
                             std::string EventText);
  void WndProc(TMessage& Message) override;
  void SendLogin();
  void SendRaw(const std::string& Bytes);
  // False when a handler ended the component's life. Dropped: the bytes the framer dropped past
  // its limit.
  bool ParseLine(std::string_view Line, std::size_t Dropped = 0);
  void HandleData(TObject* Sender, int Socket);
  void HandleSessionConnected(TObject* Sender, int Socket);
  void HandleSessionClosed(TObject* Sender, int Socket);
  void HandleSocketError(TObject* Sender, int Socket, int Error, std::string Msg);
  void HandleLookupFailed(TObject* Sender, int Error);
  // Frames and dispatches bytes as they came from one read; HandleData hands it what GetText
  // returned.
  void HandleReceived(std::string_view Bytes);

 private:
  // How a failure or a close ends what is going on.
  using Ending = TLinkEnd;
  // Which of our own calls into the socket component is running.
  enum class SocketCall { None, Connect, Send, Receive, Close };
  class SocketCallScope;
  class Alive;

  Ending FailedStep() const;
  // Takes one step of the link's life (LinkTable) and does what its row says: the only place
  // the state changes. NotTaken when the table has no such step; otherwise 0, or 6 when the
  // attempt it started could not even start.
  static constexpr int NotTaken = -1;
  int Step(TLinkEvent Event, TLinkEnd End = TLinkEnd::None);
  // The socket component's part of an attempt that Step started.
  int Dial(unsigned Generation);
  // A login refusal, and whether it is final; None for any other text.
  TLinkEnd LoginRefusal(std::string_view Text) const;
  void NoteRefusedForNow(std::int64_t Now);
  void SetCredential(std::string& Field, const std::string& Value) {
    if (Field != Value) FCredentialsAccepted = false;
    Field = Value;
  }
  // Sets the link timer for what the state waits for next.
  void ArmLinkTimer();
  void LinkTimer();
  // Something arrived on the connection.
  void NoteHeard();
  void ScheduleEnding(Ending E);
  void TryFinishEnding();
  void FinishEnding(Ending E);
  // Question: the silence watch's, which goes ahead of every waiting line.
  void Enqueue(std::string Text, bool KeepAlive, bool Question = false);
  void SendWaiting();
  void DropWaiting();
  void ReportQueue();
  void ReportBotDropped();
  bool KeepAliveError(const std::string& Text);
  // A round trip the link showed: the queue's slack follows what the last few were.
  void NoteRoundTrip(std::int64_t Ms);
  // An attempt or a connection runs: lines go to the queue.
  bool Linked() const {
    return FState == TLinkState::Connecting || FState == TLinkState::LoggingIn || FState == TLinkState::Connected;
  }
  // An ending is decided for the current connection and waits to be finished.
  bool EndingPending() const { return FPendingEnding != Ending::None && FPendingGeneration == FGeneration; }
  std::string ReadSocket();
  // Raises the event of one line; T hands over its texts (the classes below, in BattleChat.cpp).
  class CutTexts;
  class OwnTexts;
  template <class Texts>
  void Route(ChatCode Code, std::string_view EventID, Texts& T);
  std::int64_t Now() const;
  // The way back into the channel (BattleChatReturn.cpp). Before a line's event: what it says
  // about our channel; true when it needs ActOnReturnLine after its event.
  bool NoteReturnLine(const ChatLineCut& Cut);
  // After the event of a channel line or of the leave about ourselves, while logged in.
  void ActOnReturnLine(ChatCode Code);
  // A chat line has left for the gateway at Now.
  void NoteLineLeft(const std::string& Text, std::int64_t Now);
  // The plan after a kick or a ban: to Channel (if any) after Wait, or kept out.
  void PlanReturn(TRemoval& Removal, const std::string& Channel, std::int64_t Wait, std::int64_t Now);
  void CancelReturn();
  void ReturnTimer();
  void AskReturn(const std::string& Channel);
  // The chat API link (BattleChatApi.cpp).
  void WireApi();
  int DialApi(unsigned Generation);
  void ApiOpened();
  void ApiInChat();
  void ApiRefused(TApiStatus Status, bool Key);
  void ApiClosed(TApiLinkEnd End, std::string Msg);
  void ApiChatEvent(const TApiChatEvent& Event);
  void ApiAnswer(const TApiAnswer& Answer);
  void ApiProblem(TApiProblem Problem);
  // The next waiting line as a request, at Now; false when a handler ended the component.
  bool SendOverApi(std::int64_t Now);
  // The line in flight is done with: its answer came, or the gateway wants it again.
  void ApiLineAnswered(const TApiAnswer& Answer, std::int64_t Now);
  void ApiRateLimited(std::int64_t Now);
  // A minute without a rate-limit refusal: requests go at the queue's pace again.
  void ApiQuietCheck(std::int64_t Now);
  void ApiAnswerOverdue(std::int64_t Now);
  void Notice(std::string Text);

  TSockets* FSocket = nullptr;
  LineFramer LineBuffer;   // the unfinished line
  std::string FHeld;       // bytes that arrived while a block was being dispatched
  bool FReadOwed = false;  // a read was put off because FHeld was full
  ChatLineCut FCut;        // the cut of the line being parsed, reused for every line
  bool FReceiving = false;
  bool FUnclosed = false;  // TextUnclosed
  TLinkState FState = TLinkState::NotConnected;
  TLinkEnd FLinkEnd = TLinkEnd::None;
  bool FReconnect = false;  // the window switches it on from its Options menu
  bool FInSeries = false;  // the attempt running is one of the reconnect schedule's (no box)
  bool FCredentialsAccepted = false;
  std::int64_t FRefusedSince = -1;  // the first refusal for now of the row; -1: no row
  bool FLongRefusal = false;        // the row has lasted LongRefusalMs
  bool FLongRefusalBegan = false;   // ... and this step is the one at which it did
  TTimeLimit FLimit;       // the connect's, then the login's
  TSilenceWatch FSilence;
  TReconnectSchedule FSchedule;
  std::int64_t FReconnectAt = 0;
  std::int64_t FReconnectDelay = 0;
  std::int64_t FSilentFor = 0;
  TReturnChannel FReturn;
  TKickReturn FKicks;
  std::string FKickedBy;    // from the gateway's line that we were kicked, until our leave
  std::string FBannedBy;    // likewise for a ban, until the channel it moves us to
  std::string FBannedFrom;  // the channel we were in when the ban was said
  std::string FOwnAsk;      // the line of our own way back, until it leaves
  std::string FReturnTo;    // while a way back is planned: where, when, for which connection
  std::int64_t FReturnAt = 0;
  unsigned FReturnGeneration = 0;
  bool FReturnPlanned = false;
  std::string FUserName;
  std::string FPassword;
  std::string FServer;
  int FPort = 6112;
  std::string FCurrentChannel;
  std::string FUniqueName;

  TApiLink* FApi = nullptr;
  bool FOverApi = false;  // the attempt or connection running is the API's
  std::string FConnectRefusal;
  std::string FApiHome;  // the channel the gateway gave the bot on this connection
  // The request whose answer is awaited: one at a time, so that one the gateway wants again
  // goes again in its place.
  std::optional<TOutLine> FApiLine;
  std::int64_t FApiLineId = 0;
  std::int64_t FApiLineAt = 0;
  std::int64_t FApiWait = 0;        // the rate limit's wait; 0 while none holds
  std::int64_t FApiNextAt = 0;      // no request before this
  std::int64_t FApiLimitedAt = 0;   // the last rate-limit refusal
  int FApiWaited = 0;               // requests of this burst that waited for it
  // When each kind of problem was last told (by TApiProblem).
  std::array<std::int64_t, 16> FApiNoticeAt{};
  std::array<bool, 16> FApiNoticeTold{};

  TOutQueue FQueue;
  bool FAntiFlood = true;
  bool FSending = false;
  int FOwnLinesWaiting = 0;         // keep-alive lines in the queue
  std::uint32_t FSentTag = 0;       // the tag of the line OnLineSent reports
  bool FSendFailed = false;         // the socket reported an error while taking a line
  std::int64_t FLoginSentAt = -1;   // until the login's first answer arrives
  int FReportedWaiting = 0;
  TClock FClock;
  // When each own question left, until its answer comes or TSilenceWatch::AnswerMs has passed.
  std::deque<std::int64_t> FKeepAliveReplies;
  TRoundTrips FRoundTrips;

  // Every connect, disconnect and end of a connection starts a new generation, so that an
  // ending decided for one connection never closes the next one that a handler started.
  unsigned FGeneration = 0;
  SocketCall FCall = SocketCall::None;
  int FCallDepth = 0;
  Ending FPendingEnding = Ending::None;
  unsigned FPendingGeneration = 0;
  Alive* FAlive = nullptr;  // the innermost running entry point, told when the component dies
};
