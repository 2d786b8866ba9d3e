// The running copy's lock of a profile: held once, let go with its holder, taken over from a
// process that has ended, apart for the profiles of two settings files, and a runtime folder
// that cannot be made.

#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include "ProfileLock.h"
#include "Settings.h"

class tst_ProfileLock : public QObject {
  Q_OBJECT
  QTemporaryDir FConfig;
  QTemporaryDir FRuntime;

 private slots:
  void initTestCase() {
    QVERIFY(FConfig.isValid() && FRuntime.isValid());
    qputenv("XDG_RUNTIME_DIR", FRuntime.path().toUtf8());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, FConfig.path());
  }

  void heldOnce() {
    QVERIFY(ProfileLockFile("Profile1").startsWith(FRuntime.path() + "/Korvane/Profile1-"));
    auto first = std::make_unique<TProfileLock>("Profile1");
    QCOMPARE(first->TryLock(), TProfileLock::TResult::Taken);
    QCOMPARE(first->TryLock(), TProfileLock::TResult::Taken);  // already its own
    TProfileLock second("Profile1");
    QCOMPARE(second.TryLock(), TProfileLock::TResult::HeldElsewhere);
    QCOMPARE(second.Holder(), QStringLiteral("process %1 (tst_profilelock)").arg(QCoreApplication::applicationPid()));
    QVERIFY(!second.Held());
    QCOMPARE(TProfileLock("Profile2").TryLock(), TProfileLock::TResult::Taken);
    first.reset();
    QVERIFY(!QFile::exists(ProfileLockFile("Profile1")));
    QCOMPARE(second.TryLock(), TProfileLock::TResult::Taken);
    QVERIFY(second.Holder().isEmpty());
  }

  // A lock file naming a process that has ended, on this machine since its start.
  void processEnded() {
    QProcess gone;
    gone.start(QStringLiteral("true"));
    QVERIFY(gone.waitForStarted());
    const qint64 pid = gone.processId();
    QVERIFY(gone.waitForFinished());
    QFile file(ProfileLockFile("Profile1"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::number(pid) + "\nkorvane\n" + QSysInfo::machineHostName().toUtf8() + "\n" +
               QSysInfo::machineUniqueId() + "\n" + QSysInfo::bootUniqueId() + "\n");
    file.close();
    TProfileLock next("Profile1");
    QCOMPARE(next.TryLock(), TProfileLock::TResult::Taken);
  }

  // The same identity in another settings file is another profile.
  void settingsFilesApart() {
    TProfileLock here("Profile1");
    QCOMPARE(here.TryLock(), TProfileLock::TResult::Taken);
    QTemporaryDir other;
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, other.path());
    TProfileLock there("Profile1");
    QCOMPARE(there.TryLock(), TProfileLock::TResult::Taken);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, FConfig.path());
  }

  // A runtime folder that cannot be made: said, and nobody holds the profile.
  void cannotBeMade() {
    QTemporaryDir blocked;
    QFile plain(blocked.filePath("Korvane"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    qputenv("XDG_RUNTIME_DIR", blocked.path().toUtf8());
    TProfileLock lock("Profile1");
    QCOMPARE(lock.TryLock(), TProfileLock::TResult::Failed);
    QVERIFY2(lock.Why().contains(blocked.filePath("Korvane")), qPrintable(lock.Why()));
    QVERIFY(!lock.Held());
    qputenv("XDG_RUNTIME_DIR", FRuntime.path().toUtf8());
  }
};

QTEST_GUILESS_MAIN(tst_ProfileLock)
#include "tst_profilelock.moc"
