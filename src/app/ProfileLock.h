#pragma once
// One running copy of a profile. While a window runs a saved profile it holds that profile's
// lock: a file in the user's runtime folder ($XDG_RUNTIME_DIR/Korvane), named by the profile's
// identity and the settings file it belongs to. A second program that would run the same
// profile finds the lock held and by which process. A lock left by a program that died (a
// crash, a kill) is taken over: its process is gone, so QLockFile counts it stale. A lock is
// never stale by its age alone, as a guard runs for months.

#include <QString>

#include <memory>

class QLockFile;

// The lock file of the profile with this identity in the settings file of this run.
QString ProfileLockFile(const QString& Id);

class TProfileLock {
 public:
  enum class TResult {
    Taken,          // this program runs the profile now
    HeldElsewhere,  // another process runs it: Holder() says which
    Failed,         // the lock could not be made at all: Why() says why
  };

  explicit TProfileLock(QString Id);
  // Lets the lock go when held.
  ~TProfileLock();
  TProfileLock(const TProfileLock&) = delete;
  TProfileLock& operator=(const TProfileLock&) = delete;

  const QString& Id() const { return FId; }
  // Takes the lock unless it is held already, without waiting.
  TResult TryLock();
  bool Held() const;
  // After HeldElsewhere: the process that holds it, as "process 1234 (korvane)".
  const QString& Holder() const { return FHolder; }
  // After Failed: why ("cannot create the folder /run/user/1000/Korvane").
  const QString& Why() const { return FWhy; }

 private:
  QString FId;
  std::unique_ptr<QLockFile> FFile;
  QString FHolder;
  QString FWhy;
};
