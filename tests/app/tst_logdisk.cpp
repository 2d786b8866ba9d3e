// The log kept on disk against what disks do, on a clock the test drives: the folder removed or
// moved while the log runs; a write that fails and then works again, tried after growing waits;
// a disk that stalls, with the lines waiting for it bounded and those let go counted; closing
// while the disk stalls; the modes of what was there before, a link planted for the day's file,
// and a folder name longer than the file system takes.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DrivenLogClock.h"
#include "LogFile.h"
#include "ScriptedLogDisk.h"

using namespace std::chrono_literals;

namespace {

QByteArray ReadAll(const QString& Path) {
  QFile f(Path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

int Mode(const QString& Path) {
  struct stat st {};
  return ::stat(QFile::encodeName(Path).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

QDateTime At(const char* Time, int Day = 16) {
  return QDateTime(QDate(2026, 12, Day), QTime::fromString(QString::fromLatin1(Time), QStringLiteral("HH:mm:ss")));
}

// What a log told, as it was told.
struct TTold {
  std::vector<std::string> Stopped;
  std::vector<std::uint64_t> Resumed;
  std::vector<std::string> Reopened;
  void Listen(TLogFile& Log) {
    Log.OnStopped = [this](std::string Why, bool Retrying) { Stopped.push_back(Why + (Retrying ? " (again)" : "")); };
    Log.OnResumed = [this](std::uint64_t Lost) { Resumed.push_back(Lost); };
    Log.OnReopened = [this](std::string Path) { Reopened.push_back(Path); };
  }
};

std::string Text(const std::string& Day, const std::vector<std::pair<const char*, std::string>>& Lines) {
  std::string text;
  for (const auto& [time, line] : Lines) text += Day + " " + time + " " + line + "\n";
  return text;
}

// A log on a scripted disk and a driven clock.
struct TScripted {
  std::shared_ptr<TDrivenLogClock> Clock = std::make_shared<TDrivenLogClock>();
  std::shared_ptr<TScriptedDisk::TState> Disk = std::make_shared<TScriptedDisk::TState>();
  std::unique_ptr<TLogFile> Log = std::make_unique<TLogFile>(std::make_unique<TScriptedDisk>(Disk, Clock), Clock);
  TTold Told;
  TScripted() {
    Log->SetFolder(QStringLiteral("/logs"));
    Told.Listen(*Log);
  }
  std::string Written() {
    std::lock_guard lock(Disk->Lock);
    return Disk->Written;
  }
  int Attempts() {
    std::lock_guard lock(Disk->Lock);
    return Disk->Attempts;
  }
  void FailNext(int Count, std::size_t Partial) {
    std::lock_guard lock(Disk->Lock);
    Disk->Failures = Count;
    Disk->Partial = Partial;
  }
  void Stall(bool On) {
    std::lock_guard lock(Disk->Lock);
    Disk->Stalled = On;
    Disk->Changed.notify_all();
  }
  bool InWrite() {
    std::lock_guard lock(Disk->Lock);
    return Disk->InWrite;
  }
};

}  // namespace

class tst_LogDisk : public QObject {
  Q_OBJECT
 private slots:
  void folderRemovedMidRun_data();
  void folderRemovedMidRun();
  void failsOnceThenRecovers();
  void retriesWithGrowingWaits();
  void stalledDiskBoundedAndCounted();
  void fewLinesATurnShareABatch_data();
  void fewLinesATurnShareABatch();
  void closingWithStalledDisk();
  void modesOfWhatWasThere();
  void linkForTheDaysFile();
  void longFolderName();
};

void tst_LogDisk::folderRemovedMidRun_data() {
  QTest::addColumn<bool>("moved");
  QTest::newRow("removed") << false;
  QTest::newRow("moved away") << true;
}

void tst_LogDisk::folderRemovedMidRun() {
  QFETCH(bool, moved);
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("logs/bob"));
  const QString day = folder + QStringLiteral("/2026-12-16.log");
  TLogFile log;
  TTold told;
  told.Listen(log);
  log.SetFolder(folder);
  log.Add(At("10:00:00"), "before");
  log.Flush();
  QCOMPARE(ReadAll(day), QByteArray("2026-12-16 10:00:00 before\n"));
  if (moved)
    QVERIFY(QDir().rename(folder, dir.filePath(QStringLiteral("logs/bob.old"))));
  else
    QVERIFY(QDir(folder).removeRecursively());
  log.Add(At("10:00:01"), "after");
  log.Flush();
  // A new file where the log belongs, its folder private again; told once.
  QCOMPARE(ReadAll(day), QByteArray("2026-12-16 10:00:01 after\n"));
  QCOMPARE(Mode(folder), 0700);
  QCOMPARE(Mode(day), 0600);
  QTRY_COMPARE(told.Reopened, std::vector<std::string>{day.toStdString()});
  log.Add(At("10:00:02"), "and on");
  log.Flush();
  QCOMPARE(ReadAll(day), QByteArray("2026-12-16 10:00:01 after\n2026-12-16 10:00:02 and on\n"));
  QTest::qWait(20);
  QCOMPARE(told.Reopened.size(), std::size_t(1));
  QVERIFY(told.Stopped.empty());
  if (moved)
    QCOMPARE(ReadAll(dir.filePath(QStringLiteral("logs/bob.old/2026-12-16.log"))),
             QByteArray("2026-12-16 10:00:00 before\n"));
}

void tst_LogDisk::failsOnceThenRecovers() {
  TScripted s;
  s.Log->Add(At("10:00:00"), "one");
  s.Log->Flush();
  QCOMPARE(s.Written(), Text("2026-12-16", {{"10:00:00", "one"}}));
  // The next write fails after the disk took part of it.
  s.FailNext(1, 10);
  s.Log->Add(At("10:00:01"), "two");
  s.Log->Flush();
  QVERIFY(s.Log->Stopped());
  QTRY_COMPARE(s.Told.Stopped, std::vector<std::string>{"cannot write the log: No space left on device (again)"});
  // Lines go on being taken; nothing is tried again before the first wait is over.
  s.Log->Add(At("10:00:02"), "three");
  s.Log->Flush();
  s.Clock->Advance(TLogFile::FirstRetry - 1ms);
  QTest::qWait(30);
  QCOMPARE(s.Attempts(), 2);
  s.Clock->Advance(1ms);
  // Then every line is there once, the one the disk took part of finished where it stopped.
  QTRY_COMPARE(s.Written(), Text("2026-12-16", {{"10:00:00", "one"}, {"10:00:01", "two"}, {"10:00:02", "three"}}));
  QTRY_COMPARE(s.Told.Resumed, std::vector<std::uint64_t>{0});
  QVERIFY(!s.Log->Stopped());
  QCOMPARE(s.Told.Stopped.size(), std::size_t(1));
}

void tst_LogDisk::retriesWithGrowingWaits() {
  TScripted s;
  constexpr int Failures = 8;
  s.FailNext(Failures, 0);
  const TLogClock::TTime start = s.Clock->Now();
  s.Log->Add(At("10:00:00"), "kept through it all");
  s.Log->Flush();
  const std::chrono::milliseconds waits[] = {1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s};
  std::chrono::milliseconds sum{0};
  for (const auto wait : waits) {
    QVERIFY(s.Clock->WaitForWaitUntil(wait));
    s.Clock->Advance(wait);
    sum += wait;
  }
  QTRY_COMPARE(s.Written(), Text("2026-12-16", {{"10:00:00", "kept through it all"}}));
  std::vector<std::chrono::milliseconds> tried;
  {
    std::lock_guard lock(s.Disk->Lock);
    for (const auto time : s.Disk->Times) tried.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(time - start));
  }
  const std::vector<std::chrono::milliseconds> expected{0s, 1s, 3s, 7s, 15s, 31s, 63s, 123s, 183s};
  QCOMPARE(tried, expected);
  QCOMPARE(sum, 183000ms);
  // Said once each way.
  QTRY_COMPARE(s.Told.Resumed, std::vector<std::uint64_t>{0});
  QCOMPARE(s.Told.Stopped.size(), std::size_t(1));
  // A later failure waits the first wait again.
  s.FailNext(1, 0);
  s.Log->Add(At("10:00:01"), "again");
  s.Log->Flush();
  QVERIFY(s.Clock->WaitForWaitUntil(TLogFile::FirstRetry));
  QVERIFY(!s.Clock->WaitForWaitUntil(TLogFile::FirstRetry + 1ms, 0s));
  s.Clock->Advance(TLogFile::FirstRetry);
  QTRY_COMPARE(s.Told.Resumed.size(), std::size_t(2));
  QCOMPARE(s.Told.Stopped.size(), std::size_t(2));
}

void tst_LogDisk::stalledDiskBoundedAndCounted() {
  TScripted s;
  s.Stall(true);
  // Lines of 100 bytes, the 100 bytes with their number first: far more than the bound.
  constexpr int Lines = 150'000;
  std::vector<std::string> lines;
  for (int i = 0; i < Lines; ++i) {
    std::string line = std::to_string(i) + " ";
    line.resize(100, 'x');
    lines.push_back(line);
  }
  std::size_t mostWaiting = 0;
  for (int i = 0; i < Lines; ++i) {
    s.Log->Add(At("10:00:00"), lines[i]);
    // The window's loop turns now and then, as in a flood.
    if (i % 5000 == 4999) QCoreApplication::processEvents();
    mostWaiting = std::max(mostWaiting, s.Log->Waiting());
  }
  QCoreApplication::processEvents();
  QVERIFY(s.InWrite());
  QVERIFY(mostWaiting <= TLogFile::PendingBound);
  QVERIFY(s.Log->Stopped());
  QTRY_COMPARE(s.Told.Stopped, std::vector<std::string>{"the disk does not keep up (8 MiB of lines wait)"});
  // The disk answers again: what waited is written, and the lines let go are counted.
  s.Stall(false);
  QTRY_COMPARE(s.Told.Resumed.size(), std::size_t(1));
  const std::uint64_t lost = s.Told.Resumed[0];
  QVERIFY(lost > 0);
  QVERIFY(lost < static_cast<std::uint64_t>(Lines));
  s.Log->Flush();
  // Those written are the first ones, whole and in order; those missing are as many as counted.
  const std::string written = s.Written();
  std::size_t at = 0;
  int n = 0;
  bool inOrder = true;
  for (; at < written.size(); ++n) {
    const std::size_t end = written.find('\n', at);
    inOrder = inOrder && end != std::string::npos && written.compare(at, end - at, "2026-12-16 10:00:00 " + lines[n]) == 0;
    at = end + 1;
  }
  QVERIFY(inOrder);
  QCOMPARE(static_cast<std::uint64_t>(n), Lines - lost);
}

// Lines that come one a turn of the window's loop (a quiet channel) while the writer waits, as it
// does for a disk that stalls or fails, take only about the room they need: each turn's lines
// join the batch that waits before them rather than start one of their own (a whole BatchBytes
// for a line, thousands of them behind a failing disk). A new day or another folder still begins
// a batch of its own, and every line reaches its file in order.
void tst_LogDisk::fewLinesATurnShareABatch_data() {
  QTest::addColumn<int>("newDayAt");     // the turn from which lines are of the next day; -1: none
  QTest::addColumn<int>("newFolderAt");  // the turn from which lines go to another folder; -1: none
  QTest::addColumn<std::vector<std::string>>("opened");
  QTest::newRow("one day, one folder") << -1 << -1 << std::vector<std::string>{"/logs/2026-12-16.log"};
  QTest::newRow("a new day") << 150 << -1
                             << std::vector<std::string>{"/logs/2026-12-16.log", "/logs/2026-12-17.log"};
  QTest::newRow("another folder") << -1 << 150
                                  << std::vector<std::string>{"/logs/2026-12-16.log", "/other/2026-12-16.log"};
}

void tst_LogDisk::fewLinesATurnShareABatch() {
  QFETCH(int, newDayAt);
  QFETCH(int, newFolderAt);
  QFETCH(std::vector<std::string>, opened);
  TScripted s;
  constexpr int Turns = 300;
  std::string expected;
  for (int i = 0; i < Turns; ++i) {
    const bool nextDay = newDayAt >= 0 && i >= newDayAt;
    if (i == newFolderAt) s.Log->SetFolder(QStringLiteral("/other"));
    const std::string line = "line " + std::to_string(i);
    s.Log->Add(At("10:00:00", nextDay ? 17 : 16), line);
    expected += (nextDay ? "2026-12-17" : "2026-12-16") + std::string(" 10:00:00 ") + line + "\n";
    QCoreApplication::processEvents();  // a turn: the line is handed to the writer
  }
  // The writer gathers on a clock that stands: every line waits.
  QCOMPARE(s.Attempts(), 0);
  const std::size_t batches = opened.size();
  QVERIFY2(s.Log->Held() <= s.Log->Waiting() + batches * TLogFile::BatchBytes,
           qPrintable(QStringLiteral("%1 bytes held for %2 bytes of lines").arg(s.Log->Held()).arg(s.Log->Waiting())));
  s.Log->Flush();
  QCOMPARE(s.Written(), expected);
  std::lock_guard lock(s.Disk->Lock);
  QCOMPARE(s.Disk->Opened, opened);
}

void tst_LogDisk::closingWithStalledDisk() {
  TScripted s;
  s.Stall(true);
  for (int i = 0; i < 100; ++i) s.Log->Add(At("10:00:00"), "line " + std::to_string(i));
  QCoreApplication::processEvents();  // handed over: the writer gathers, then writes
  QVERIFY(s.Clock->WaitForWaitUntil(TLogFile::GatherTime));
  s.Clock->Advance(TLogFile::GatherTime);
  QTRY_VERIFY(s.InWrite());
  // The clock is moved on by as much as closing waits once it waits; no more.
  const TLogClock::TTime start = s.Clock->Now();
  std::thread mover([&] {
    if (s.Clock->WaitForWaitUntil(TLogFile::CloseWait)) s.Clock->Advance(TLogFile::CloseWait);
  });
  s.Log.reset();
  mover.join();
  QCOMPARE(std::chrono::duration_cast<std::chrono::milliseconds>(s.Clock->Now() - start), TLogFile::CloseWait);
  // The writer was let go with its disk; when the disk answers, it ends.
  s.Stall(false);
  std::unique_lock lock(s.Disk->Lock);
  QVERIFY(s.Disk->Changed.wait_for(lock, 20s, [&] { return s.Disk->Ended; }));
  QVERIFY(s.Disk->Written.find("line 99\n") != std::string::npos);
}

void tst_LogDisk::modesOfWhatWasThere() {
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("bob"));
  QVERIFY(QDir().mkpath(folder));
  QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
  const QString day = folder + QStringLiteral("/2026-12-16.log");
  {
    QFile file(day);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("2026-12-16 09:00:00 from before\n");
  }
  QVERIFY(::chmod(QFile::encodeName(day).constData(), 0644) == 0);
  {
    TLogFile log;
    log.SetFolder(folder);
    log.Add(At("10:00:00"), "<From: Ann> secret");
  }
  QCOMPARE(Mode(folder), 0700);
  QCOMPARE(Mode(day), 0600);
  QCOMPARE(ReadAll(day), QByteArray("2026-12-16 09:00:00 from before\n2026-12-16 10:00:00 <From: Ann> secret\n"));
}

void tst_LogDisk::linkForTheDaysFile() {
  // A link planted where the day's file goes would have the log written where it points.
  QTemporaryDir dir;
  const QString target = dir.filePath(QStringLiteral("elsewhere"));
  {
    QFile file(target);
    QVERIFY(file.open(QIODevice::WriteOnly));
  }
  const QString folder = dir.filePath(QStringLiteral("bob"));
  QVERIFY(QDir().mkpath(folder));
  const QString day = folder + QStringLiteral("/2026-12-16.log");
  QVERIFY(QFile::link(target, day));
  TLogFile log;
  TTold told;
  told.Listen(log);
  log.SetFolder(folder);
  log.Add(At("10:00:00"), "not there");
  log.Flush();
  QVERIFY(log.Stopped());
  QTRY_COMPARE(told.Stopped,
               std::vector<std::string>{"cannot open " + day.toStdString() + ": it is a symbolic link (again)"});
  QCOMPARE(ReadAll(target), QByteArray());
}

void tst_LogDisk::longFolderName() {
  // Longer than a file system takes: cut between two characters.
  const QString name = QString(200, QChar(0xE9));  // 400 bytes in UTF-8
  const QString cut = SafeFolderName(name);
  QCOMPARE(QFile::encodeName(cut).size(), 254);
  QVERIFY(name.startsWith(cut));
  QCOMPARE(SafeFolderName(name, 9), QString(4, QChar(0xE9)));
  QCOMPARE(SafeFolderName(QStringLiteral("ann")), QStringLiteral("ann"));
  // A pair of surrogates stays whole.
  const QString faces = QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x80");  // 8 bytes
  QCOMPARE(SafeFolderName(faces, 7), QString::fromUtf8("\xF0\x9F\x98\x80"));
  // And the folder of such a name can be made.
  QTemporaryDir dir;
  const QByteArray old = qgetenv("XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", dir.path().toUtf8());
  const QString folder = LogsFolder(QString(300, QLatin1Char('n')));
  if (old.isNull())
    qunsetenv("XDG_DATA_HOME");
  else
    qputenv("XDG_DATA_HOME", old);
  QVERIFY(QFileInfo(folder).fileName().size() <= 255);
  QCOMPARE(MakePrivateFolder(folder), std::string());
}

QTEST_GUILESS_MAIN(tst_LogDisk)
#include "tst_logdisk.moc"
