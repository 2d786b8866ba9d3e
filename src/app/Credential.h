#pragma once
// The password of a guard run by the service manager, handed over as a systemd credential: a
// file named "password" in $CREDENTIALS_DIRECTORY that only this service can read. The password
// is never saved with a profile.

#include <QString>

#include <optional>
#include <string>

// The password in Directory's "password" file: its bytes, without one final line end. Nothing
// when there is no such file; Error says why a file that is there cannot serve (unreadable,
// too long, or a line end, NUL or CR inside).
std::optional<std::string> CredentialPassword(const QString& Directory, QString* Error = nullptr);

// The longest password file read.
inline constexpr qint64 MaxCredentialBytes = 4096;
