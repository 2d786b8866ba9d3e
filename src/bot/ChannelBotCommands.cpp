// The bot's command words: who may give them (the owner all; allies, when the bot answers them,
// all but those that change who is trusted, Autoban or the program's life), what each does,
// and where the answer goes (said in the channel for a command said there, whispered back for
// a whispered one). A speaker's commands are answered at most once in CommandQuietMs.

#include <QSysInfo>

#include <algorithm>

#include "BotText.h"
#include "ChannelBot.h"

namespace {

// A command whose word is blank in the settings matches nothing, not even a line that has no first
// word.
bool Matches(const std::string& Word, std::string_view Typed) { return !Word.empty() && SameName(Word, Typed); }

// Removes every entry that SameName holds equal to Name, so duplicates in another case go
// together. Whether anything was found is read before the erase, which invalidates the iterator it
// is judged by.
bool RemoveName(std::vector<std::string>& List, std::string_view Name) {
  const auto end =
      std::remove_if(List.begin(), List.end(), [Name](const std::string& e) { return SameName(e, Name); });
  const bool found = end != List.end();
  List.erase(end, List.end());
  return found;
}

}  // namespace

// True means the line was taken as a command, even when it came too soon or was refused to an
// ally; false leaves it an ordinary line.
bool TChannelBot::RunCommand(const std::string& Name, const std::string& Text, bool Whispered) {
  // Who may command is asked first: it is cheap, and most speakers may not.
  if (!MayCommand(Name)) return false;
  const auto [typed, rest] = SplitWord(Text);
  const TCommandWords& w = FSettings.Words;
  const bool known = Matches(w.Say, typed) || Matches(w.From, typed) || Matches(w.Seen, typed) ||
                     Matches(w.LastSeen, typed) || Matches(w.Info, typed) || Matches(w.Promote, typed) ||
                     Matches(w.Demote, typed) || Matches(w.AutoBan, typed) || Matches(w.System, typed) ||
                     Matches(w.Shutdown, typed);
  // Ordinary talk leaves here, before FCommanded is touched, so it neither starts nor prolongs a
  // quiet time.
  if (!known) return false;
  const std::int64_t now = FClock();
  const std::string speaker = LowerName(Name);
  // After a command answered at 10000, one at 11999 is swallowed and one at 12000 is answered. A
  // swallowed command does not move the stored time, so a steady stream still gets an answer now
  // and then.
  if (const auto last = FCommanded.find(speaker); last != FCommanded.end() && now - last->second < CommandQuietMs)
    return true;  // too soon: taken, not answered
  // Only entries whose quiet time is over are dropped, and those hold nobody back any more, so the
  // sweep changes no answer. Recent ones stay, even if the map remains above 1000.
  if (FCommanded.size() > 1000) {
    for (auto it = FCommanded.begin(); it != FCommanded.end();)
      it = now - it->second >= CommandQuietMs ? FCommanded.erase(it) : std::next(it);
  }
  // Stamped before the owner test, so a refusal counts as an answer too and cannot be drawn out
  // faster than any other.
  FCommanded[speaker] = now;
  const bool ownersAlone = Matches(w.Promote, typed) || Matches(w.Demote, typed) || Matches(w.AutoBan, typed) ||
                           Matches(w.Shutdown, typed);
  if (ownersAlone && !IsOwner(Name)) {
    Reply(Name, Whispered,
          Matches(w.Shutdown, typed) ? std::string("Only the owner may shut me down")
                                     : "Only the owner may use " + std::string(typed));
    return true;
  }
  const std::string arg(rest);
  // The commands about a user take the first word alone, while "!say" and "!from" use the whole
  // rest: "!seen Bob please" asks about Bob.
  const std::string target(SplitWord(rest).Word);
  // Copies: an answer may reach the window, which may hand the bot new settings meanwhile.
  const TCommandWords words = w;

  // If two commands are given the same word, the first branch that matches wins. The owner's test
  // above looked at all the words, so a word shared with an owner's command stays the owner's.
  if (Matches(words.Say, typed)) {
    // "!say" and "!from" speak in the channel however they came; what an ally has the bot say
    // never begins with another bot's command prefix.
    if (!Say(arg, Name, IsOwner(Name)))
      Reply(Name, Whispered, "Only the owner may have me say a line that begins with !");
  } else if (Matches(words.From, typed)) {
    // The result needs no look: the line begins with "<", so neither the "/" nor the "!" rule can
    // stop it.
    if (!arg.empty()) Say("<" + Name + "> " + arg, Name, IsOwner(Name));
  } else if (Matches(words.Seen, typed)) {
    Reply(Name, Whispered, target.empty() ? "Whom? " + words.Seen + " NAME" : SeenText(target));
  } else if (Matches(words.LastSeen, typed)) {
    Reply(Name, Whispered, LastSeenText());
  } else if (Matches(words.Info, typed)) {
    Reply(Name, Whispered, target.empty() ? "Whom? " + words.Info + " NAME" : InfoText(target));
  } else if (Matches(words.Promote, typed)) {
    Reply(Name, Whispered, target.empty() ? "Whom? " + words.Promote + " NAME" : Promote(target));
  } else if (Matches(words.Demote, typed)) {
    Reply(Name, Whispered, target.empty() ? "Whom? " + words.Demote + " NAME" : Demote(target));
  } else if (Matches(words.AutoBan, typed)) {
    // Lowered so that "ON" works as well; any other word leaves the switch alone and is answered
    // with the state and the usage.
    const std::string choice = LowerName(target);
    if (choice == "on" || choice == "off") SwitchAutoBan(choice == "on");
    Reply(Name, Whispered,
          std::string("Autoban is ") + (FSettings.AutoBan ? "on" : "off") +
              (choice == "on" || choice == "off" ? "" : " (" + words.AutoBan + " on|off)"));
  } else if (Matches(words.System, typed)) {
    Reply(Name, Whispered, SystemText());
  } else if (Matches(words.Shutdown, typed)) {
    // Noted before the handler runs, since that may end the program; nothing of the bot is touched
    // after it.
    Note(TNoteKind::Action, Name + " asked the program to end");
    if (OnShutdown) OnShutdown(this);
  }
  return true;
}

std::string TChannelBot::SeenText(const std::string& Name) const {
  // Members are asked about first, or someone present but silent would be reported by an old
  // sighting. The key is lowered because this map compares names byte for byte.
  if (FMembers.count(LowerName(Name)) != 0) return FMembers.at(LowerName(Name)) + " is in the channel now";
  const TSeenUser* user = FSeen.Find(Name);
  if (!user) return "I have not seen " + Name;
  std::string text = user->Name + " was last seen " + FormatSpan(FClock() - user->LastSeen) + " ago";
  if (!user->Channel.empty()) text += " in " + user->Channel;
  if (!user->What.empty()) text += " (" + user->What + ")";
  return text;
}

std::string TChannelBot::InfoText(const std::string& Name) const {
  const TSeenUser* user = FSeen.Find(Name);
  std::string text = (user ? user->Name : Name) + ": ";
  if (user) {
    const std::int64_t now = FClock();
    text += "first seen " + FormatSpan(now - user->FirstSeen) + " ago, last seen " +
            FormatSpan(now - user->LastSeen) + " ago";
    if (!user->Channel.empty()) text += " in " + user->Channel;
    if (!user->Flags.empty()) text += ", flags " + user->Flags;
  } else {
    text += "never seen";
  }
  // The first that holds is named, so an owner who also stands on a list is still called the
  // owner.
  if (IsOwner(Name))
    text += "; the owner";
  else if (IsAlly(Name))
    text += "; an ally";
  else if (IsEnemy(Name))
    text += "; an enemy";
  else
    text += "; on no list";
  return text;
}

std::string TChannelBot::LastSeenText() const {
  std::string text;
  // The separator goes before each name but the first, and a text still empty after the loop means
  // that nobody has been seen.
  for (const TSeenUser* user : FSeen.Newest(LastSeenCount)) text += (text.empty() ? "" : ", ") + user->Name;
  return text.empty() ? "I have seen nobody yet" : "Last seen: " + text;
}

std::string TChannelBot::SystemText() const {
  std::string text = QSysInfo::prettyProductName().toStdString() + " (" + QSysInfo::kernelType().toStdString() +
                     " " + QSysInfo::kernelVersion().toStdString() + ")";
  if (!FSettings.ProgramVersion.empty()) text += ", " + FSettings.ProgramVersion;
  return text + ", up " + FormatSpan(FClock() - FStarted);
}

// Moves the user one step up, from enemy to no list to ally, so an enemy needs two: the first
// answers "Bob is no longer an enemy", the second "Bob is now an ally".
std::string TChannelBot::Promote(const std::string& Name) {
  if (!Usable(Name, "!promote")) return "That is no name";
  if (IsOwner(Name)) return Name + " is the owner";
  if (IsAlly(Name)) return Name + " is already an ally";
  std::string text;
  if (RemoveName(FSettings.Enemies, Name)) {
    text = Name + " is no longer an enemy";
  } else {
    FSettings.Allies.push_back(Name);
    text = Name + " is now an ally";
  }
  // The name sets must follow the changed lists before anyone is told, or a handler that asks the
  // bot about this user would get the old standing.
  IndexNames();
  Note(TNoteKind::Action, text);
  if (OnAccountsChanged) OnAccountsChanged(this);
  return text;
}

// The mirror of Promote: an ally first drops to no list, and only a second demotion makes them an
// enemy.
std::string TChannelBot::Demote(const std::string& Name) {
  if (!Usable(Name, "!demote")) return "That is no name";
  // The bot never acts against its owner.
  if (IsOwner(Name)) return Name + " is the owner and cannot be demoted";
  if (IsEnemy(Name)) return Name + " is already an enemy";
  std::string text;
  if (RemoveName(FSettings.Allies, Name)) {
    text = Name + " is no longer an ally";
  } else {
    FSettings.Enemies.push_back(Name);
    text = Name + " is now an enemy";
  }
  IndexNames();
  Note(TNoteKind::Action, text);
  if (OnAccountsChanged) OnAccountsChanged(this);
  return text;
}
