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
// saved; empty with the reason in Error when the file cannot be read, makes no sense or was
// written by a newer Korvane (it is then left as it is). A file written before profiles were
// kept holds one profile.
QStringList SavedProfiles(QString* Error = nullptr);

// The saved profile of that name (login names compare without regard to case); nothing when
// there is none or the file cannot be read, with the reason in Error. A value that is missing
// keeps its setting at start; a value that is invalid does too, and Error names each such
// value while the profile is still returned.
std::optional<TProfile> LoadProfile(const QString& Name, QString* Error = nullptr);

// Writes the profile in place of the saved one of the same name, keeping every other; false,
// with the reason in Error, when the file cannot be written. The file is readable by its owner
// only (0600, in a folder of 0700), whatever it was before. A file that cannot be read, or that
// a newer Korvane wrote, is never replaced: the profile is saved beside it, in the same file
// name with ".new" after it, and Note says where and that the old file is kept (else it is
// empty).
bool SaveProfile(const TProfile& Profile, QString* Error = nullptr, QString* Note = nullptr);

// Removes the saved profile of that name, keeping every other; true when none is left of that
// name. False, with the reason in Error, when the file cannot be read or written.
bool ForgetProfile(const QString& Name, QString* Error = nullptr);
