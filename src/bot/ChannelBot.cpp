#include "ChannelBot.h"

#include <algorithm>
#include <chrono>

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

std::int64_t SteadyMilliseconds() {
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

bool IsBan(const std::string& Line) {
  return Line.size() > BanCommand.size() && SameName(std::string_view(Line).substr(0, BanCommand.size()), BanCommand);
}

// Forgets the oldest entries of a map of times once it grows past a bound.
template <class Map>
void Prune(Map& Times, std::int64_t Now, std::int64_t Keep) {
  if (Times.size() <= 1000) return;
  for (auto it = Times.begin(); it != Times.end();) it = Now - it->second >= Keep ? Times.erase(it) : std::next(it);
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
  ChainSlot(chat->OnInfo, self, [this](TObject*, std::string, std::string, std::string Text) { HandleInfo(Text); });
  ChainSlot(chat->OnError, self, [this](TObject*, std::string, std::string, std::string, std::string, std::string Text) {
    HandleError(Text);
  });
  ChainSlot(chat->OnLineSent, self, [this](TObject*, std::string Text) { HandleLineSent(Text); });
  ChainSlot(chat->OnBotLinesDropped, self, [this](TObject*, int Count) {
    Note(TNoteKind::Problem, "The bot had more lines than the queue takes: " + std::to_string(Count) +
                                 (Count == 1 ? " of them was dropped" : " of them were dropped"));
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

void TChannelBot::See(const std::string& Name, const std::string& Flags, std::string_view What, std::int64_t Now) {
  FSeen.See(Name, Now, FChat ? std::string_view(FChat->CurrentChannel()) : std::string_view(), Flags, What);
  if (OnSeenChanged) OnSeenChanged(this, Name);
}

// --- Events of the chat client ---

void TChannelBot::HandleConnect() {
  // A new connection: the gateway has forgotten our squelches, and we are in no channel yet.
  FSpam.Forget();
  FMembers.clear();
  FBanned.clear();
  FRefused.clear();
  FQueuedBans.clear();
  FBansAnswering.clear();
  FBanPaused = false;
}

void TChannelBot::HandleChannel(const std::string&) {
  FMembers.clear();
  FBanned.clear();
  FRefused.clear();
  FBansAnswering.clear();
  FSpam.Forget();
  // Bans meant for the channel left behind must not reach the new one.
  if (FChat) FChat->WithdrawLines(TOutClass::Guard, IsBan);
  FQueuedBans.clear();
  // A new channel, new rights: Autoban tries again with whoever is listed there.
  FBanPaused = false;
}

void TChannelBot::HandleShowUser(const std::string& Name, const std::string& Flags) {
  if (Name.empty() || IsSelf(Name)) return;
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
  FSpam.Left(Name);
  See(Name, Flags, "leaving", FClock());
}

void TChannelBot::HandleUserFlags(const std::string& Name, const std::string& Flags) {
  if (Name.empty()) return;
  if (IsSelf(Name)) {
    // Our own rights changed (or were said again): worth another try.
    ResumeAutoBan();
    return;
  }
  See(Name, Flags, "in the channel", FClock());
  // Unsquelched by hand: the spam watch may catch them again.
  if ((FlagBits(Flags) & SquelchedFlag) == 0) FSpam.Unsquelched(Name);
}

void TChannelBot::HandleTalk(const std::string& Name, const std::string& Flags, const std::string& Text) {
  if (Name.empty() || IsSelf(Name)) return;
  // One reading of the clock for the whole line.
  const std::int64_t now = FClock();
  See(Name, Flags, "talking", now);
  if (CatchSpammer(Name, Text, now)) return;
  if (!TextCutShort() && RunCommand(Name, Text, false)) return;
  Respond(Name, Text, now);
}

void TChannelBot::HandleEmote(const std::string& Name, const std::string& Flags, const std::string& Text) {
  if (Name.empty() || IsSelf(Name)) return;
  const std::int64_t now = FClock();
  See(Name, Flags, "emoting", now);
  CatchSpammer(Name, Text, now);
}

void TChannelBot::HandleWhisper(const std::string& Name, const std::string&, const std::string& Text) {
  if (Name.empty() || IsSelf(Name)) return;
  if (CatchSpammer(Name, Text, FClock())) return;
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
  // Known as ours before it is sent: with nothing waiting it leaves at once.
  FQueuedBans.insert(key);
  if (!Send(std::string(BanCommand) + Name, TOutClass::Guard)) {  // already waiting, or no room
    FQueuedBans.erase(key);
    return;
  }
  Note(TNoteKind::Action, "Autoban: banning " + Name);
}

// The bot learns whether it may ban from the gateway's answers, not from its flags: which
// flags allow a ban differs from gateway to gateway.
void TChannelBot::HandleLineSent(const std::string& Text) {
  if (!IsBan(Text)) return;
  std::string key = LowerName(std::string_view(Text).substr(BanCommand.size()));
  if (FQueuedBans.erase(key) == 0) return;  // the person's own ban
  FBansAnswering.emplace_back(std::move(key), FClock());
}

void TChannelBot::HandleInfo(const std::string& Text) {
  static constexpr std::string_view done = " has been banned by ";
  const std::size_t at = Text.find(done);
  if (at == std::string::npos) return;
  const std::string key = LowerName(std::string_view(Text).substr(0, at));
  std::erase_if(FBansAnswering, [&](const auto& Ban) { return Ban.first == key; });
}

void TChannelBot::HandleError(const std::string& Text) {
  const std::int64_t now = FClock();
  while (!FBansAnswering.empty() && now - FBansAnswering.front().second > BanAnswerMs) FBansAnswering.pop_front();
  if (FBansAnswering.empty()) return;
  // A line the flood quota kept back was never read: that says nothing about rights.
  if (Text.find("quota") != std::string::npos) return;
  FRefused.insert(FBansAnswering.front().first);
  FBansAnswering.pop_front();
  PauseAutoBan();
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
  FQueuedBans.clear();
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

bool TChannelBot::CatchSpammer(const std::string& Name, const std::string& Text, std::int64_t Now) {
  if (!FSettings.SquelchSpammers || IsOwner(Name) || IsAlly(Name)) return false;
  const TSpamWatch::Verdict verdict = FSpam.Line(Name, Text, Now);
  if (verdict == TSpamWatch::Verdict::Fine) return false;
  if (!Usable(Name, "Squelch Spammers") || !Send("/squelch " + Name, TOutClass::Guard)) return true;
  Note(TNoteKind::Action, "Squelch Spammers: squelching " + Name +
                              (verdict == TSpamWatch::Verdict::TooFast ? " (more than 5 lines in 5 seconds)"
                                                                       : " (the same line 3 times running)"));
  return true;
}

// --- Key-word responses ---

void TChannelBot::Respond(const std::string& Name, const std::string& Text, std::int64_t Now) {
  for (std::size_t row = 0; row < FSettings.Responses.size(); ++row) {
    const auto& [keyWord, response] = FSettings.Responses[row];
    if (keyWord.empty() || response.empty() || !FPatterns[row].Matches(Text)) continue;
    FAnswerKey.assign(keyWord).append(1, '\n').append(Name);
    const auto last = FAnswered.find(FAnswerKey);
    if (last != FAnswered.end() && Now - last->second < ResponseQuietMs) continue;
    Prune(FAnswered, Now, ResponseQuietMs);
    FAnswered[FAnswerKey] = Now;
    Say(ReplaceAll(response, "@user", Name));
    return;  // one response a line
  }
}

// --- Anti-idle and the side buttons ---

void TChannelBot::AntiIdleTick(const std::string& InputLine) {
  if (FSettings.KeepTrackOfIdles) ++FIdles;
  // The person's own text, as they typed it: it may be one of the gateway's commands.
  Send(FSettings.AntiIdleText.empty() ? InputLine
                                      : ReplaceAll(FSettings.AntiIdleText, "@time", std::to_string(FIdles)));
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
  // Asked for by the person: in the person's turn.
  for (const std::string& name : allies) Send("/whereis " + name, TOutClass::Person);
}

void TChannelBot::UserInfo(const std::string& Name) {
  if (Usable(Name, "User Info")) Send("/whois " + Name, TOutClass::Person);
}

// --- Lines out ---

bool TChannelBot::Send(const std::string& Line, TOutClass Class) { return FChat && FChat->SendLine(Line, Class); }

void TChannelBot::Say(std::string_view Text) {
  const std::string line = SpokenText(OneLine(SpokenText(Text), MaxSpokenBytes));
  if (!line.empty()) Send(line);
}

void TChannelBot::Reply(const std::string& To, bool Whispered, std::string_view Text) {
  if (!Whispered) {
    Say(Text);
    return;
  }
  const std::string line = SpokenText(Text);
  if (!line.empty() && Usable(To, "Whispered answer")) Send("/w " + To + " " + line);
}

void TChannelBot::Note(TNoteKind Kind, const std::string& Text) {
  if (OnNote) OnNote(this, Kind, Text);
}
