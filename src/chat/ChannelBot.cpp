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
    if (Owner) Guarded([&] { Bot(Args...); });
  };
}

std::int64_t SteadyMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool Listed(const std::vector<std::string>& List, std::string_view Name) {
  return std::any_of(List.begin(), List.end(), [Name](const std::string& e) { return SameName(e, Name); });
}

}  // namespace

TChannelBot::TChannelBot(TBattleChat* Chat, QObject* AOwner)
    : TComponent(AOwner), FChat(Chat), FClock(SteadyMilliseconds), FStarted(FClock()) {
  Chain();
}

TChannelBot::~TChannelBot() = default;

void TChannelBot::SetSettings(TBotSettings Value) { FSettings = std::move(Value); }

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
}

// --- Who is who ---

bool TChannelBot::IsSelf(std::string_view Name) const {
  return FChat && !FChat->UniqueName().empty() && SameName(Name, FChat->UniqueName());
}
bool TChannelBot::IsOwner(std::string_view Name) const {
  return !FSettings.Owner.empty() && SameName(Name, FSettings.Owner);
}
bool TChannelBot::IsAlly(std::string_view Name) const { return Listed(FSettings.Allies, Name); }
bool TChannelBot::IsEnemy(std::string_view Name) const { return Listed(FSettings.Enemies, Name); }
bool TChannelBot::MayCommand(std::string_view Name) const {
  return IsOwner(Name) || (FSettings.RespondToAllies && IsAlly(Name));
}

bool TChannelBot::Guarding() const {
  if (!FSettings.AutoBan || !FChat) return false;
  return FSettings.PrivateChannels.empty() || Listed(FSettings.PrivateChannels, FChat->CurrentChannel());
}

void TChannelBot::See(const std::string& Name, const std::string& Flags, std::string_view What) {
  FSeen.See(Name, FClock(), FChat ? FChat->CurrentChannel() : std::string(), Flags, What);
  if (OnSeenChanged) OnSeenChanged(this);
}

// --- Events of the chat client ---

void TChannelBot::HandleConnect() {
  // A new connection: the gateway has forgotten our squelches, and we are in no channel yet.
  FSpam.Forget();
  FMembers.clear();
  FBanned.clear();
}

void TChannelBot::HandleChannel(const std::string&) {
  FMembers.clear();
  FBanned.clear();
}

void TChannelBot::HandleShowUser(const std::string& Name, const std::string& Flags) {
  if (IsSelf(Name)) return;
  FMembers[LowerName(Name)] = Name;
  See(Name, Flags, "in the channel");
  GuardEntry(Name);
}

void TChannelBot::HandleJoin(const std::string& Name, const std::string& Flags) {
  if (IsSelf(Name)) return;
  const std::string key = LowerName(Name);
  FMembers[key] = Name;
  FBanned.erase(key);  // a new entry
  See(Name, Flags, "joining");
  GuardEntry(Name);
}

void TChannelBot::HandleLeave(const std::string& Name, const std::string& Flags) {
  if (IsSelf(Name)) return;
  const std::string key = LowerName(Name);
  FMembers.erase(key);
  FBanned.erase(key);
  FSpam.Left(Name);
  See(Name, Flags, "leaving");
}

void TChannelBot::HandleUserFlags(const std::string& Name, const std::string& Flags) {
  if (IsSelf(Name)) return;
  See(Name, Flags, "in the channel");
}

void TChannelBot::HandleTalk(const std::string& Name, const std::string& Flags, const std::string& Text) {
  if (IsSelf(Name)) return;
  See(Name, Flags, "talking");
  if (CatchSpammer(Name, Text)) return;
  if (RunCommand(Name, Text, false)) return;
  Respond(Name, Text);
}

void TChannelBot::HandleEmote(const std::string& Name, const std::string& Flags, const std::string& Text) {
  if (IsSelf(Name)) return;
  See(Name, Flags, "emoting");
  CatchSpammer(Name, Text);
}

void TChannelBot::HandleWhisper(const std::string& Name, const std::string&, const std::string& Text) {
  if (IsSelf(Name)) return;
  if (CatchSpammer(Name, Text)) return;
  RunCommand(Name, Text, true);
}

// --- Autoban ---

void TChannelBot::GuardEntry(const std::string& Name) {
  if (!Guarding() || IsSelf(Name) || IsOwner(Name) || IsAlly(Name)) return;
  if (FSettings.EnemiesOnly && !IsEnemy(Name)) return;
  if (!FBanned.insert(LowerName(Name)).second) return;  // once for one entry
  Send("/ban " + Name);
  Note(TNoteKind::Action, "Autoban: banning " + Name);
}

void TChannelBot::SwitchAutoBan(bool On) {
  if (FSettings.AutoBan == On) return;
  FSettings.AutoBan = On;
  Note(TNoteKind::Action, std::string("Autoban switched ") + (On ? "on" : "off"));
  if (OnAutoBanChanged) OnAutoBanChanged(this, On);
}

// --- Squelch Spammers ---

bool TChannelBot::CatchSpammer(const std::string& Name, const std::string& Text) {
  if (!FSettings.SquelchSpammers || IsOwner(Name) || IsAlly(Name)) return false;
  const TSpamWatch::Verdict verdict = FSpam.Line(Name, Text, FClock());
  if (verdict == TSpamWatch::Verdict::Fine) return false;
  Send("/squelch " + Name);
  Note(TNoteKind::Action, "Squelch Spammers: squelching " + Name +
                              (verdict == TSpamWatch::Verdict::TooFast ? " (more than 5 lines in 5 seconds)"
                                                                       : " (the same line 3 times running)"));
  return true;
}

// --- Key-word responses ---

void TChannelBot::Respond(const std::string& Name, const std::string& Text) {
  const std::int64_t now = FClock();
  for (const auto& [keyWord, response] : FSettings.Responses) {
    if (keyWord.empty() || response.empty()) continue;
    const bool hit = FSettings.Match ? FSettings.Match(keyWord, Text) : StarMatch("*" + keyWord + "*", Text);
    if (!hit) continue;
    const std::string key = LowerName(keyWord) + '\n' + LowerName(Name);
    const auto last = FAnswered.find(key);
    if (last != FAnswered.end() && now - last->second < ResponseQuietMs) continue;
    if (FAnswered.size() > 1000) {
      for (auto it = FAnswered.begin(); it != FAnswered.end();)
        it = now - it->second >= ResponseQuietMs ? FAnswered.erase(it) : std::next(it);
    }
    FAnswered[key] = now;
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
  for (const std::string& ally : FSettings.Allies) {
    const std::string_view name = SplitWord(ally).Word;
    if (!name.empty()) allies.emplace_back(name);
  }
  if (allies.empty()) {
    Note(TNoteKind::Problem, "Scan Allies: the allies list is empty");
    return;
  }
  Note(TNoteKind::Action, "Scan Allies: asking where " + std::to_string(allies.size()) +
                              (allies.size() == 1 ? " ally is" : " allies are"));
  for (const std::string& name : allies) Send("/whereis " + name);
}

void TChannelBot::UserInfo(const std::string& Name) { Send("/whois " + Name); }

// --- Lines out ---

void TChannelBot::Send(const std::string& Line) {
  if (FChat) FChat->SendLine(Line);
}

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
  if (!line.empty()) Send("/w " + To + " " + line);
}

void TChannelBot::Note(TNoteKind Kind, const std::string& Text) {
  if (OnNote) OnNote(this, Kind, Text);
}
