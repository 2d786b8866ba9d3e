// The log's tools in the main window: time stamps in the log, the copy, the print and the
// accessible text; the log kept on disk through Keep Logs and its failures; Open Logs Folder;
// the find bar; and the mark and the call when someone says your name.

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QListWidget>
#include <QScrollBar>
#include <QPrinter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>

#include "ChatLogPrint.h"
#include "FindBar.h"
#include "UiFixture.h"

namespace {

class TRecorder final : public TNotifier {
 public:
  void Notify(const QString& Summary, const QString& Body) override { Told << Summary + QLatin1Char('|') + Body; }
  void Alert(QWindow*) override { ++Alerts; }
  QStringList Told;
  int Alerts = 0;
};

class TFailingDisk final : public TLogDisk {
 public:
  std::string Open(const std::string&) override { return {}; }
  std::string Write(std::string_view) override { return "cannot write /logs/x.log: No space left on device"; }
  void Close() override {}
};

// Points the kept logs at a folder of the test's own for as long as it lives.
class TDataHome {
 public:
  TDataHome() : FOld(qgetenv("XDG_DATA_HOME")) { qputenv("XDG_DATA_HOME", FDir.path().toUtf8()); }
  ~TDataHome() {
    if (FOld.isNull())
      qunsetenv("XDG_DATA_HOME");
    else
      qputenv("XDG_DATA_HOME", FOld);
  }
  QString Path(const QString& Relative) const { return FDir.filePath(Relative); }

 private:
  QTemporaryDir FDir;
  QByteArray FOld;
};

QByteArray ReadAll(const QString& Path) {
  QFile f(Path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

QDateTime At(const char* Time, int Day = 16) {
  return QDateTime(QDate(2026, 12, Day), QTime::fromString(QString::fromLatin1(Time), QStringLiteral("HH:mm:ss")));
}

QAccessibleTextInterface* TextOf(QWidget* Widget) {
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(Widget);
  return iface ? iface->textInterface() : nullptr;
}

// Pixels of the colour in the log's rows from Top to Bottom.
int CountPixels(const QImage& Image, QRgb Color, int Top, int Bottom) {
  int n = 0;
  for (int y = std::max(0, Top); y < std::min(Image.height(), Bottom); ++y)
    for (int x = 0; x < Image.width(); ++x) n += (Image.pixel(x, y) & 0xffffff) == (Color & 0xffffff);
  return n;
}

bool ConnectAs(TWindows& W, TLoopbackPeer& Peer, const char* Name) {
  W.SetServer(Peer.Port());
  W.OKBottomDlg.Edit1->setText(QString::fromLatin1(Name));
  W.Form1.Connect1Click(nullptr);
  if (!QTest::qWaitFor([&] { return W.Form1.BattleChat1->Connected() && Peer.Received.endsWith("\n\r"); }, 20000))
    return false;
  Peer.Send("2010 NAME " + QByteArray(Name) + "\r\n1007 CHANNEL \"Chat\"\r\n");
  return QTest::qWaitFor([&] { return W.Form1.BattleChat1->UniqueName() == Name; }, 20000);
}

}  // namespace

class tst_LogWindow : public QObject {
  Q_OBJECT
 private slots:
  void timeStamps_data();
  void timeStamps();
  void timeIsTakenOnArrival();
  void keepLogs();
  void keepLogsFollowsTheLoginName();
  void keepLogsFixedAtTheAcceptedName();
  void keepLogsFails_data();
  void keepLogsFails();
  void openLogsFolder();
  void find_data();
  void find();
  void findStepsAndWraps();
  void findMarksAndCloses();
  void findLongLogInSlices();
  void findReturnsWhereTheReaderWas_data();
  void findReturnsWhereTheReaderWas();
  void yourName();
  void notifications();
};

void tst_LogWindow::timeStamps_data() {
  QTest::addColumn<bool>("stamps");
  QTest::newRow("off") << false;
  QTest::newRow("on") << true;
}

void tst_LogWindow::timeStamps() {
  QFETCH(bool, stamps);
  TWindows w;
  TForm1& f = w.Form1;
  QVERIFY(!f.TimeStamps1->isChecked());  // unticked at start
  f.Clock = [] { return At("09:05:07"); };
  f.TimeStamps1->setChecked(stamps);
  QCOMPARE(f.Options().TimeStamps, stamps);
  f.BattleChat1Talk(f.BattleChat1, "Ann", "0010", "hi");
  f.BattleChat1Info(f.BattleChat1, "", "", "Welcome");
  const QString prefix = stamps ? QStringLiteral("[09:05:07] ") : QString();
  const QString first = prefix + QStringLiteral("<Ann> hi");
  const QString second = prefix + QStringLiteral("Welcome");
  // The log.
  QCOMPARE(w.LogText(0), first);
  QCOMPARE(w.LogText(1), second);
  QCOMPARE(f.RichEdit1->LineLook(0).Stamped, stamps);
  QCOMPARE(f.RichEdit1->LineColor(0), clWhite);
  // The copy.
  f.RichEdit1->SelectAll();
  QGuiApplication::clipboard()->clear();
  f.RichEdit1->Copy();
  QCOMPARE(QGuiApplication::clipboard()->text(), first + QLatin1Char('\n') + second);
  // The accessible text and its colours: the time grey, the rest in the line's colour.
  QAccessibleTextInterface* text = TextOf(f.RichEdit1);
  QVERIFY(text);
  QCOMPARE(text->text(0, text->characterCount()), first + QLatin1Char('\n') + second);
  int start = 0, end = 0;
  const QString attributes = text->attributes(0, &start, &end);
  QCOMPARE(attributes.startsWith(QStringLiteral("color:rgb(128,128,128);")), stamps);
  QCOMPARE(end, stamps ? 11 : first.size());
  text->attributes(stamps ? 11 : 0, &start, &end);
  QCOMPARE(start, stamps ? 11 : 0);
  QCOMPARE(end, first.size());
  // On screen the time is grey.
  f.RichEdit1->ClearSelection();
  f.RichEdit1->resize(353, 100);
  f.RichEdit1->FlushPending();
  const QImage image = f.RichEdit1->viewport()->grab().toImage();
  // Where the time stands, nothing is brighter than grey; white text there means no time.
  const int stampWidth = f.RichEdit1->fontMetrics().horizontalAdvance(QStringLiteral("[09:05:07]"));
  int brightest = 0;
  for (int y = 0; y < f.RichEdit1->fontMetrics().height() * 2; ++y)
    for (int x = 0; x < stampWidth; ++x) brightest = std::max(brightest, qGray(image.pixel(x, y)));
  QCOMPARE(brightest <= qGray(StampColor), stamps);
  // The print.
  if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()) QSKIP("pdftotext is not installed");
  QTemporaryDir dir;
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(dir.filePath(QStringLiteral("log.pdf")));
  f.PrintLog(printer);
  QProcess p;
  p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), dir.filePath(QStringLiteral("log.pdf")), QStringLiteral("-")});
  QVERIFY(p.waitForFinished(60000));
  const QString printed = QString::fromUtf8(p.readAllStandardOutput());
  QVERIFY2(printed.contains(first) && printed.contains(second), qPrintable(printed));
  QCOMPARE(printed.contains(QStringLiteral("[09:05:07]")), stamps);
}

void tst_LogWindow::timeIsTakenOnArrival() {
  TWindows w;
  TForm1& f = w.Form1;
  QDateTime now = At("23:59:58");
  f.Clock = [&] { return now; };
  f.TimeStamps1->setChecked(true);
  f.BattleChat1Talk(f.BattleChat1, "Ann", "0010", "late");
  now = At("00:00:03", 17);
  f.RichEdit1->FlushPending();
  f.RichEdit1->viewport()->repaint();
  f.BattleChat1Talk(f.BattleChat1, "Ann", "0010", "early");
  QCOMPARE(w.LogText(0), QStringLiteral("[23:59:58] <Ann> late"));
  QCOMPARE(w.LogText(1), QStringLiteral("[00:00:03] <Ann> early"));
  // Unticked: the next lines have no time; those before keep theirs.
  f.TimeStamps1->setChecked(false);
  f.BattleChat1Talk(f.BattleChat1, "Ann", "0010", "plain");
  QCOMPARE(w.LogText(2), QStringLiteral("<Ann> plain"));
  QCOMPARE(w.LogText(0), QStringLiteral("[23:59:58] <Ann> late"));
}

void tst_LogWindow::keepLogs() {
  TDataHome home;
  TWindows w;
  TForm1& f = w.Form1;
  QVERIFY(!f.KeepLogs1->isChecked());
  QVERIFY(!f.LogFile());
  w.OKBottomDlg.Edit1->setText(QStringLiteral("bob"));
  QDateTime now = At("23:59:59");
  f.Clock = [&] { return now; };
  f.BattleChat1Talk(f.BattleChat1, "Ann", "0010", "not kept");  // before Keep Logs
  f.KeepLogs1->setChecked(true);
  QVERIFY(f.LogFile());
  f.TimeStamps1->setChecked(true);  // the screen's time does not go into the file
  f.BattleChat1Talk(f.BattleChat1, "Ann", "0010", "caf\xe9");
  f.BattleChat1Whisper(f.BattleChat1, "Cid", "0010", "psst");
  now = At("00:00:01", 17);
  f.BattleChat1Error(f.BattleChat1, "", "", "", "", "next day");
  f.KeepLogs1->setChecked(false);  // closes the file, every line written
  QVERIFY(!f.LogFile());
  f.BattleChat1Talk(f.BattleChat1, "Ann", "0010", "not kept either");
  const QString folder = home.Path(QStringLiteral("Korvane/logs/bob"));
  QCOMPARE(f.LogsFolderName(), folder);
  QCOMPARE(ReadAll(folder + QStringLiteral("/2026-12-16.log")),
           QByteArray("2026-12-16 23:59:59 <Ann> caf\xc3\xa9\n2026-12-16 23:59:59 <From: Cid> psst\n"));
  QCOMPARE(ReadAll(folder + QStringLiteral("/2026-12-17.log")), QByteArray("2026-12-17 00:00:01 next day\n"));
  struct stat st {};
  QCOMPARE(::stat(QFile::encodeName(folder + QStringLiteral("/2026-12-17.log")).constData(), &st), 0);
  QCOMPARE(st.st_mode & 0777, 0600u);
}

void tst_LogWindow::keepLogsFollowsTheLoginName() {
  TDataHome home;
  TWindows w;
  TForm1& f = w.Form1;
  f.Clock = [] { return At("10:00:00"); };
  // A name that would climb out of the logs folder stays inside it.
  w.OKBottomDlg.Edit1->setText(QStringLiteral("../../evil"));
  f.KeepLogs1->setChecked(true);
  f.BattleChat1Info(f.BattleChat1, "", "", "one");
  w.OKBottomDlg.Edit1->setText(QStringLiteral("ann"));
  f.BattleChat1Info(f.BattleChat1, "", "", "two");
  f.KeepLogs1->setChecked(false);
  QCOMPARE(ReadAll(home.Path(QStringLiteral("Korvane/logs/.._.._evil/2026-12-16.log"))),
           QByteArray("2026-12-16 10:00:00 one\n"));
  QCOMPARE(ReadAll(home.Path(QStringLiteral("Korvane/logs/ann/2026-12-16.log"))), QByteArray("2026-12-16 10:00:00 two\n"));
  QVERIFY(!QFile::exists(home.Path(QStringLiteral("evil"))));
}

// While connected, the kept log's folder is the account that the gateway accepted at the login,
// whatever is typed into Setup meanwhile; the next connection takes its own.
void tst_LogWindow::keepLogsFixedAtTheAcceptedName() {
  TDataHome home;
  TWindows w;
  TLoopbackPeer peer;
  TForm1& f = w.Form1;
  f.Clock = [] { return At("10:00:00"); };
  f.KeepLogs1->setChecked(true);
  w.SetServer(peer.Port());
  w.OKBottomDlg.Edit1->setText(QStringLiteral("amy"));
  f.Connect1Click(nullptr);
  QVERIFY(QTest::qWaitFor([&] { return f.BattleChat1->Connected() && peer.Received.endsWith("\n\r"); }, 20000));
  // The gateway gives the account a name of its own (a second login of the same account).
  peer.Send("2010 NAME amy#2\r\n1007 CHANNEL \"Chat\"\r\n1005 TALK Ann 0010 \"one\"\r\n");
  QVERIFY(QTest::qWaitFor([&] { return w.LastLog() == QLatin1String("<Ann> one"); }, 20000));
  // Setup's field is typed into, a letter at a time, while the channel talks.
  for (const char* typed : {"B", "Bo", "Bob"}) {
    w.OKBottomDlg.Edit1->setText(QString::fromLatin1(typed));
    f.BattleChat1Talk(f.BattleChat1, "Ann", "0010", std::string("at ") + typed);
  }
  const QString accepted = home.Path(QStringLiteral("Korvane/logs/amy#2"));
  QCOMPARE(f.LogsFolderName(), accepted);
  // The next connection is Bob's.
  f.Connect1Click(nullptr);
  f.Connect1Click(nullptr);
  QVERIFY(QTest::qWaitFor([&] { return f.BattleChat1->Connected() && peer.Received.endsWith("\n\r"); }, 20000));
  peer.Send("2010 NAME Bob\r\n1005 TALK Ann 0010 \"two\"\r\n");
  QVERIFY(QTest::qWaitFor([&] { return w.LastLog() == QLatin1String("<Ann> two"); }, 20000));
  f.KeepLogs1->setChecked(false);
  const QByteArray kept = ReadAll(accepted + QStringLiteral("/2026-12-16.log"));
  QVERIFY2(kept.contains("10:00:00 <Ann> one\n2026-12-16 10:00:00 <Ann> at B\n2026-12-16 10:00:00 <Ann> at Bo\n"
                         "2026-12-16 10:00:00 <Ann> at Bob\n"),
           kept.constData());
  for (const char* typed : {"B", "Bo"}) QVERIFY(!QFile::exists(home.Path(QStringLiteral("Korvane/logs/") + typed)));
  const QByteArray bob = ReadAll(home.Path(QStringLiteral("Korvane/logs/Bob/2026-12-16.log")));
  QVERIFY2(bob.contains("<Ann> two\n") && !bob.contains("at Bob"), bob.constData());
}

void tst_LogWindow::keepLogsFails_data() {
  QTest::addColumn<bool>("injected");
  QTest::addColumn<QString>("why");
  QTest::newRow("full disk") << true << QStringLiteral("cannot write /logs/x.log: No space left on device");
  QTest::newRow("folder cannot be made") << false << QStringLiteral("cannot create the folder %1: Not a directory");
}

void tst_LogWindow::keepLogsFails() {
  QFETCH(bool, injected);
  QFETCH(QString, why);
  TDataHome home;
  TWindows w;
  TForm1& f = w.Form1;
  f.Clock = [] { return At("10:00:00"); };
  if (injected) {
    f.MakeLogDisk = [] { return std::make_unique<TFailingDisk>(); };
  } else {
    // A file where the Korvane folder must be.
    QFile blocker(home.Path(QStringLiteral("Korvane")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    why = why.arg(home.Path(QStringLiteral("Korvane/logs")));
  }
  f.KeepLogs1->setChecked(true);
  for (int i = 0; i < 50; ++i) f.BattleChat1Talk(f.BattleChat1, "Ann", "0010", "line " + std::to_string(i));
  const QString stopped = QStringLiteral("<<< Logging stopped: %1 >>>").arg(why);
  QTRY_COMPARE(w.LastLog(), stopped);
  QCOMPARE(f.RichEdit1->LineColor(w.LogCount() - 1), clRed);
  QVERIFY(!f.KeepLogs1->isChecked());
  QVERIFY(!f.LogFile());
  // Said once; the program goes on.
  f.BattleChat1Talk(f.BattleChat1, "Ann", "0010", "still here");
  QTest::qWait(50);
  QCOMPARE(w.LastLog(), QStringLiteral("<Ann> still here"));
  int said = 0;
  for (std::size_t i = 0; i < w.LogCount(); ++i) said += w.LogText(i) == stopped;
  QCOMPARE(said, 1);
}

void tst_LogWindow::openLogsFolder() {
  TDataHome home;
  TWindows w;
  TForm1& f = w.Form1;
  w.OKBottomDlg.Edit1->setText(QStringLiteral("bob"));
  QList<QUrl> opened;
  bool answers = true;
  f.OpenUrl = [&](const QUrl& Url) {
    opened << Url;
    return answers;
  };
  f.OpenLogsFolder1->trigger();
  const QString folder = home.Path(QStringLiteral("Korvane/logs/bob"));
  QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(folder)});
  QVERIFY(QFileInfo(folder).isDir());
  QCOMPARE(w.LogCount(), std::size_t(0));
  answers = false;
  f.OpenLogsFolder1->trigger();
  QCOMPARE(w.LastLog(), QStringLiteral("<<< Cannot open the logs folder %1: no file manager answered >>>").arg(folder));
}

void tst_LogWindow::find_data() {
  QTest::addColumn<int>("where");  // 0: none, 1: top, 2: bottom, 3: both
  QTest::addColumn<QString>("count");
  QTest::addColumn<int>("currentLine");
  QTest::newRow("none") << 0 << QStringLiteral("0 of 0") << -1;
  QTest::newRow("at the top") << 1 << QStringLiteral("1 of 1") << 0;
  QTest::newRow("at the bottom") << 2 << QStringLiteral("1 of 1") << 199;
  QTest::newRow("top and bottom") << 3 << QStringLiteral("2 of 2") << 199;
}

void tst_LogWindow::find() {
  QFETCH(int, where);
  QFETCH(QString, count);
  QFETCH(int, currentLine);
  TWindows w;
  TForm1& f = w.Form1;
  f.show();
  QVERIFY(QTest::qWaitForWindowExposed(&f));
  for (int i = 0; i < 200; ++i) {
    const bool needle = (i == 0 && (where & 1)) || (i == 199 && (where & 2));
    f.BattleChat1Talk(f.BattleChat1, "Ann", "0010", needle ? "the Needle is here" : "line " + std::to_string(i));
  }
  f.RichEdit1->FlushPending();
  QVERIFY(!f.FindBar1->isVisible());
  f.Edit1->setFocus();
  QTest::keyClick(f.Edit1, Qt::Key_F, Qt::ControlModifier);
  QVERIFY(f.FindBar1->isVisible());
  // The bar is under the log.
  QVERIFY(f.FindBar1->geometry().top() >= f.RichEdit1->geometry().bottom());
  QVERIFY(f.FindBar1->Edit->hasFocus());
  // Found as it is typed, case ignored; the log shows the newest lines, so a match above them
  // is found by going round.
  QTest::keyClicks(f.FindBar1->Edit, QStringLiteral("neEDLE"));
  QTRY_VERIFY(!f.FindBar1->Searching());
  QCOMPARE(f.FindBar1->CountLabel->text(), count);
  if (currentLine < 0) {
    QCOMPARE(f.FindBar1->Current(), TFindBar::NoMatch);
    QVERIFY(f.RichEdit1->MarksOnScreen().empty());
    return;
  }
  // The current match is on screen and marked.
  const std::vector<TChatLog::TMark> marks = f.RichEdit1->MarksOnScreen();
  const TChatLog::TMark current{static_cast<std::size_t>(currentLine), 10, 6, true};
  QVERIFY(std::find(marks.begin(), marks.end(), current) != marks.end());
}

void tst_LogWindow::findStepsAndWraps() {
  TWindows w;
  TForm1& f = w.Form1;
  f.show();
  QVERIFY(QTest::qWaitForWindowExposed(&f));
  // Matches on lines 10, 500 (twice) and 990.
  for (int i = 0; i < 1000; ++i) {
    std::string text = "line " + std::to_string(i);
    if (i == 10 || i == 990) text += " cat";
    if (i == 500) text += " cat and CAT";
    f.BattleChat1Info(f.BattleChat1, "", "", text);
  }
  f.RichEdit1->FlushPending();
  f.RichEdit1->verticalScrollBar()->setValue(400);  // reading from line 400
  QTest::keyClick(f.Edit1, Qt::Key_F, Qt::ControlModifier);
  QTest::keyClicks(f.FindBar1->Edit, QStringLiteral("cat"));
  QTRY_VERIFY(!f.FindBar1->Searching());
  // The first match from where the reader is.
  QCOMPARE(f.FindBar1->CountLabel->text(), QStringLiteral("2 of 4"));
  auto currentLine = [&] {
    for (const TChatLog::TMark& m : f.RichEdit1->MarksOnScreen())
      if (m.Current) return static_cast<int>(m.Line);
    return -1;
  };
  QCOMPARE(currentLine(), 500);
  const QList<QPair<int, QString>> forward = {{500, QStringLiteral("3 of 4")}, {990, QStringLiteral("4 of 4")},
                                              {10, QStringLiteral("1 of 4")}, {500, QStringLiteral("2 of 4")}};
  for (const auto& [line, label] : forward) {
    QTest::keyClick(f.FindBar1->Edit, Qt::Key_Return);
    QCOMPARE(f.FindBar1->CountLabel->text(), label);
    QCOMPARE(currentLine(), line);  // scrolled into view and marked as current
  }
  QTest::keyClick(f.FindBar1->Edit, Qt::Key_Return, Qt::ShiftModifier);
  QCOMPARE(f.FindBar1->CountLabel->text(), QStringLiteral("1 of 4"));
  QTest::keyClick(f.FindBar1->Edit, Qt::Key_Enter, Qt::ShiftModifier);
  QCOMPARE(f.FindBar1->CountLabel->text(), QStringLiteral("4 of 4"));  // round to the last
  QCOMPARE(currentLine(), 990);
  // Lines that arrive while the bar is open are searched too.
  f.BattleChat1Info(f.BattleChat1, "", "", "a new cat");
  f.RichEdit1->FlushPending();
  QTRY_COMPARE(f.FindBar1->CountLabel->text(), QStringLiteral("4 of 5"));
  // Clearing the log leaves nothing found.
  f.RichEdit1->Clear();
  f.RichEdit1->FlushPending();
  QTRY_COMPARE(f.FindBar1->CountLabel->text(), QStringLiteral("0 of 0"));
}

void tst_LogWindow::findMarksAndCloses() {
  TWindows w;
  TForm1& f = w.Form1;
  f.show();
  f.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&f));
  f.BattleChat1Info(f.BattleChat1, "", "", "ab ab ab");
  f.BattleChat1Info(f.BattleChat1, "", "", "zz");
  f.BattleChat1Info(f.BattleChat1, "", "", "AB");
  f.RichEdit1->FlushPending();
  const QRect logBounds = f.RichEdit1->geometry();
  f.Edit1->setFocus();
  QTest::keyClick(f.Edit1, Qt::Key_F, Qt::ControlModifier);
  QVERIFY(f.RichEdit1->geometry().height() < logBounds.height());
  QTest::keyClicks(f.FindBar1->Edit, QStringLiteral("ab"));
  QTRY_COMPARE(f.FindBar1->CountLabel->text(), QStringLiteral("1 of 4"));
  const std::vector<TChatLog::TMark> expected = {{0, 0, 2, true}, {0, 3, 2, false}, {0, 6, 2, false}, {2, 0, 2, false}};
  QCOMPARE(f.RichEdit1->MarksOnScreen(), expected);
  // Marked on screen: the current match and the others in two colours behind the text.
  const QImage image = f.RichEdit1->viewport()->grab().toImage();
  QVERIFY(CountPixels(image, qRgb(255, 150, 50), 0, image.height()) > 10);
  QVERIFY(CountPixels(image, qRgb(255, 255, 100), 0, image.height()) > 10);
  // Escape: the bar goes, the marks go, and the focus is back in the input line.
  QTest::keyClick(f.FindBar1->Edit, Qt::Key_Escape);
  QVERIFY(!f.FindBar1->isVisible());
  QVERIFY(f.RichEdit1->MarksOnScreen().empty());
  QCOMPARE(f.RichEdit1->geometry(), logBounds);
  QTRY_VERIFY(f.Edit1->hasFocus());
  // Opened again, it holds the text, selected, and finds again.
  QTest::keyClick(f.Edit1, Qt::Key_F, Qt::ControlModifier);
  QCOMPARE(f.FindBar1->Edit->selectedText(), QStringLiteral("ab"));
  QCOMPARE(f.FindBar1->CountLabel->text(), QStringLiteral("1 of 4"));
}

void tst_LogWindow::findLongLogInSlices() {
  TWindows w;
  TForm1& f = w.Form1;
  for (int i = 0; i < 200'000; ++i) f.RichEdit1->Append("<Ann> line number " + std::to_string(i), clWhite);
  f.RichEdit1->Append("<Ann> the last one", clWhite);
  f.RichEdit1->FlushPending();
  f.show();
  QVERIFY(QTest::qWaitForWindowExposed(&f));
  QTest::keyClick(f.Edit1, Qt::Key_F, Qt::ControlModifier);
  // Slices short enough that no machine reads the whole log in one.
  f.FindBar1->SetSlice(std::chrono::microseconds(100));
  // The search goes in slices between turns of the event loop: a timer of the window runs
  // while it is still reading.
  bool turnedWhileSearching = false;
  QTimer::singleShot(0, &f, [&] { turnedWhileSearching = f.FindBar1->Searching(); });
  QTest::keyClicks(f.FindBar1->Edit, QStringLiteral("LAST"));
  QVERIFY(f.FindBar1->Searching());
  QTRY_VERIFY_WITH_TIMEOUT(!f.FindBar1->Searching(), 60000);
  QVERIFY(turnedWhileSearching);
  QCOMPARE(f.FindBar1->CountLabel->text(), QStringLiteral("1 of 1"));
}

void tst_LogWindow::findReturnsWhereTheReaderWas_data() {
  QTest::addColumn<bool>("scrolledUp");
  QTest::addColumn<QString>("search");
  QTest::newRow("at the bottom, nothing found") << false << "ab zz";
  QTest::newRow("at the bottom, found far up") << false << "match";
  QTest::newRow("scrolled up, found elsewhere") << true << "match";
}

// A search moves the log to what it finds; closing the bar takes the reader back to where they
// were, and a log that followed the newest line follows it again, new lines included.
void tst_LogWindow::findReturnsWhereTheReaderWas() {
  QFETCH(bool, scrolledUp);
  QFETCH(QString, search);
  TWindows w;
  TForm1& f = w.Form1;
  f.RichEdit1->Append("<Ann> ab match", clWhite);
  for (int i = 0; i < 200; ++i) f.RichEdit1->Append("<Ann> line " + std::to_string(i), clWhite);
  f.show();
  f.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&f));
  f.RichEdit1->FlushPending();
  QVERIFY(f.RichEdit1->FollowsNewest());
  if (scrolledUp) f.RichEdit1->ShowLine(100);
  const TChatLog::TPlace before = f.RichEdit1->Place();
  QCOMPARE(before.Follows, !scrolledUp);
  f.Edit1->setFocus();
  QTest::keyClick(f.Edit1, Qt::Key_F, Qt::ControlModifier);
  // Typing goes through "ab", which is found at the top, on its way to what it looks for.
  QTest::keyClicks(f.FindBar1->Edit, search);
  QTRY_VERIFY(!f.FindBar1->Searching());
  QVERIFY(!f.RichEdit1->FollowsNewest());
  QTest::keyClick(f.FindBar1->Edit, Qt::Key_Escape);
  QCOMPARE(f.RichEdit1->FollowsNewest(), before.Follows);
  if (!scrolledUp) {
    const std::size_t first = f.RichEdit1->FirstVisibleLine();
    f.BattleChat1Info(f.BattleChat1, "", "", "a new line");
    f.RichEdit1->FlushPending();
    QVERIFY(f.RichEdit1->FollowsNewest());
    QVERIFY(f.RichEdit1->FirstVisibleLine() > first);
  } else {
    QCOMPARE(f.RichEdit1->TopLine(), before.Top);
  }
}

void tst_LogWindow::yourName() {
  TLoopbackPeer peer;
  TWindows w;
  TForm1& f = w.Form1;
  auto recorder = std::make_unique<TRecorder>();
  f.SetNotifier(std::move(recorder));
  QVERIFY(ConnectAs(w, peer, "bob"));
  peer.Send("1005 TALK Ann 0010 \"hi BOB!\"\r\n"
            "1005 TALK Ann 0010 \"bobby is here\"\r\n"
            "1023 EMOTE Ann 0010 \"waves at bob\"\r\n"
            "1004 WHISPER Cid 0010 \"psst bob\"\r\n"
            "1005 TALK bob 0010 \"I am bob\"\r\n"
            "1018 INFO \"bob is away\"\r\n");
  QTRY_COMPARE(w.LastLog(), QStringLiteral("bob is away"));
  QStringList called;
  for (std::size_t i = 0; i < w.LogCount(); ++i)
    if (f.RichEdit1->LineLook(i).Called) called << w.LogText(i);
  QCOMPARE(called, (QStringList{QStringLiteral("<Ann> hi BOB!"), QStringLiteral("<Ann waves at bob>"),
                                QStringLiteral("<From: Cid> psst bob")}));
  // Dark red behind the line, in its own colour.
  f.RichEdit1->resize(353, 200);
  f.RichEdit1->FlushPending();
  const QImage image = f.RichEdit1->viewport()->grab().toImage();
  QVERIFY(CountPixels(image, CalledBackground, 0, image.height()) > 100);
  f.BattleChat1->Disconnect();
}

void tst_LogWindow::notifications() {
  TLoopbackPeer peer;
  TWindows w;
  TForm1& f = w.Form1;
  auto owned = std::make_unique<TRecorder>();
  TRecorder& recorder = *owned;
  f.SetNotifier(std::move(owned));
  QDateTime now = At("10:00:00");
  f.Clock = [&] { return now; };
  QVERIFY(f.Notify1->isChecked());  // ticked at start
  QVERIFY(ConnectAs(w, peer, "bob"));
  QVERIFY(!f.isActiveWindow());
  auto say = [&](const QByteArray& Lines, const QString& Last) {
    peer.Send(Lines);
    return QTest::qWaitFor([&] { return w.LastLog() == Last; }, 20000);
  };
  // Your name while the window is not active: told at once, and the window asks for attention.
  QVERIFY(say("1005 TALK Ann 0010 \"hi bob\"\r\n", QStringLiteral("<Ann> hi bob")));
  QCOMPARE(recorder.Told, QStringList{QStringLiteral("Korvane|<Ann> hi bob")});
  QCOMPARE(recorder.Alerts, 1);
  // Talk without the name calls nobody; a whisper always calls.
  now = now.addSecs(2);
  QVERIFY(say("1005 TALK Ann 0010 \"hello all\"\r\n1004 WHISPER Cid 0010 \"psst\"\r\n", QStringLiteral("<From: Cid> psst")));
  QCOMPARE(recorder.Alerts, 2);
  // Within ten seconds: grouped, told when the ten seconds are over.
  QCOMPARE(recorder.Told.size(), 1);
  now = now.addSecs(8);
  f.Notifications().Poll();
  QCOMPARE(recorder.Told.size(), 2);
  QCOMPARE(recorder.Told[1], QStringLiteral("Korvane|<From: Cid> psst"));
  // With time stamps the notification still reads as the line was said.
  f.TimeStamps1->setChecked(true);
  now = now.addSecs(30);
  QVERIFY(say("1004 WHISPER Cid 0010 \"again\"\r\n", QStringLiteral("[10:00:40] <From: Cid> again")));
  QCOMPARE(recorder.Told.size(), 3);
  QCOMPARE(recorder.Told[2], QStringLiteral("Korvane|<From: Cid> again"));
  // Notify unticked: marked, but nobody is called.
  f.Notify1->setChecked(false);
  now = now.addSecs(30);
  QVERIFY(say("1005 TALK Ann 0010 \"bob?\"\r\n", QStringLiteral("[10:01:10] <Ann> bob?")));
  QVERIFY(f.RichEdit1->LineLook(w.LogCount() - 1).Called);
  QCOMPARE(recorder.Told.size(), 3);
  QCOMPARE(recorder.Alerts, 3);
  // While the window is active nobody is called either.
  f.Notify1->setChecked(true);
  f.show();
  f.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&f));
  now = now.addSecs(30);
  QVERIFY(say("1004 WHISPER Cid 0010 \"seen\"\r\n", QStringLiteral("[10:01:40] <From: Cid> seen")));
  QCOMPARE(recorder.Told.size(), 3);
  QCOMPARE(recorder.Alerts, 3);
  f.BattleChat1->Disconnect();
}

QTEST_MAIN(tst_LogWindow)
#include "tst_logwindow.moc"
