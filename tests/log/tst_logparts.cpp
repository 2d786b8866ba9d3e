// The log's parts without the window: finding text in stored lines, whether a line says your
// name, the log kept on disk (content, day change, modes, failures, a flood) and the grouping
// of notifications on a driven clock.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ChatLog.h"
#include "CodePage.h"
#include "FindText.h"
#include "LogFile.h"
#include "LogSearch.h"
#include "NameMatch.h"
#include "Notifier.h"

namespace {

// A disk that takes a number of bytes, then fails as a full disk does.
class TFullDisk final : public TLogDisk {
 public:
  // Room counts down with the writes that fit, so a test fixes beforehand at which byte the disk
  // becomes full.
  explicit TFullDisk(std::size_t Room) : FRoom(Room) {}
  std::string Open(const std::string& Path) override {
    Opened.push_back(Path);
    return {};
  }
  std::string Write(std::string_view Bytes) override {
    // A write that does not fit is refused whole: nothing is appended and FRoom keeps its value.
    // With 5 bytes left, a write of 26 fails but a later one of 5 would still go through, so the
    // log itself has to stop after a failure.
    if (Bytes.size() > FRoom) return "cannot write the log: No space left on device";
    FRoom -= Bytes.size();
    Written.append(Bytes);
    return {};
  }
  void Close() override {}
  // Every path handed to Open is kept, repeats included, so an unwanted reopening shows up as a
  // second entry.
  std::vector<std::string> Opened;
  std::string Written;

 private:
  std::size_t FRoom;
};

// A file that cannot be opened gives the text "(missing)" and not an empty array, so a failed
// comparison tells an absent file from an empty one.
QByteArray ReadAll(const QString& Path) {
  QFile f(Path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

// The mask keeps the permission bits and drops the file type, so a folder and a file can be
// compared with plain octal numbers. When stat fails the result is -1, which equals no mode.
int Mode(const QString& Path) {
  struct stat st {};
  return ::stat(QFile::encodeName(Path).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// The month and year are fixed, so tests that name days 16 and 17 get the files 2026-12-16.log and
// 2026-12-17.log. Time has to be in the form HH:mm:ss, or the QTime is invalid.
QDateTime At(int Day, const char* Time) {
  return QDateTime(QDate(2026, 12, Day), QTime::fromString(QString::fromLatin1(Time), QStringLiteral("HH:mm:ss")));
}

// Keeps each notification as one string, the summary and the body joined by a bar, so that one
// comparison checks both and their order.
class TRecorder final : public TNotifier {
 public:
  void Notify(const QString& Summary, const QString& Body) override { Told << Summary + QLatin1Char('|') + Body; }
  void Alert(QWindow*) override { ++Alerts; }
  QStringList Told;
  int Alerts = 0;
};

}  // namespace

// Qt Test runs the private slots as tests, and a slot whose name ends in _data fills the table for
// the test of the same name before that test runs once per row.
class tst_LogParts : public QObject {
  Q_OBJECT
 private slots:
  void findText_data();
  void findText();
  void searchInSlices();
  void searchFollowsNewLinesAndClear();
  void saysName_data();
  void saysName();
  void safeFolderName_data();
  void safeFolderName();
  void logsFolder();
  void logFileContent();
  void logFileDayChange();
  void logFileModes();
  void logFileFullDisk();
  void logFileDevFull();
  void logFileFolderCannotBeMade();
  void logFileFloodInOrder();
  void notifyGroup();
};

// The expected columns count UTF-16 units of the decoded text, not bytes of the stored line. In
// the row "ascii after utf-8" the two bytes of the accented letter make one column, so "hi" stands
// at byte 8 but at column 7.
void tst_LogParts::findText_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QByteArray>("line");
  QTest::addColumn<QList<int>>("columns");
  QTest::newRow("ascii, case ignored") << QStringLiteral("hello") << QByteArray("<Ann> Hello and HELLO")
                                       << QList<int>{6, 16};
  QTest::newRow("none") << QStringLiteral("zzz") << QByteArray("<Ann> hello") << QList<int>{};
  // After a match the search goes on behind it: matches at 0 and 2 use up four letters, and the
  // single one left at 4 is too short for another.
  QTest::newRow("not overlapping") << QStringLiteral("aa") << QByteArray("aaaaa") << QList<int>{0, 2};
  QTest::newRow("one character") << QStringLiteral("A") << QByteArray("banana") << QList<int>{1, 3, 5};
  QTest::newRow("at the very end") << QStringLiteral("end") << QByteArray("the END") << QList<int>{4};
  // Sixteen characters stand before the first hit, so a search that reads the line in blocks has
  // to carry its column over from one block to the next.
  QTest::newRow("short, past eight bytes") << QStringLiteral("q") << QByteArray("0123456789abcdefQ q") << QList<int>{16, 18};
  // The backquote (0x60) and @ (0x40) differ only in bit 0x20, the bit that also separates upper
  // and lower case ASCII letters. Ignoring that bit for every byte would wrongly report columns 0
  // and 6.
  QTest::newRow("short, not a letter first") << QStringLiteral("@b") << QByteArray("`b @B `B @b") << QList<int>{3, 9};
  // The same trap with a digit: byte 0x11 and "1" (0x31) differ only in bit 0x20, yet column 0 is
  // no match.
  QTest::newRow("short, digit first") << QStringLiteral("1x") << QByteArray("\x11x 1X 1y 1x") << QList<int>{3, 9};
  // The attempt at column 0 fails on its third letter, and the real match starts at 2, inside the
  // part already looked at. Skipping the whole failed stretch would lose it.
  QTest::newRow("short, a near miss first") << QStringLiteral("abc") << QByteArray("ababcab abc") << QList<int>{2, 8};
  // The text also occurs at column 3, but that overlaps the match at 0 and so does not count. The
  // next one is behind the X, at 9.
  QTest::newRow("long, near misses") << QStringLiteral("abcab") << QByteArray("abcabcabXabcab") << QList<int>{0, 9};
  QTest::newRow("longer than the line") << QStringLiteral("longer") << QByteArray("long") << QList<int>{};
  QTest::newRow("ascii after utf-8") << QStringLiteral("hi") << QByteArray("<J\xc3\xb6rg> hi") << QList<int>{7};
  // The four bytes are one character outside the basic plane, which QString stores as two units.
  // They take columns 0 and 1, the space is 2, and "hi" starts at 3.
  QTest::newRow("ascii after 4-byte utf-8") << QStringLiteral("hi") << QByteArray("\xf0\x9f\x98\x80 hi")
                                            << QList<int>{3};
  // A lone 0xF6 is not valid UTF-8, so the line is read in the code page, where one byte is one
  // column.
  QTest::newRow("ascii after code page") << QStringLiteral("hi") << QByteArray("<J\xf6rg> hi") << QList<int>{7};
  QTest::newRow("accent, code page") << QStringLiteral("JÖRG") << QByteArray("<J\xf6rg> hi") << QList<int>{1};
  // The text has the small letter and the line the capital one, stored as two bytes, so neither a
  // byte comparison nor ASCII case folding would find it.
  QTest::newRow("accent, utf-8") << QStringLiteral("jörg") << QByteArray("<J\xc3\x96rg> hi") << QList<int>{1};
  // Case is ignored, accents are not: o and ö remain different letters.
  QTest::newRow("accent, ascii line") << QStringLiteral("jörg") << QByteArray("<Jorg> hi") << QList<int>{};
}

void tst_LogParts::findText() {
  QFETCH(QString, text);
  QFETCH(QByteArray, line);
  QFETCH(QList<int>, columns);
  const TFindText find(text);
  const std::string_view bytes(line.constData(), static_cast<std::size_t>(line.size()));
  const std::vector<int> found = find.Columns(bytes);
  QCOMPARE(QList<int>(found.begin(), found.end()), columns);
  // Count has to agree with Columns, although it gives no positions; a difference would make a
  // total that the marked places do not bear out.
  QCOMPARE(find.Count(bytes), static_cast<std::size_t>(columns.size()));
  // Each column is where the screen's text holds the match.
  const QString shown = FromBytes(bytes);
  // This checks the table as well as the search: the expected column, applied to the decoded line,
  // has to hold the text.
  for (int c : columns) QCOMPARE(shown.mid(c, text.size()).compare(text, Qt::CaseInsensitive), 0);
}

void tst_LogParts::searchInSlices() {
  TChatLines lines;
  for (int i = 0; i < 50000; ++i) lines.Append("line " + std::to_string(i) + (i % 1000 == 7 ? " needle" : ""), clWhite);
  TLogSearch search;
  // The second argument is the generation of the lines. Continue is given the same number as long
  // as the lines have not been cleared.
  search.Start(QStringLiteral("NEEDLE"), 0);
  // A budget of nothing still reads a stretch of lines and stops: the search goes in slices.
  QVERIFY(!search.Continue(lines, 0, std::chrono::nanoseconds(0)));
  // Counting starts at 1 because the check above has already used one slice. Even with no budget
  // each call has to make progress, or this loop would not end.
  int slices = 1;
  while (!search.Continue(lines, 0, std::chrono::nanoseconds(0))) ++slices;
  QVERIFY(slices > 1);
  QCOMPARE(search.Count(), std::size_t(50));
  QCOMPARE(search.At(0, lines).Line, std::size_t(7));
  QCOMPARE(search.At(0, lines).Column, 7);
  QCOMPARE(search.At(49, lines).Line, std::size_t(49007));
  QCOMPARE(search.FirstFrom(8), std::size_t(1));
  QCOMPARE(search.FirstFrom(49007), std::size_t(49));
  QCOMPARE(search.FirstFrom(49008), std::size_t(50));
}

void tst_LogParts::searchFollowsNewLinesAndClear() {
  TChatLines lines;
  lines.Append("a cat", clWhite);
  TLogSearch search;
  search.Start(QStringLiteral("cat"), 0);
  QVERIFY(search.Continue(lines, 0, std::chrono::milliseconds(50)));
  QCOMPARE(search.Count(), std::size_t(1));
  lines.Append("cat and cat", clWhite);
  // Finished is asked about the lines as they are now, so an appended line makes a completed
  // search unfinished without a new Start.
  QVERIFY(!search.Finished(lines));
  QVERIFY(search.Continue(lines, 0, std::chrono::milliseconds(50)));
  QCOMPARE(search.Count(), std::size_t(3));
  // Hits are numbered across lines in order: 0 is in "a cat", 1 is at column 0 of the new line and
  // 2 at its column 8. The first line is not counted twice.
  QCOMPARE(search.At(2, lines).Column, 8);
  // Cleared (a new generation): searched anew.
  lines.Clear();
  lines.Append("dog", clWhite);
  // The changed generation tells the search that the lines it has read are gone. Its three old
  // hits are dropped and reading begins again at the first line.
  QVERIFY(search.Continue(lines, 1, std::chrono::milliseconds(50)));
  QCOMPARE(search.Count(), std::size_t(0));
}

// A name counts when it stands as a word of its own: a letter, a digit or an underscore directly
// beside it makes it part of something longer.
void tst_LogParts::saysName_data() {
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<QByteArray>("name");
  QTest::addColumn<bool>("says");
  QTest::newRow("alone") << QByteArray("bob") << QByteArray("bob") << true;
  QTest::newRow("in a sentence") << QByteArray("hi bob, how are you") << QByteArray("bob") << true;
  QTest::newRow("case ignored") << QByteArray("HI BOB!") << QByteArray("Bob") << true;
  QTest::newRow("at the end") << QByteArray("where is bob") << QByteArray("bob") << true;
  QTest::newRow("inside a word") << QByteArray("bobby is here") << QByteArray("bob") << false;
  QTest::newRow("end of a word") << QByteArray("kebob") << QByteArray("bob") << false;
  QTest::newRow("joined by underscore") << QByteArray("bob_the_builder") << QByteArray("bob") << false;
  QTest::newRow("digit after") << QByteArray("bob2 says hi") << QByteArray("bob") << false;
  // The first occurrence is rejected because a letter follows it. The check has to go on to the
  // next one instead of giving up there.
  QTest::newRow("second time a word") << QByteArray("bobby? no, bob.") << QByteArray("bob") << true;
  QTest::newRow("name with #") << QByteArray("hi Ann#2!") << QByteArray("ann#2") << true;
  QTest::newRow("name with # inside more") << QByteArray("hi Ann#23") << QByteArray("ann#2") << false;
  // Letters touch the name on both sides and it still counts, because its own edges are brackets.
  // A neighbour can only lengthen a name whose edge is itself a word character.
  QTest::newRow("name in brackets") << QByteArray("ok[x]ok") << QByteArray("[x]") << true;
  // An empty text is found at every position of any line, so without a rule of its own an empty
  // name would be said by everything.
  QTest::newRow("empty name") << QByteArray("anything") << QByteArray("") << false;
  QTest::newRow("not there") << QByteArray("hello all") << QByteArray("bob") << false;
  QTest::newRow("code page name") << QByteArray("hallo J\xd6RG") << QByteArray("J\xf6rg") << true;
  // The name and the text are in different encodings. Both have to be decoded before they are
  // compared, as their bytes differ for the same letter.
  QTest::newRow("utf-8 name in code page text") << QByteArray("hallo J\xf6rg!") << QByteArray("J\xc3\xb6rg") << true;
  QTest::newRow("letter after, code page") << QByteArray("J\xf6rg\xe9") << QByteArray("J\xf6rg") << false;
  // The name is plain ASCII but its neighbour is not. A test for ASCII letters alone would take
  // 0xE9 for a word boundary and answer true.
  QTest::newRow("ascii name, accented letter after") << QByteArray("bob\xe9 hi") << QByteArray("bob") << false;
}

void tst_LogParts::saysName() {
  QFETCH(QByteArray, text);
  QFETCH(QByteArray, name);
  QFETCH(bool, says);
  QCOMPARE(SaysName(text.toStdString(), name.toStdString()), says);
}

// The result has to be a single path component that stays below the logs folder, whatever the name
// holds.
void tst_LogParts::safeFolderName_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("safe");
  QTest::newRow("plain") << QStringLiteral("Ann#2") << QStringLiteral("Ann#2");
  // Only the slashes are replaced. Two dots mean the parent folder just when they are the whole
  // component, so inside a longer name they can remain.
  QTest::newRow("slash") << QStringLiteral("../../etc") << QStringLiteral(".._.._etc");
  QTest::newRow("dot dot") << QStringLiteral("..") << QStringLiteral("_..");
  QTest::newRow("dot") << QStringLiteral(".") << QStringLiteral("_.");
  // With an empty component the path would be the logs folder itself, shared by everybody, so an
  // empty name gets a folder name too.
  QTest::newRow("empty") << QString() << QStringLiteral("_");
  QTest::newRow("backslash and control") << QStringLiteral("a\\b\nc") << QStringLiteral("a_b_c");
  QTest::newRow("accent kept") << QStringLiteral("Jörg") << QStringLiteral("Jörg");
}

void tst_LogParts::safeFolderName() {
  QFETCH(QString, name);
  QFETCH(QString, safe);
  QCOMPARE(SafeFolderName(name), safe);
}

void tst_LogParts::logsFolder() {
  // qgetenv gives a null array for a variable that is not set. The last line of the test tells
  // that from an empty value, so a variable that was unset is not brought back as an empty one.
  const QByteArray old = qgetenv("XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", "/data/home");
  QCOMPARE(LogsFolder(QStringLiteral("bob")), QStringLiteral("/data/home/Korvane/logs/bob"));
  QCOMPARE(LogsFolder(QStringLiteral("../x")), QStringLiteral("/data/home/Korvane/logs/.._x"));
  // Without the variable the path falls back to .local/share in the home folder, the default of
  // the XDG rules.
  qunsetenv("XDG_DATA_HOME");
  QCOMPARE(LogsFolder(QStringLiteral("bob")), QDir::homePath() + QStringLiteral("/.local/share/Korvane/logs/bob"));
  if (!old.isNull()) qputenv("XDG_DATA_HOME", old);
}

void tst_LogParts::logFileContent() {
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("logs/bob"));
  {
    TLogFile log;
    log.SetFolder(folder);
    log.Add(At(16, "09:05:01"), "<Ann> hi");
    // The same name in two encodings: this line and the next have to look alike in the file, which
    // is written in UTF-8 throughout.
    log.Add(At(16, "09:05:02"), "<J\xf6rg> caf\xe9");           // the code page
    log.Add(At(16, "09:05:03"), "<J\xc3\xb6rg> caf\xc3\xa9");   // UTF-8
    // One call has to give one line in the file. The line feed becomes a space and the carriage
    // return the replacement character, bytes EF BF BD.
    log.Add(At(16, "23:59:59"), "two\nlines\rin one");
    log.Add(At(16, "23:59:59"), "");
    // Flush comes before Failed, so that the answer covers the lines just added.
    log.Flush();
    QVERIFY(!log.Failed());
  }
  QCOMPARE(ReadAll(folder + QStringLiteral("/2026-12-16.log")),
           QByteArray("2026-12-16 09:05:01 <Ann> hi\n"
                      "2026-12-16 09:05:02 <J\xc3\xb6rg> caf\xc3\xa9\n"
                      "2026-12-16 09:05:03 <J\xc3\xb6rg> caf\xc3\xa9\n"
                      "2026-12-16 23:59:59 two lines\xef\xbf\xbdin one\n"
                      "2026-12-16 23:59:59 \n"));
  // A second run appends to the day's file.
  {
    TLogFile log;
    log.SetFolder(folder);
    // There is no Flush here: the destructor at the end of the block has to write what is still
    // waiting.
    log.Add(At(16, "23:59:59"), "later");
  }
  // The expected ending begins with a line feed, so it can match only if something stands before
  // the new line, that is, if the file was not cut when it was opened again.
  QVERIFY(ReadAll(folder + QStringLiteral("/2026-12-16.log")).endsWith("\n2026-12-16 23:59:59 later\n"));
}

void tst_LogParts::logFileDayChange() {
  QTemporaryDir dir;
  TLogFile log;
  log.SetFolder(dir.path());
  log.Add(At(16, "23:59:58"), "before midnight");
  // The line's own time chooses the file, not the clock of the machine; one Add with a later date
  // is enough to change files.
  log.Add(At(17, "00:00:00"), "after midnight");
  log.Add(At(17, "00:00:01"), "and on");
  log.Flush();
  QCOMPARE(ReadAll(dir.filePath(QStringLiteral("2026-12-16.log"))), QByteArray("2026-12-16 23:59:58 before midnight\n"));
  QCOMPARE(ReadAll(dir.filePath(QStringLiteral("2026-12-17.log"))),
           QByteArray("2026-12-17 00:00:00 after midnight\n2026-12-17 00:00:01 and on\n"));
}

void tst_LogParts::logFileModes() {
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("data/Korvane/logs/bob"));
  // The mask belongs to the whole process, so it is put back after the log has been destroyed and
  // its files and folders exist.
  const mode_t old = ::umask(0);  // even with nothing masked, only the owner may read
  {
    TLogFile log;
    log.SetFolder(folder);
    log.Add(At(16, "10:00:00"), "<From: Ann> secret");
  }
  ::umask(old);
  QCOMPARE(Mode(folder + QStringLiteral("/2026-12-16.log")), 0600);
  QCOMPARE(Mode(folder), 0700);
  QCOMPARE(Mode(dir.filePath(QStringLiteral("data/Korvane/logs"))), 0700);
  // The folders made on the way, and not just the last one, have to be closed to others.
  QCOMPARE(Mode(dir.filePath(QStringLiteral("data"))), 0700);
}

void tst_LogParts::logFileFullDisk() {
  auto disk = std::make_unique<TFullDisk>(30);  // room for the first line only
  // The log takes over the disk, so the plain pointer is good for as long as the log lives. It
  // lets the test read what arrived.
  TFullDisk* seen = disk.get();
  TLogFile log(std::move(disk));
  std::atomic<int> failures{0};
  std::string why;
  log.OnFailed = [&](std::string Why) {
    why = Why;
    ++failures;
  };
  log.SetFolder(QStringLiteral("/logs"));
  // The line takes 25 bytes: 19 for the date and time, a space, the 4 letters and the line feed.
  // Of the 30 bytes 5 remain, too few for any further line.
  log.Add(At(16, "10:00:00"), "fits");
  log.Flush();
  QVERIFY(!log.Failed());
  for (int i = 0; i < 100; ++i) log.Add(At(16, "10:00:01"), "does not fit any more");
  log.Flush();
  QVERIFY(log.Failed());
  // The report need not have come when Flush returns, so the check lets the event loop turn until
  // it has.
  QTRY_COMPARE(failures.load(), 1);
  QCOMPARE(why, std::string("cannot write the log: No space left on device"));
  // Stopped: later lines are not tried, and it says so only once.
  log.Add(At(16, "10:00:02"), "after");
  log.Flush();
  QCOMPARE(failures.load(), 1);
  QCOMPARE(seen->Written, std::string("2026-12-16 10:00:00 fits\n"));
  // A single entry shows that the file was opened once and not again after the failure.
  QCOMPARE(seen->Opened, std::vector<std::string>{"/logs/2026-12-16.log"});
}

void tst_LogParts::logFileDevFull() {
  if (!QFile::exists(QStringLiteral("/dev/full"))) QSKIP("no /dev/full");
  // The day's file is /dev/full: every write finds the disk full.
  QTemporaryDir dir;
  // A link under the day's file name leads the writes to the device. Opening it succeeds, so the
  // failure appears at the write, as on a disk that fills up.
  QVERIFY(QFile::link(QStringLiteral("/dev/full"), dir.filePath(QStringLiteral("2026-12-16.log"))));
  TLogFile log;
  std::string why;
  log.OnFailed = [&](std::string Why) { why = Why; };
  log.SetFolder(dir.path());
  log.Add(At(16, "10:00:00"), "lost");
  log.Flush();
  QVERIFY(log.Failed());
  QTRY_VERIFY(!why.empty());
  // The message names the path the log opened, which is the link, and ends with the system's own
  // text.
  QCOMPARE(QString::fromStdString(why),
           QStringLiteral("cannot write %1: No space left on device").arg(dir.filePath(QStringLiteral("2026-12-16.log"))));
}

void tst_LogParts::logFileFolderCannotBeMade() {
  // A file stands where a folder must be made: as unwritable as a folder without rights, and
  // so also for the superuser.
  QTemporaryDir dir;
  // The folder asked for is Korvane/logs/bob, but Korvane is a file. The first folder that cannot
  // be made is therefore Korvane/logs, and that is the one the message names.
  QFile blocker(dir.filePath(QStringLiteral("Korvane")));
  QVERIFY(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  TLogFile log;
  std::string why;
  log.OnFailed = [&](std::string Why) { why = Why; };
  log.SetFolder(dir.filePath(QStringLiteral("Korvane/logs/bob")));
  log.Add(At(16, "10:00:00"), "lost");
  log.Flush();
  QVERIFY(log.Failed());
  QTRY_VERIFY(!why.empty());
  QCOMPARE(QString::fromStdString(why), QStringLiteral("cannot create the folder %1: Not a directory")
                                            .arg(dir.filePath(QStringLiteral("Korvane/logs"))));
  // The superuser passes permission checks, so a folder without write rights would stop nothing.
  if (::geteuid() != 0) {
    // And a folder without write rights.
    QTemporaryDir locked;
    // Read and search rights remain, so the folder can be entered but nothing can be created in
    // it.
    QVERIFY(QFile::setPermissions(locked.path(), QFile::ReadOwner | QFile::ExeOwner));
    TLogFile denied;
    std::string deniedWhy;
    denied.OnFailed = [&](std::string Why) { deniedWhy = Why; };
    denied.SetFolder(locked.path() + QStringLiteral("/bob"));
    denied.Add(At(16, "10:00:00"), "lost");
    denied.Flush();
    QTRY_VERIFY(!deniedWhy.empty());
    QVERIFY2(QString::fromStdString(deniedWhy).endsWith(QStringLiteral("Permission denied")), deniedWhy.c_str());
    // The write right is given back before the temporary folder is removed at the end of the
    // block.
    QFile::setPermissions(locked.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
}

void tst_LogParts::logFileFloodInOrder() {
  QTemporaryDir dir;
  constexpr int Lines = 500'000;
  {
    TLogFile log;
    log.SetFolder(dir.path());
    const QDateTime when = At(16, "12:00:00");
    // The time is the same for all lines, so the running number is the only sign of a lost,
    // doubled or exchanged line.
    for (int i = 0; i < Lines; ++i) log.Add(when, "<s01> line " + std::to_string(i));
  }
  QFile f(dir.filePath(QStringLiteral("2026-12-16.log")));
  QVERIFY(f.open(QIODevice::ReadOnly));
  int n = 0;
  bool inOrder = true;
  while (!f.atEnd()) {
    const QByteArray line = f.readLine();
    // Once false, inOrder stays false. Since n grows with every line read, a single missing line
    // makes all later ones differ.
    inOrder = inOrder && line == "2026-12-16 12:00:00 <s01> line " + QByteArray::number(n) + "\n";
    ++n;
  }
  // The count is checked as well, because a file that breaks off early would have its remaining
  // lines in perfect order.
  QCOMPARE(n, Lines);
  QVERIFY(inOrder);
}

void tst_LogParts::notifyGroup() {
  TRecorder recorder;
  QDateTime now = At(16, "10:00:00");
  // The group asks this function for the time, so changing the variable is all that passes time
  // and the test waits for nothing.
  TNotifyGroup group(&recorder, [&] { return now; });
  group.Add(QStringLiteral("<Ann> hi bob"));
  QCOMPARE(recorder.Told, QStringList{QStringLiteral("Korvane|<Ann> hi bob")});
  // Within ten seconds: kept, and told together when the ten seconds are over.
  now = now.addSecs(3);
  group.Add(QStringLiteral("<From: Cid> psst"));
  now = now.addSecs(4);
  group.Add(QStringLiteral("<Ann> bob?"));
  QCOMPARE(recorder.Told.size(), 1);
  QCOMPARE(group.Waiting(), 2);
  now = now.addSecs(2);  // 9 s after the first
  group.Poll();
  // At 9 seconds the period is still running; one second later, at exactly 10, Poll tells the two
  // lines.
  QCOMPARE(recorder.Told.size(), 1);
  now = now.addSecs(1);
  group.Poll();
  QCOMPARE(recorder.Told.size(), 2);
  QCOMPARE(recorder.Told[1], QStringLiteral("Korvane: 2 new lines|<From: Cid> psst\n<Ann> bob?"));
  QCOMPARE(group.Waiting(), 0);
  // With nothing waiting, Poll tells nothing, so it can be called as often as one likes.
  group.Poll();
  QCOMPARE(recorder.Told.size(), 2);
  // Many lines in one period: the last few shown, the rest counted.
  now = now.addSecs(1);
  // The second notification was told one second ago and has opened a new period, so even the first
  // of these lines waits. Poll then shows the last five, 3 to 7, and counts the 3 before them.
  for (int i = 0; i < 8; ++i) group.Add(QStringLiteral("line %1").arg(i));
  now = now.addSecs(10);
  group.Poll();
  QCOMPARE(recorder.Told.size(), 3);
  QCOMPARE(recorder.Told[2],
           QStringLiteral("Korvane: 8 new lines|(3 more before these)\nline 3\nline 4\nline 5\nline 6\nline 7"));
  // Quiet for longer than a period: the next is told at once.
  now = now.addSecs(60);
  group.Add(QStringLiteral("again"));
  QCOMPARE(recorder.Told.size(), 4);
}

// The main function uses QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(tst_LogParts)
#include "tst_logparts.moc"
