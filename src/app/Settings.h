#pragma once
// The profiles kept when the person asks, in one INI file in the per-user settings place: one
// group per profile, named by the profile's identity ("Profile1", "Profile2", ...); the login
// name is a value in it, and two profiles may share one. Every value read is checked; the
// password is never written. Nothing is read or written until the person has saved once.
//
// The layout is readable by every Korvane that reads profiles: the groups' names and values
// are as before. What is new is that a group keeps its name when its login name changes, and
// the top-level "LastProfile" holds the highest group number ever given, so that a forgotten
// profile's identity is never given to another.

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

#include "Profile.h"

// The file the profiles are kept in.
QString SettingsFileName();

// The login names of the saved profiles, in the order they were first saved. Empty when
// nothing is saved; empty with the reason in Error when the file cannot be read or makes no
// sense (it is then left as it is until the next save replaces it). A file written before
// profiles were kept holds one profile.
QStringList SavedProfiles(QString* Error = nullptr);
// Their identities, in the same order.
QStringList SavedProfileIds(QString* Error = nullptr);

// The identities of the saved profiles that Name stands for: the one with that identity, else
// every one with that login name (both compared without regard to case).
QStringList FindProfiles(const QString& Name, QString* Error = nullptr);
// What names each saved profile alone, in order, as --profile takes it: its login name, or
// its identity where the login name would not find it alone.
QStringList ProfileNamesForCommandLine(QString* Error = nullptr);

// The saved profile with that identity, else the first with that login name (case ignored),
// its Id set; nothing when there is none or the file cannot be read, with the reason in Error.
// A value that is missing keeps its setting at start; a value that is invalid does too, and
// Error names each such value while the profile is still returned.
std::optional<TProfile> LoadProfile(const QString& Name, QString* Error = nullptr);

// Writes the profile in place of the saved one with its identity, keeping every other; a
// profile without one is given a new one, in Profile.Id. False, with the reason in Error, when
// the file cannot be written. A damaged file is replaced.
bool SaveProfile(TProfile& Profile, QString* Error = nullptr);

// Removes the saved profile with that identity, keeping every other; true when none is left
// with it. False, with the reason in Error, when the file cannot be read or written.
bool ForgetProfile(const QString& Id, QString* Error = nullptr);

// What the owner's commands (!promote, !demote, !autoban) changed in a running bot: names that
// came onto or went off its lists, and Autoban when it was switched.
struct TOwnerChange {
  std::vector<std::string> AlliesAdded, AlliesRemoved, EnemiesAdded, EnemiesRemoved;
  std::optional<bool> AutoBan;
  bool Empty() const {
    return AlliesAdded.empty() && AlliesRemoved.empty() && EnemiesAdded.empty() && EnemiesRemoved.empty() && !AutoBan;
  }
};
// The change from one state of the bot's settings to the next (names compared as the gateway
// compares them).
TOwnerChange OwnerChange(const TBotSettings& Before, const TBotSettings& After);
// Makes the same change in the saved profile with that identity, and nothing else: its other
// values, and every other profile, stay as saved. False, with the reason in Error, when the
// file cannot be read or written or no profile with that identity is saved.
bool SaveOwnerChange(const QString& Id, const TOwnerChange& Change, QString* Error = nullptr);
