#include "Credential.h"

#include <QDir>
#include <QFile>

std::optional<std::string> CredentialPassword(const QString& Directory, QString* Error) {
  if (Directory.isEmpty()) return std::nullopt;
  QFile file(QDir(Directory).filePath(QStringLiteral("password")));
  if (!file.exists()) return std::nullopt;
  const auto fail = [&](const QString& Why) -> std::optional<std::string> {
    if (Error) *Error = QStringLiteral("The password credential %1 %2.").arg(file.fileName(), Why);
    return std::nullopt;
  };
  if (!file.open(QIODevice::ReadOnly)) return fail(QStringLiteral("cannot be read"));
  QByteArray bytes = file.read(MaxCredentialBytes + 1);
  if (bytes.size() > MaxCredentialBytes) return fail(QStringLiteral("is too long"));
  // A file written by "echo" ends in a line end that is no part of the password.
  if (bytes.endsWith("\r\n"))
    bytes.chop(2);
  else if (bytes.endsWith('\n'))
    bytes.chop(1);
  // The login is cut at these; one inside would send the rest as a chat line.
  if (bytes.contains('\n') || bytes.contains('\r') || bytes.contains('\0'))
    return fail(QStringLiteral("holds a line end or NUL"));
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}
