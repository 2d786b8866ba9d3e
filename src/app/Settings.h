#pragma once
// The profiles kept when the person asks, in one INI file in the per-user settings place: one
// group per profile, named by its login name. Every value read is checked; the password is
// never written. Nothing is read or written until the person has saved once.

#include <QString>
#include <QStringList>

#include <optional>

#include "Profile.h"

// The file the profiles are kept in.
QString SettingsFileName();

// The names of the saved profiles, in the order they were first saved. Empty when nothing is
// saved; empty with the reason in Error when the file cannot be read or makes no sense (it is
// then left as it is until the next save replaces it). A file written before profiles were
// kept holds one profile.
QStringList SavedProfiles(QString* Error = nullptr);

// The saved profile of that name (login names compare without regard to case); nothing when
// there is none or the file cannot be read, with the reason in Error. A value that is missing
// keeps its setting at start; a value that is invalid does too, and Error names each such
// value while the profile is still returned.
std::optional<TProfile> LoadProfile(const QString& Name, QString* Error = nullptr);

// Writes the profile in place of the saved one of the same name, keeping every other; false,
// with the reason in Error, when the file cannot be written. A damaged file is replaced.
bool SaveProfile(const TProfile& Profile, QString* Error = nullptr);

// Removes the saved profile of that name, keeping every other; true when none is left of that
// name. False, with the reason in Error, when the file cannot be read or written.
bool ForgetProfile(const QString& Name, QString* Error = nullptr);
