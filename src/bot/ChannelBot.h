#pragma once
// The channel bot: guards and answers in the channel on behalf of its owner. It listens to the
// chat client's events (chained after the handlers already assigned, so those run first) and
// sends only through TBattleChat::SendLine, so every line it sends is paced like any other.
// It has no widget: the windows hand it their settings and show what it reports.

#include <QPointer>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "BattleChat.h"
#include "BotSettings.h"
#include "Component.h"
#include "FloodQuota.h"
#include "NameKey.h"
#include "SeenUsers.h"
#include "SpamWatch.h"

class TChannelBot : public TComponent {
  Q_OBJECT
 public:
  // One key word answers the same speaker at most once in this time, so that two bots cannot
  // answer each other for ever.
  static constexpr std::int64_t ResponseQuietMs = 30000;
  // A speaker's commands are answered at most once in this time, so that two bots that command
  // each other cannot keep each other busy.
  static constexpr std::int64_t CommandQuietMs = 2000;
  // A ban that has left waits this long for the gateway's answer; an answer in that time is
  // taken for the oldest ban still waiting for one.
  static constexpr std::int64_t BanAnswerMs = 10000;
  // "!lastseen" names this many users.
  static constexpr std::size_t LastSeenCount = 10;
  // What the bot says in the channel is cut to one line that the queue sends whole.
  static constexpr std::size_t MaxSpokenBytes = FloodQuota::MaxTalkBytes;

  // Milliseconds on a steady clock; tests drive their own.
  using TClock = std::function<std::int64_t()>;

  enum class TNoteKind { Action, Problem };
  using TBotNote = std::function<void(TObject* Sender, TNoteKind Kind, std::string Text)>;
  using TBotSwitch = std::function<void(TObject* Sender, bool On)>;
  using TBotSeen = std::function<void(TObject* Sender, std::string Name)>;

  // Chains onto Chat's events; Chat must outlive nothing: the bot stops when it is gone.
  TChannelBot(TBattleChat* Chat, QObject* AOwner);
  ~TChannelBot() override;

  const TBotSettings& Settings() const { return FSettings; }
  void SetSettings(TBotSettings Value);
  void SetClock(TClock Clock);

  const TSeenUsers& SeenUsers() const { return FSeen; }
  // Autoban has learnt that the gateway refuses its bans in this channel, and waits until its
  // own flags change or it enters a channel.
  bool AutoBanPaused() const { return FBanPaused; }
  // Anti-idle lines sent since the person last spoke, counted while "Keep Track of # idles".
  int IdleCount() const { return FIdles; }

  // The anti-idle tick: the anti-idle text with "@time" filled in, or else the input line, in
  // the bot's own turn; nothing (and a note) while the last tick's line still waits.
  void AntiIdleTick(const std::string& InputLine);
  // The person sent a line of their own: the idle count starts again.
  void PersonSpoke();
  // Asks the gateway where each ally is ("/whereis NAME", one line each), in the bot's own turn
  // and one line waiting at a time, so that a long list never holds a ban back.
  void ScanAllies();
  // Asks the gateway about one user ("/whois NAME").
  void UserInfo(const std::string& Name);

  // Events
  TBotNote OnNote;                // a line for the log: what the bot did and why
  TNotifyEvent OnAccountsChanged;  // "!promote" or "!demote" changed Allies or Enemies
  TBotSwitch OnAutoBanChanged;    // "!autoban" switched Autoban
  TBotSeen OnSeenChanged;          // a user was seen (the name as the gateway sent it)
  TNotifyEvent OnShutdown;         // the owner asked the program to end

 private:
  void Chain();
  void HandleConnect();
  void HandleChannel(const std::string& Channel);
  void HandleShowUser(const std::string& Name, const std::string& Flags);
  void HandleJoin(const std::string& Name, const std::string& Flags);
  void HandleLeave(const std::string& Name, const std::string& Flags);
  void HandleUserFlags(const std::string& Name, const std::string& Flags);
  void HandleTalk(const std::string& Name, const std::string& Flags, const std::string& Text);
  void HandleEmote(const std::string& Name, const std::string& Flags, const std::string& Text);
  void HandleWhisper(const std::string& Name, const std::string& Flags, const std::string& Text);
  void HandleBanAnswer(std::string_view Text, bool Error);
  void HandleLineSent(const std::string& Text);
  void HandleLineRefused(const std::string& Text, const std::string& Reason);

  // The allies and enemies by name, made again whenever the lists change: the bot asks
  // about every speaker, and a long list must not cost more per line.
  void IndexNames();
  bool IsSelf(std::string_view Name) const;
  bool IsOwner(std::string_view Name) const;
  bool IsAlly(std::string_view Name) const;
  bool IsEnemy(std::string_view Name) const;
  bool MayCommand(std::string_view Name) const;
  // The text of the line being handled did not close with its quote: it is not all that was
  // said (or not what was said), so it is never taken as a command.
  bool TextCutShort() const;
  // A name the bot may put into a command: not empty, no byte at or below a blank.
  bool Usable(std::string_view Name, std::string_view What);
  bool Guarding() const;
  // The user's record, valid while the line is handled (null for an empty name).
  TSeenUser* See(const std::string& Name, const std::string& Flags, std::string_view What, std::int64_t Now);

  void GuardEntry(const std::string& Name);
  void NoteSelfFlags(std::string_view Flags);
  void PauseAutoBan();
  void ResumeAutoBan();
  // User: the speaker's record when the line is a sighting; else it is looked up.
  bool CatchSpammer(const std::string& Name, const std::string& Text, std::int64_t Now, TSeenUser* User);
  // True when the line was a command the speaker may give (and it was carried out).
  bool RunCommand(const std::string& Name, const std::string& Text, bool Whispered);
  void Respond(TUserNotes& Notes, const std::string& Name, const std::string& Text, std::int64_t Now);

  // Lines out. What the bot says from commands and responses never begins with "/", and a
  // line said for someone other than the owner never with "!": OwnersWords when the owner
  // asked for it. False when it was not said for that reason.
  bool Say(std::string_view Text, const std::string& For, bool OwnersWords);
  void Reply(const std::string& To, bool Whispered, std::string_view Text);
  bool Send(const std::string& Line, TOutClass Class = TOutClass::Bot, std::uint32_t Tag = 0);
  void ScanNext();
  void Note(TNoteKind Kind, const std::string& Text);

  std::string SeenText(const std::string& Name) const;
  std::string InfoText(const std::string& Name) const;
  std::string LastSeenText() const;
  std::string SystemText() const;
  std::string Promote(const std::string& Name);
  std::string Demote(const std::string& Name);
  void SwitchAutoBan(bool On);

  QPointer<TBattleChat> FChat;
  TBotSettings FSettings;
  TClock FClock;
  std::int64_t FStarted = 0;
  TSeenUsers FSeen;
  TSpamWatch FSpam;
  int FIdles = 0;
  std::unordered_map<std::string, std::string> FMembers;  // lowered name -> name, this channel
  TNameSet FAllyNames;
  TNameSet FEnemyNames;
  std::unordered_set<std::string> FBanned;                // lowered names banned for this entry
  std::unordered_set<std::string> FRefused;  // lowered names whose ban was refused, until they enter again
  struct TBanSent {
    std::string Key;   // the lowered name
    std::string Name;  // as the ban named it
    std::int64_t At;
  };
  std::deque<TBanSent> FBansAnswering;  // the bot's bans that left, in order, awaiting their answers
  bool FBanPaused = false;
  bool FNoSquelchTold = false;  // over the chat API: Squelch Spammers said it cannot squelch
  unsigned FSelfFlags = 0;  // the bot's own flags in this channel, once said
  bool FSelfFlagsKnown = false;
  std::deque<std::string> FScan;  // allies Scan Allies has still to ask about
  std::vector<TStarPattern> FPatterns;  // one for each row of Responses
  std::unordered_map<std::string, std::int64_t> FCommanded;  // lowered speaker -> last command answered
};
