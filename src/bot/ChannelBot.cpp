#include "ChannelBot.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "BanAnswer.h"
#include "BotText.h"
#include "Dialogs.h"

namespace {

// Chains Handler after what Slot already holds: the earlier handler runs first, then the
// bot's (while the bot lives), guarded so that no error of the bot's leaves through the chat
// client.
template <class Slot, class Handler>
void ChainSlot(Slot& Event, QPointer<TChannelBot> Owner, Handler Bot) {
  Slot previous = std::move(Event);
  Event = [previous = std::move(previous), Owner, Bot = std::move(Bot)](auto... Args) {
    if (previous) previous(Args...);
    // The bot is the last to hear them: it takes the texts rather than copies.
    if (Owner) Guarded([&] { Bot(std::move(Args)...); });
  };
}

// The bot reads its clock on every line it hears and counts in seconds: the coarse clock, which
// the system keeps at its tick (a few milliseconds), costs no reading of the hardware's counter.
std::int64_t SteadyMilliseconds() {
  timespec coarse{};
  if (::clock_gettime(CLOCK_MONOTONIC_COARSE, &coarse) == 0)
    return static_cast<std::int64_t>(coarse.tv_sec) * 1000 + coarse.tv_nsec / 1'000'000;
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool Listed(const std::vector<std::string>& List, std::string_view Name) {
  return std::any_of(List.begin(), List.end(), [Name](const std::string& e) { return SameName(e, Name); });
}

// The flags field's bits (four hex digits); 0 when it is none.
unsigned FlagBits(std::string_view Flags) {
  unsigned bits = 0;
  for (const char c : Flags) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0 || bits > 0xFFFFFFu) return 0;
    bits = bits * 16 + static_cast<unsigned>(digit);
  }
  return bits;
}

constexpr unsigned SquelchedFlag = 0x20;

// A name as the log may show it: control bytes and blanks as "?".
std::string Shown(std::string_view Name) {
  std::string shown(Name);
  for (char& c : shown)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) c = '?';
  return shown;
}

constexpr std::string_view BanCommand = "/ban ";
// What other bots take a command word to begin with.
constexpr char CommandPrefix = '!';

// The marks of the bot's lines that it follows until they leave (TOutLine::Tag): its bans,
// whose answers it waits for; Scan Allies' questions, one at a time; the anti-idle line.
constexpr std::uint32_t BanTag = 1;
constexpr std::uint32_t ScanTag = 2;
constexpr std::uint32_t IdleTag = 3;

bool IsBan(const std::string& Line) {
  return Line.size() > BanCommand.size() && SameName(std::string_view(Line).substr(0, BanCommand.size()), BanCommand);
}

}  // namespace

TChannelBot::TChannelBot(TBattleChat* Chat, QObject* AOwner)
    : TComponent(AOwner), FChat(Chat), FClock(SteadyMilliseconds), FStarted(FClock()) {
  Chain();
}

TChannelBot::~TChannelBot() = default;

void TChannelBot::SetSettings(TBotSettings Value) {
  FSettings = std::move(Value);
  IndexNames();
  FPatterns.clear();
  for (const auto& [keyWord, response] : FSettings.Responses)
    FPatterns.push_back(FSettings.Pattern ? FSettings.Pattern(keyWord) : TStarPattern("*" + keyWord + "*", false));
}

void TChannelBot::IndexNames() {
  FAllyNames.clear();
  FEnemyNames.clear();
  FAllyNames.insert(FSettings.Allies.begin(), FSettings.Allies.end());
  FEnemyNames.insert(FSettings.Enemies.begin(), FSettings.Enemies.end());
}

void TChannelBot::SetClock(TClock Clock) {
  FClock = Clock ? std::move(Clock) : TClock(SteadyMilliseconds);
  FStarted = FClock();
}

void TChannelBot::Chain() {
  TBattleChat* chat = FChat;
  if (!chat) return;
  const QPointer<TChannelBot> self(this);
  ChainSlot(chat->OnConnect, self, [this](TObject*) { HandleConnect(); });
  ChainSlot(chat->OnChannel, self, [this](TObject*, std::string, std::string, std::string Text) { HandleChannel(Text); });
  ChainSlot(chat->OnShowUser, self,
            [this](TObject*, std::string Name, std::string Flags, std::string) { HandleShowUser(Name, Flags); });
  ChainSlot(chat->OnJoin, self, [this](TObject*, std::string Name, std::string Flags, std::string) { HandleJoin(Name, Flags); });
  ChainSlot(chat->OnLeave, self,
            [this](TObject*, std::string Name, std::string Flags, std::string) { HandleLeave(Name, Flags); });
  ChainSlot(chat->OnUserFlags, self,
            [this](TObject*, std::string Name, std::string Flags, std::string) { HandleUserFlags(Name, Flags); });
  ChainSlot(chat->OnTalk, self, [this](TObject*, std::string Name, std::string Flags, std::string Text) {
    HandleTalk(Name, Flags, Text);
  });
  ChainSlot(chat->OnEmote, self, [this](TObject*, std::string Name, std::string Flags, std::string Text) {
    HandleEmote(Name, Flags, Text);
  });
  ChainSlot(chat->OnWhisper, self, [this](TObject*, std::string Name, std::string Flags, std::string Text) {
    HandleWhisper(Name, Flags, Text);
  });
  ChainSlot(chat->OnInfo, self,
            [this](TObject*, std::string, std::string, std::string Text) { HandleBanAnswer(Text, false); });
  ChainSlot(chat->OnError, self, [this](TObject*, std::string, std::string, std::string, std::string, std::string Text) {
    HandleBanAnswer(Text, true);
  });
  ChainSlot(chat->OnLineSent, self, [this](TObject*, std::string Text) { HandleLineSent(Text); });
  ChainSlot(chat->OnLineRefused, self,
            [this](TObject*, std::string Text, std::string Reason) { HandleLineRefused(Text, Reason); });
  // Said at once, once a burst: the bans and squelches are never among them.
  ChainSlot(chat->OnBotLinesDropped, self, [this](TObject*, int) {
    Note(TNoteKind::Problem,
         "The bot has more lines than the queue takes: its replies are dropped until those waiting have left");
  });
}

// --- Who is who ---

bool TChannelBot::IsSelf(std::string_view Name) const {
  if (!FChat) return false;
  const std::string& self = FChat->UniqueName();
  return !self.empty() && SameName(Name, self);
}
bool TChannelBot::IsOwner(std::string_view Name) const {
  return !FSettings.Owner.empty() && SameName(Name, FSettings.Owner);
}
bool TChannelBot::IsAlly(std::string_view Name) const {
  return !FAllyNames.empty() && FAllyNames.count(Name) != 0;
}
bool TChannelBot::IsEnemy(std::string_view Name) const {
  return !FEnemyNames.empty() && FEnemyNames.count(Name) != 0;
}
bool TChannelBot::MayCommand(std::string_view Name) const {
  return IsOwner(Name) || (FSettings.RespondToAllies && IsAlly(Name));
}

bool TChannelBot::TextCutShort() const { return FChat && FChat->TextUnclosed(); }

bool TChannelBot::Usable(std::string_view Name, std::string_view What) {
  if (Name.empty()) return false;
  const bool odd = std::any_of(Name.begin(), Name.end(), [](char c) {
    return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
  });
  if (!odd) return true;
  Note(TNoteKind::Problem, std::string(What) + ": skipped the name \"" + Shown(Name) +
                               "\", which holds a blank or a control byte");
  return false;
}

bool TChannelBot::Guarding() const {
  if (!FSettings.AutoBan || !FChat) return false;
  return FSettings.PrivateChannels.empty() || Listed(FSettings.PrivateChannels, FChat->CurrentChannel());
}

TSeenUser* TChannelBot::See(const std::string& Name, const std::string& Flags, std::string_view What,
                            std::int64_t Now) {
  bool created = false;
  TSeenUser* user =
      FSeen.See(Name, Now, FChat ? std::string_view(FChat->CurrentChannel()) : std::string_view(), Flags, What, &created);
  // Someone who whispered before they were seen brings the spam watch's count of their lines.
  if (user && created) FSpam.Seen(Name, user->Notes.Spam);
  if (OnSeenChanged) OnSeenChanged(this, Name);
  return user;
}

// --- Events of the chat client ---

void TChannelBot::HandleConnect() {
  // A new connection: the gateway has forgotten our squelches, and we are in no channel yet.
  FSpam.Forget();
  FMembers.clear();
  FBanned.clear();
  FRefused.clear();
  FBansAnswering.clear();
  FBanPaused = false;
  FSelfFlagsKnown = false;
  // The queue's lines went with the old connection.
  FScan.clear();
}

void TChannelBot::HandleChannel(const std::string&) {
  FMembers.clear();
  FBanned.clear();
  FRefused.clear();
  FBansAnswering.clear();
  FSpam.Forget();
  // Bans meant for the channel left behind must not reach the new one.
  if (FChat) FChat->WithdrawLines(TOutClass::Guard, IsBan);
  // A new channel, new rights: Autoban tries again with whoever is listed there.
  FBanPaused = false;
  FSelfFlagsKnown = false;
}

void TChannelBot::HandleShowUser(const std::string& Name, const std::string& Flags) {
  if (Name.empty()) return;
  if (IsSelf(Name)) {
    NoteSelfFlags(Flags);
    return;
  }
  FMembers[LowerName(Name)] = Name;
  See(Name, Flags, "in the channel", FClock());
  GuardEntry(Name);
}

void TChannelBot::HandleJoin(const std::string& Name, const std::string& Flags) {
  if (Name.empty() || IsSelf(Name)) return;
  const std::string key = LowerName(Name);
  FMembers[key] = Name;
  // A new entry.
  FBanned.erase(key);
  FRefused.erase(key);
  See(Name, Flags, "joining", FClock());
  GuardEntry(Name);
}

void TChannelBot::HandleLeave(const std::string& Name, const std::string& Flags) {
  if (Name.empty()) return;
  if (IsSelf(Name)) {
    // Put out of the channel (a kick): nobody is with us until the client goes back, and bans
    // waiting for the channel would be refused as if the bot lacked the rights.
    HandleChannel(std::string());
    return;
  }
  const std::string key = LowerName(Name);
  FMembers.erase(key);
  FBanned.erase(key);
  FRefused.erase(key);
  // Someone who leaves starts afresh.
  if (TSeenUser* user = See(Name, Flags, "leaving", FClock())) FSpam.Left(user->Notes.Spam);
}

void TChannelBot::HandleUserFlags(const std::string& Name, const std::string& Flags) {
  if (Name.empty()) return;
  if (IsSelf(Name)) {
    // Our own flags changed: our rights may have, worth another try. The same flags said again
    // (gateways often say them twice) change nothing.
    const bool known = FSelfFlagsKnown;
    const unsigned before = FSelfFlags;
    NoteSelfFlags(Flags);
    if (!known || FSelfFlags != before) ResumeAutoBan();
    return;
  }
  TSeenUser* user = See(Name, Flags, "in the channel", FClock());
  // Unsquelched by hand: the spam watch may catch them again.
  if (user && (FlagBits(Flags) & SquelchedFlag) == 0) FSpam.Unsquelched(user->Notes.Spam);
}

void TChannelBot::HandleTalk(const std::string& Name, const std::string& Flags, const std::string& Text) {
  if (Name.empty() || IsSelf(Name)) return;
  // One reading of the clock for the whole line.
  const std::int64_t now = FClock();
  // The speaker's record serves the whole line: one look-up of the name. Nothing before
  // Respond has acted when it is reached, so the record is still the speaker's.
  TSeenUser* user = See(Name, Flags, "talking", now);
  if (CatchSpammer(Name, Text, now, user)) return;
  if (!TextCutShort() && RunCommand(Name, Text, false)) return;
  Respond(user->Notes, Name, Text, now);
}

void TChannelBot::HandleEmote(const std::string& Name, const std::string& Flags, const std::string& Text) {
  if (Name.empty() || IsSelf(Name)) return;
  const std::int64_t now = FClock();
  CatchSpammer(Name, Text, now, See(Name, Flags, "emoting", now));
}

void TChannelBot::HandleWhisper(const std::string& Name, const std::string&, const std::string& Text) {
  if (Name.empty() || IsSelf(Name)) return;
  // Not a sighting: a whisper may come from outside the channel.
  if (CatchSpammer(Name, Text, FClock(), nullptr)) return;
  if (!TextCutShort()) RunCommand(Name, Text, true);
}

// --- Autoban ---

void TChannelBot::GuardEntry(const std::string& Name) {
  if (!Guarding() || FBanPaused || IsSelf(Name) || IsOwner(Name) || IsAlly(Name)) return;
  if (FSettings.EnemiesOnly && !IsEnemy(Name)) return;
  const std::string key = LowerName(Name);
  if (FRefused.count(key) != 0) return;                   // refused once: not until they enter again
  if (!FBanned.insert(key).second) return;                 // once for one entry
  if (!Usable(Name, "Autoban")) return;
  // The record that the ban is the bot's goes with the line (its tag), not with this entry:
  // when it still waits from an earlier entry, it stays the bot's.
  if (!Send(std::string(BanCommand) + Name, TOutClass::Guard, BanTag)) return;  // already waiting
  Note(TNoteKind::Action, "Autoban: banning " + Name);
}

void TChannelBot::NoteSelfFlags(std::string_view Flags) {
  FSelfFlags = FlagBits(Flags);
  FSelfFlagsKnown = true;
}

void TChannelBot::HandleLineSent(const std::string& Text) {
  if (!FChat) return;
  switch (FChat->SentTag()) {
    case BanTag:
      if (IsBan(Text)) {
        std::string name = Text.substr(BanCommand.size());
        FBansAnswering.push_back({LowerName(name), std::move(name), FClock()});
      }
      return;
    case ScanTag:
      ScanNext();
      return;
    default:
      return;
  }
}

// A line of the bot's that went nowhere, or that the gateway answered with a refusal of its
// own (over the chat API, which answers every request).
void TChannelBot::HandleLineRefused(const std::string& Text, const std::string& Reason) {
  if (!FChat) return;
  switch (FChat->SentTag()) {
    case BanTag:
      if (IsBan(Text)) {
        std::string name = Text.substr(BanCommand.size());
        FRefused.insert(LowerName(name));
        Note(TNoteKind::Problem, "Autoban: the gateway would not ban " + name + " (" + Reason +
                                     "); not tried again until " + name + " enters again");
      }
      return;
    case ScanTag:
      ScanNext();  // the scan goes on with the next ally
      return;
    default:
      return;
  }
}

// The bot learns whether it may ban from the gateway's answers, not from its flags: which
// flags allow a ban differs from gateway to gateway. The gateway answers a connection's lines
// in order, so an answer belongs to the oldest ban still waiting for one.
void TChannelBot::HandleBanAnswer(std::string_view Text, bool Error) {
  if (FBansAnswering.empty()) return;  // most lines come while no ban waits
  const std::int64_t now = FClock();
  while (!FBansAnswering.empty() && now - FBansAnswering.front().At > BanAnswerMs) FBansAnswering.pop_front();
  if (FBansAnswering.empty()) return;
  const TBanAnswer answer = ReadBanAnswer(Text, Error);
  switch (answer.Kind) {
    case TBanAnswerKind::None:
      return;
    case TBanAnswerKind::Banned: {
      // Those before it had their answers too, understood or not.
      const auto done = std::find_if(FBansAnswering.begin(), FBansAnswering.end(),
                                     [&](const TBanSent& Ban) { return SameName(Ban.Key, answer.Name); });
      if (done != FBansAnswering.end()) FBansAnswering.erase(FBansAnswering.begin(), std::next(done));
      return;
    }
    case TBanAnswerKind::NotThisUser: {
      const TBanSent ban = std::move(FBansAnswering.front());
      FBansAnswering.pop_front();
      FRefused.insert(ban.Key);
      Note(TNoteKind::Problem, "Autoban: the gateway would not ban " + ban.Name + " (" + std::string(Text) +
                                   "); not tried again until " + ban.Name + " enters again");
      return;
    }
    case TBanAnswerKind::NoRights:
      FRefused.insert(FBansAnswering.front().Key);
      FBansAnswering.pop_front();
      PauseAutoBan();
      return;
  }
}

void TChannelBot::PauseAutoBan() {
  if (FBanPaused) return;
  FBanPaused = true;
  // The bans still waiting would be refused too: they go, and may be tried when rights change.
  if (FChat) {
    FChat->WithdrawLines(TOutClass::Guard, [this](const std::string& Line) {
      if (!IsBan(Line)) return false;
      FBanned.erase(LowerName(std::string_view(Line).substr(BanCommand.size())));
      return true;
    });
  }
  Note(TNoteKind::Problem, "Autoban: the gateway refused a ban; the bot lacks the rights to ban in " +
                               (FChat ? FChat->CurrentChannel() : std::string()) +
                               " and bans nobody there until its rights change");
}

void TChannelBot::ResumeAutoBan() {
  if (!FBanPaused) return;
  FBanPaused = false;
  if (!Guarding()) return;
  Note(TNoteKind::Action, "Autoban: the bot's rights changed; trying again");
  // Copies: a ban's handlers may change the members.
  std::vector<std::string> present;
  for (const auto& [key, name] : FMembers) present.push_back(name);
  std::sort(present.begin(), present.end());
  for (const std::string& name : present) GuardEntry(name);
}

void TChannelBot::SwitchAutoBan(bool On) {
  if (FSettings.AutoBan == On) return;
  FSettings.AutoBan = On;
  Note(TNoteKind::Action, std::string("Autoban switched ") + (On ? "on" : "off"));
  if (OnAutoBanChanged) OnAutoBanChanged(this, On);
}

// --- Squelch Spammers ---

bool TChannelBot::CatchSpammer(const std::string& Name, const std::string& Text, std::int64_t Now, TSeenUser* User) {
  if (!FSettings.SquelchSpammers || IsOwner(Name) || IsAlly(Name)) return false;
  if (!User) User = FSeen.Find(Name);
  const TSpamWatch::Verdict verdict = FSpam.Line(User ? User->Notes.Spam : FSpam.Unseen(Name, Now), Text, Now);
  if (verdict == TSpamWatch::Verdict::Fine) return false;
  if (FChat && FChat->OverApi()) {
    // The chat API has no squelch: said once a connection rather than refused for every one.
    if (!std::exchange(FNoSquelchTold, true))
      Note(TNoteKind::Problem, "Squelch Spammers: the chat API cannot squelch; " + Name + " and other spammers are not squelched");
    return true;
  }
  if (!Usable(Name, "Squelch Spammers") || !Send("/squelch " + Name, TOutClass::Guard)) return true;  // waits already
  Note(TNoteKind::Action, "Squelch Spammers: squelching " + Name +
                              (verdict == TSpamWatch::Verdict::TooFast ? " (more than 5 lines in 5 seconds)"
                                                                       : " (the same line 3 times running)"));
  return true;
}

// --- Key-word responses ---

void TChannelBot::Respond(TUserNotes& Notes, const std::string& Name, const std::string& Text, std::int64_t Now) {
  auto& answered = Notes.Answered;
  for (std::size_t row = 0; row < FSettings.Responses.size(); ++row) {
    const auto& [keyWord, response] = FSettings.Responses[row];
    if (keyWord.empty() || response.empty()) continue;
    // The speaker's quiet time first: it is known without reading the line.
    const auto last = std::find_if(answered.begin(), answered.end(),
                                   [&](const auto& Answer) { return SameName(Answer.first, keyWord); });
    if (last != answered.end() && Now - last->second < ResponseQuietMs) continue;
    if (!FPatterns[row].Matches(Text)) continue;
    if (last != answered.end()) {
      last->second = Now;
    } else {
      std::erase_if(answered, [Now](const auto& Answer) { return Now - Answer.second >= ResponseQuietMs; });
      answered.emplace_back(keyWord, Now);
    }
    // The response is the owner's: a "!" it begins with is theirs, one from the name is not.
    Say(ReplaceAll(response, "@user", Name), Name, SpokenText(response).starts_with(CommandPrefix));
    return;  // one response a line
  }
}

// --- Anti-idle and the side buttons ---

void TChannelBot::AntiIdleTick(const std::string& InputLine) {
  // One waits at most: on a link that holds lines back they must not pile up.
  if (FChat && FChat->TaggedWaiting(IdleTag) > 0) {
    Note(TNoteKind::Problem, "Anti-idle: the last anti-idle line has not left yet; this one is not sent");
    return;
  }
  if (FSettings.KeepTrackOfIdles) ++FIdles;
  // The person's own text, as they typed it: it may be one of the gateway's commands. In the
  // bot's turn, after the guard's lines, and never dropped for room (it is tagged).
  Send(FSettings.AntiIdleText.empty() ? InputLine
                                      : ReplaceAll(FSettings.AntiIdleText, "@time", std::to_string(FIdles)),
       TOutClass::Bot, IdleTag);
}

void TChannelBot::PersonSpoke() { FIdles = 0; }

void TChannelBot::ScanAllies() {
  std::vector<std::string> allies;
  for (const std::string& ally : FSettings.Allies)
    if (Usable(ally, "Scan Allies")) allies.push_back(ally);
  if (allies.empty()) {
    Note(TNoteKind::Problem, "Scan Allies: the allies list is empty");
    return;
  }
  Note(TNoteKind::Action, "Scan Allies: asking where " + std::to_string(allies.size()) +
                              (allies.size() == 1 ? " ally is" : " allies are"));
  FScan.assign(allies.begin(), allies.end());
  // In the bot's own turn, one line waiting at a time (the next when it has left), so that
  // however many allies there are, a ban never waits behind more than one of them.
  if (FChat && FChat->TaggedWaiting(ScanTag) == 0) ScanNext();
}

void TChannelBot::ScanNext() {
  while (!FScan.empty()) {
    const std::string name = std::move(FScan.front());
    FScan.pop_front();
    if (Send("/whereis " + name, TOutClass::Bot, ScanTag)) return;
  }
}

void TChannelBot::UserInfo(const std::string& Name) {
  if (Usable(Name, "User Info")) Send("/whois " + Name, TOutClass::Person);
}

// --- Lines out ---

bool TChannelBot::Send(const std::string& Line, TOutClass Class, std::uint32_t Tag) {
  return FChat && FChat->SendLine(Line, Class, Tag);
}

bool TChannelBot::Say(std::string_view Text, const std::string& For, bool OwnersWords) {
  const std::string line = SpokenText(OneLine(SpokenText(Text), MaxSpokenBytes));
  if (line.empty()) return true;
  // Another bot that takes this one for its owner would obey it. Not said rather than marked:
  // a blank in front is trimmed by many bots, and a mark leaves the command for those that
  // look for it anywhere in the line.
  if (line.front() == CommandPrefix && !OwnersWords) {
    Note(TNoteKind::Problem, "Not said for " + Shown(For) + ": a line that begins with \"" + CommandPrefix +
                                 "\" could command another bot; only the owner may have it said");
    return false;
  }
  Send(line);
  return true;
}

void TChannelBot::Reply(const std::string& To, bool Whispered, std::string_view Text) {
  if (!Whispered) {
    Say(Text, To, IsOwner(To));
    return;
  }
  const std::string line = SpokenText(Text);
  if (!line.empty() && Usable(To, "Whispered answer")) Send("/w " + To + " " + line);
}

void TChannelBot::Note(TNoteKind Kind, const std::string& Text) {
  if (OnNote) OnNote(this, Kind, Text);
}
