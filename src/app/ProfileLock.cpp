#include "ProfileLock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

#include "Settings.h"

QString ProfileLockFile(const QString& Id) {
  // Identities are given per settings file: the file's own path tells two files' profiles apart
  // (another XDG_CONFIG_HOME, a test's folder), and the service and the desktop share it.
  const QByteArray file = QFileInfo(SettingsFileName()).absoluteFilePath().toUtf8();
  const QString tag = QString::fromLatin1(QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex().left(16));
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  return runtime + QStringLiteral("/Korvane/") + Id + QLatin1Char('-') + tag + QStringLiteral(".lock");
}

TProfileLock::TProfileLock(QString Id) : FId(std::move(Id)) {}

TProfileLock::~TProfileLock() = default;

bool TProfileLock::Held() const { return FFile && FFile->isLocked(); }

TProfileLock::TResult TProfileLock::TryLock() {
  if (Held()) return TResult::Taken;
  FHolder.clear();
  FWhy.clear();
  const QString name = ProfileLockFile(FId);
  const QString folder = QFileInfo(name).absolutePath();
  if (!QDir().mkpath(folder)) {
    FWhy = QStringLiteral("cannot create the folder %1").arg(folder);
    return TResult::Failed;
  }
  QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  FFile = std::make_unique<QLockFile>(name);
  // Never stale by its age alone, as a guard runs for months: where the file system cannot
  // hold the file's own lock for its process, the age is all QLockFile would go by.
  FFile->setStaleLockTime(0);
  if (FFile->tryLock(0)) return TResult::Taken;
  if (FFile->error() != QLockFile::LockFailedError) {
    FWhy = QStringLiteral("cannot create the lock file %1").arg(name);
    return TResult::Failed;
  }
  qint64 pid = 0;
  QString host, program;
  if (!FFile->getLockInfo(&pid, &host, &program)) {
    // Let go between the try and the look: the next try takes it.
    if (FFile->tryLock(0)) return TResult::Taken;
    FHolder = QStringLiteral("another process");
    return TResult::HeldElsewhere;
  }
  FHolder = program.isEmpty() ? QStringLiteral("process %1").arg(pid)
                              : QStringLiteral("process %1 (%2)").arg(pid).arg(program);
  return TResult::HeldElsewhere;
}
