#pragma once
// One profile: everything a main window is set up with. The setup dialog's fields, the
// configuration dialog's settings (the bot's among them) and the window's own switches, as one
// value. The window owns it; its dialogs show and edit it, its chat client and bot read it, and
// Settings keeps it in the settings file. Names are kept as the gateway's bytes.

#include <QString>

#include <array>
#include <string>

#include "BotSettings.h"
#include "Secret.h"
#include "WindowOptions.h"

struct TProfile {
  // How many key-word rows the "Response" page has.
  static constexpr int ResponseRows = 10;
  // The anti-idle interval's choices, in minutes, in the order the dialog lists them.
  static constexpr std::array<int, 4> AntiIdleMinutes{5, 10, 15, 30};

  // The profile's identity: its group in the settings file ("Profile1", "Profile2", ...), given
  // when it is first saved and kept for good. Renaming keeps it, and no other profile of the
  // file is ever given it again, so what is keyed by it (the running copy's lock, secrets)
  // stays the profile's. Empty until saved.
  QString Id;

  // --- The setup dialog ---
  QString LoginName = QStringLiteral("Guest");  // as typed; also the profile's name to people
  TSecret Password;                             // in memory only: never in the file (the keyring keeps it)
  QString Server = QStringLiteral("useast.battle.net");
  int Port = 6112;
  QString HomeChannel = QStringLiteral("Blizzard Chat 1");
  // The gateway has accepted this login name and password at this server before (a fact, not
  // the password): a later "Login failed." then may mean that it still holds the old session.
  // Setup clears it when one of the three changes.
  bool LoggedInBefore = false;

  // --- The configuration dialog ---
  // The bot's part: owner and lists as bytes, AutoBan is the "Autoban" status. Responses holds
  // every row of the "Response" page (ResponseRows of them, empty ones included) so that each
  // stays where it was typed; the bot skips rows with an empty key word or response. Match and
  // ProgramVersion are the window's to fill in when it hands the settings to the bot.
  TBotSettings Bot = DefaultBotSettings();
  bool AntiIdle = false;         // "Enable Anti-Idle"
  int AntiIdleInterval = 0;      // index into AntiIdleMinutes
  bool AntiFlood = true;         // "Anti-Flood Protection"
  bool DisplayJoinLeave = true;  // "Display Users Join/Leave"
  bool LogAccounts = false;      // "Log Accounts"
  // What was typed into the fields that only prepare an action (the account to add, the private
  // channel to add, the channel to join), kept as the person left them.
  QString AccountField;
  QString PrivateChannelField;
  QString ChannelField;

  // --- The window's own switches ---
  TWindowOptions Options;

  // The profile's name as people know it: the login name as typed in Setup. Two profiles may
  // share it; the identity tells them apart.
  QString ProfileName() const { return LoginName; }

  bool operator==(const TProfile&) const = default;

  static TBotSettings DefaultBotSettings() {
    TBotSettings settings;
    settings.Responses.resize(ResponseRows);
    return settings;
  }
};

// The key the profile's password is kept under in the keyring: the profile's identity, so that
// a renamed profile keeps its password and two profiles of one login name keep their own; this
// is the one place that decides it. Empty for a profile not saved, which keeps nothing.
inline QString SecretKey(const TProfile& Profile) { return Profile.Id; }
