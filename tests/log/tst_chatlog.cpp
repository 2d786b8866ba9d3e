// The chat log widget: its line store, one catch-up per burst, keeping the newest line in
// view unless the reader scrolled up, selection and copy, painting in each line's colour, and
// printing the whole log to a PDF; past its limit, the oldest lines let go in batches, and the
// view, a selection, find, the screen reader's text and print following what is kept.

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include <string>

#include "ChatLog.h"
#include "ChatLogPrint.h"
#include "Dialogs.h"
#include "FindBar.h"

namespace {

// Counts the paints of a widget.
class TPaintCounter : public QObject {
 public:
  int Paints = 0;
  bool eventFilter(QObject*, QEvent* Event) override {
    if (Event->type() == QEvent::Paint) ++Paints;
    return false;
  }
};

QString Run(const QString& Program, const QStringList& Arguments) {
  QProcess p;
  p.start(Program, Arguments);
  if (!p.waitForFinished(120000) || p.exitCode() != 0) return {};
  return QString::fromUtf8(p.readAllStandardOutput());
}

}  // namespace

class tst_ChatLog : public QObject {
  Q_OBJECT
 private slots:
  void store();
  void storeAcrossBlocks();
  void burstIsOneCatchUp();
  void keepsNewestInView();
  void paintsLineColours();
  void selectAndCopy();
  void printColours();
  void printToPdf();
  void printRefused();
  void printKeepsTheLoopTurning();
  void storeLetsGoOldest();
  void limitOnAScreenAndWithout_data();
  void limitOnAScreenAndWithout();
  void viewPastItsLimit();
  void findPastTheLimit();
  void screenReaderPastTheLimit();
  void printPastTheLimit();
};

void tst_ChatLog::store() {
  TChatLines lines;
  lines.Append("first", clWhite);
  lines.Append("", clLime);
  lines.Append(std::string_view("nul\0inside", 10), clRed);
  lines.Append("caf\xe9", clYellow);
  QCOMPARE(lines.Count(), std::size_t(4));
  QCOMPARE(lines.Text(0), std::string_view("first"));
  QCOMPARE(lines.Text(1), std::string_view(""));
  QCOMPARE(lines.Text(2), std::string_view("nul\0inside", 10));
  QCOMPARE(lines.Text(3), std::string_view("caf\xe9"));
  QCOMPARE(lines.Color(1), clLime);
  QCOMPARE(lines.Color(3), clYellow);
  lines.Clear();
  QCOMPARE(lines.Count(), std::size_t(0));
  lines.Append("again", clBlue);
  QCOMPARE(lines.Text(0), std::string_view("again"));
}

void tst_ChatLog::storeAcrossBlocks() {
  // Enough bytes to fill several blocks, with one line longer than a block, and every earlier
  // line still intact afterwards.
  TChatLines lines;
  const std::string huge(3 << 20, 'h');
  for (int i = 0; i < 60000; ++i) {
    if (i == 30000) lines.Append(huge, clRed);
    lines.Append("line " + std::to_string(i) + std::string(40, '.'), i % 2 ? clWhite : clLime);
  }
  QCOMPARE(lines.Count(), std::size_t(60001));
  QCOMPARE(lines.Text(30000), std::string_view(huge));
  for (std::size_t i : {std::size_t(0), std::size_t(29999), std::size_t(30001), std::size_t(60000)}) {
    const std::size_t n = i > 30000 ? i - 1 : i;
    QCOMPARE(lines.Text(i), std::string_view("line " + std::to_string(n) + std::string(40, '.')));
    QCOMPARE(lines.Color(i), n % 2 ? clWhite : clLime);
  }
}

void tst_ChatLog::burstIsOneCatchUp() {
  TChatLog log;
  log.resize(353, 321);
  log.show();
  QVERIFY(QTest::qWaitForWindowExposed(&log));
  TPaintCounter counter;
  log.viewport()->installEventFilter(&counter);
  const int maximumBefore = log.verticalScrollBar()->maximum();
  for (int i = 0; i < 5000; ++i) log.Append("burst line " + std::to_string(i), clWhite);
  // Nothing has been laid out or painted yet: the burst is taken in one catch-up.
  QCOMPARE(counter.Paints, 0);
  QCOMPARE(log.verticalScrollBar()->maximum(), maximumBefore);
  QTRY_VERIFY(counter.Paints >= 1);
  QTest::qWait(50);
  QVERIFY2(counter.Paints <= 2, qPrintable(QString::number(counter.Paints)));
  QVERIFY(log.verticalScrollBar()->maximum() > 4900);
}

void tst_ChatLog::keepsNewestInView() {
  TChatLog log;
  log.resize(353, 321);
  for (int i = 0; i < 1000; ++i) log.Append("line " + std::to_string(i), clWhite);
  log.FlushPending();
  QScrollBar* bar = log.verticalScrollBar();
  QVERIFY(log.FollowsNewest());
  QCOMPARE(bar->value(), bar->maximum());

  // Scrolled up to read: new lines do not pull the view down.
  bar->setValue(100);
  QVERIFY(!log.FollowsNewest());
  for (int i = 0; i < 500; ++i) log.Append("more", clWhite);
  log.FlushPending();
  QCOMPARE(bar->value(), 100);
  QCOMPARE(log.TopLine(), std::size_t(100));
  QVERIFY(bar->maximum() > 1400);

  // Back at the bottom it follows again.
  bar->setValue(bar->maximum());
  QVERIFY(log.FollowsNewest());
  log.Append("newest", clWhite);
  log.FlushPending();
  QCOMPARE(bar->value(), bar->maximum());

  // Clearing starts over at the top, following.
  bar->setValue(0);
  log.Clear();
  log.FlushPending();
  QVERIFY(log.FollowsNewest());
  QCOMPARE(log.Count(), std::size_t(0));
  QCOMPARE(bar->maximum(), 0);
}

void tst_ChatLog::paintsLineColours() {
  TChatLog log;
  log.resize(353, 321);
  log.show();
  QVERIFY(QTest::qWaitForWindowExposed(&log));
  const std::string block(30, 'M');
  log.Append(block, clLime);
  log.Append(block, clRed);
  log.FlushPending();
  const QImage image = log.viewport()->grab().toImage();
  const int height = image.height();
  int lime = 0, red = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y) & 0xffffff;
      if (p == (clLime & 0xffffff)) ++lime;
      else if (p == (clRed & 0xffffff)) ++red;
    }
  QVERIFY(lime > 20);
  QVERIFY(red > 20);
  // The first line is above the second: the log starts at the top when it is short.
  int firstLime = height, firstRed = height;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = image.pixel(x, y) & 0xffffff;
      if (p == (clLime & 0xffffff)) firstLime = std::min(firstLime, y);
      if (p == (clRed & 0xffffff)) firstRed = std::min(firstRed, y);
    }
  QVERIFY(firstLime < firstRed);
  QVERIFY(firstLime < 20);
}

void tst_ChatLog::selectAndCopy() {
  TChatLog log;
  log.resize(353, 321);
  log.show();
  QVERIFY(QTest::qWaitForWindowExposed(&log));
  log.Append("<Ann> hello world", clWhite);
  log.Append("<Bob> second line", clLime);
  log.Append("third", clWhite);
  log.FlushPending();
  const int lineHeight = log.fontMetrics().height();
  const int firstRow = 2 + lineHeight / 2;
  // Drag from the start of the first line to somewhere in the second.
  QTest::mousePress(log.viewport(), Qt::LeftButton, {}, QPoint(2, firstRow));
  QTest::mouseMove(log.viewport(), QPoint(30, firstRow + lineHeight));
  QTest::mouseRelease(log.viewport(), Qt::LeftButton, {}, QPoint(30, firstRow + lineHeight));
  QVERIFY(log.HasSelection());
  const QString selected = log.SelectedText();
  QVERIFY2(selected.startsWith(QLatin1String("<Ann> hello world\n<B")), qPrintable(selected));
  QVERIFY(selected.size() < QStringLiteral("<Ann> hello world\n<Bob> second line").size());
  QGuiApplication::clipboard()->clear();
  log.Copy();
  QCOMPARE(QGuiApplication::clipboard()->text(), selected);

  // A double click takes the word under the pointer.
  const int x = log.fontMetrics().horizontalAdvance(QStringLiteral("<Ann> hel")) + 2;
  QTest::mouseDClick(log.viewport(), Qt::LeftButton, {}, QPoint(x, firstRow));
  QCOMPARE(log.SelectedText(), QStringLiteral("hello"));

  log.SelectAll();
  QCOMPARE(log.SelectedText(), QStringLiteral("<Ann> hello world\n<Bob> second line\nthird"));
  log.Clear();
  QVERIFY(!log.HasSelection());
}

void tst_ChatLog::printColours() {
  // On paper every kind of line is dark enough to read on white, and the kinds stay apart.
  const TColor screen[] = {clWhite, clLime, clSilver, clYellow, clRed, clBlue};
  QList<TColor> printed;
  for (TColor c : screen) {
    const TColor p = PrintColor(c);
    const double luminance = (0.299 * qRed(p) + 0.587 * qGreen(p) + 0.114 * qBlue(p)) / 255.0;
    QVERIFY2(luminance < 0.5, qPrintable(QString::number(c, 16)));
    QVERIFY(!printed.contains(p));
    printed << p;
  }
  QCOMPARE(PrintColor(clWhite), qRgb(0, 0, 0));
  // Another light colour is darkened, a dark one kept.
  QVERIFY(qGreen(PrintColor(qRgb(200, 255, 200))) < 160);
  QCOMPARE(PrintColor(qRgb(20, 20, 90)), qRgb(20, 20, 90));
}

void tst_ChatLog::printToPdf() {
  if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
    QSKIP("pdftotext (poppler-utils) is not installed");
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString file = dir.filePath(QStringLiteral("log.pdf"));
  TChatLog log;
  const TColor colours[] = {clWhite, clLime, clSilver, clYellow, clRed, clBlue};
  const int count = 400;
  for (int i = 0; i < count; ++i) log.Append("Line " + std::to_string(i) + " <Ann> hi", colours[i % 6]);

  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(file);
  const QString title = QStringLiteral(">>Quennet v1.00 - Battle.Net Channel Text");
  QVERIFY(PrintChatLog(log, printer, title, nullptr));

  const QString info = Run(QStringLiteral("pdfinfo"), {file});
  QVERIFY2(QRegularExpression(QStringLiteral("Title:\\s+") + QRegularExpression::escape(title) + QStringLiteral("\n"))
               .match(info)
               .hasMatch(),
           qPrintable(info));
  const QRegularExpressionMatch pages = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
  QVERIFY(pages.hasMatch());
  QVERIFY2(pages.captured(1).toInt() >= 3, qPrintable(info));

  const QString text = Run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), file, QStringLiteral("-")});
  QVERIFY(!text.isEmpty());
  // Every line once, in order.
  qsizetype at = 0;
  for (int i = 0; i < count; ++i) {
    const QString line = QStringLiteral("Line %1 <Ann> hi").arg(i);
    const qsizetype found = text.indexOf(line, at);
    QVERIFY2(found >= 0, qPrintable(line));
    at = found + line.size();
  }
  // Numbered pages.
  QVERIFY(text.contains(QStringLiteral("Page 1")));
  QVERIFY(text.contains(QStringLiteral("Page %1").arg(pages.captured(1))));
}

void tst_ChatLog::printRefused() {
  TChatLog log;
  log.Append("a line", clWhite);
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QStringLiteral("/nonexistent-dir/for/sure/log.pdf"));
  QVERIFY_THROWS_EXCEPTION(Exception, PrintChatLog(log, printer, QStringLiteral("t"), nullptr));
}

void tst_ChatLog::printKeepsTheLoopTurning() {
  // Between pages the event loop runs, so the window stays alive and chat lines keep coming
  // in while a long log prints; lines that arrive meanwhile do not disturb the job.
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  TChatLog log;
  for (int i = 0; i < 3000; ++i) log.Append("line " + std::to_string(i), clWhite);
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    ++ticks;
    log.Append("arrived while printing", clYellow);
  });
  timer.start(0);
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(dir.filePath(QStringLiteral("long.pdf")));
  QVERIFY(PrintChatLog(log, printer, QStringLiteral("long"), nullptr));
  timer.stop();
  QVERIFY(ticks >= 10);
  QVERIFY(log.Count() > 3000);
}

void tst_ChatLog::storeLetsGoOldest() {
  TChatLines lines;
  lines.SetLimit(160);  // let go ten at a time
  for (int i = 0; i < 1000; ++i) {
    lines.Append("line " + std::to_string(i), i % 2 ? clWhite : clLime);
    QVERIFY(lines.Count() == std::size_t(i + 1) || (lines.Count() >= 160 && lines.Count() <= 170));
  }
  // The newest are kept, whole and in order; the numbers of those let go are counted.
  QCOMPARE(lines.Dropped() + lines.Count(), std::size_t(1000));
  for (std::size_t i = 0; i < lines.Count(); ++i) {
    const std::size_t n = lines.Dropped() + i;
    QCOMPARE(lines.Text(i), std::string_view("line " + std::to_string(n)));
    QCOMPARE(lines.Color(i), n % 2 ? clWhite : clLime);
  }
  // Blocks go with their last line: long lines (two to a block) do not pile up.
  TChatLines big;
  big.SetLimit(4);
  const std::string long_(400 * 1024, 'x');
  for (int i = 0; i < 100; ++i) big.Append(long_ + std::to_string(i), clWhite);
  QCOMPARE(big.Count(), std::size_t(4));
  QCOMPARE(big.Text(3), std::string_view(long_ + "99"));
  QVERIFY2(big.HeldBytes() <= std::size_t(4) << 20, qPrintable(QString::number(big.HeldBytes())));
  // A lower limit lets go at once; Clear starts the count over.
  lines.SetLimit(10);
  QCOMPARE(lines.Count(), std::size_t(10));
  QCOMPARE(lines.Text(0), std::string_view("line 990"));
  lines.Clear();
  QCOMPARE(lines.Dropped(), std::size_t(0));
  lines.Append("again", clBlue);
  QCOMPARE(lines.Text(0), std::string_view("again"));
}

void tst_ChatLog::limitOnAScreenAndWithout_data() {
  QTest::addColumn<QString>("platform");
  QTest::addColumn<int>("limit");
  QTest::newRow("X11") << QStringLiteral("xcb") << 1'000'000;
  QTest::newRow("Wayland") << QStringLiteral("wayland") << 1'000'000;
  QTest::newRow("offscreen") << QStringLiteral("offscreen") << 100'000;
}

void tst_ChatLog::limitOnAScreenAndWithout() {
  QFETCH(QString, platform);
  QFETCH(int, limit);
  QCOMPARE(TChatLog::DefaultLineLimit(platform), std::size_t(limit));
  // A log starts with its own platform's.
  TChatLog log;
  QCOMPARE(log.LineLimit(), TChatLog::DefaultLineLimit(QGuiApplication::platformName()));
}

void tst_ChatLog::viewPastItsLimit() {
  TChatLog log;
  log.resize(353, 321);
  log.show();
  QVERIFY(QTest::qWaitForWindowExposed(&log));
  log.SetLineLimit(200);  // let go twelve at a time
  for (int i = 0; i < 1000; ++i) log.Append("line " + std::to_string(i), clWhite);
  log.FlushPending();
  QVERIFY(log.Count() >= 200 && log.Count() <= 212);
  QCOMPARE(log.LineText(0), QStringLiteral("line %1").arg(1000 - log.Count()));
  QCOMPARE(log.LineText(log.Count() - 1), QStringLiteral("line 999"));
  QCOMPARE(log.verticalScrollBar()->value(), log.verticalScrollBar()->maximum());
  // A reader scrolled up keeps reading the same line while older ones go.
  QScrollBar* bar = log.verticalScrollBar();
  bar->setValue(50);
  const QString reading = log.LineText(log.TopLine());
  // Everything selected, then the oldest let go: the selection keeps what is left of it.
  log.SelectAll();
  const std::size_t lastSelected = log.Count() - 1;
  for (int i = 1000; i < 1020; ++i) log.Append("line " + std::to_string(i), clWhite);
  log.FlushPending();
  QVERIFY(log.Lines().Dropped() >= 1000 - 212);
  QVERIFY(!log.FollowsNewest());
  QCOMPARE(log.LineText(log.TopLine()), reading);
  QCOMPARE(bar->value(), static_cast<int>(log.TopLine()));
  const std::size_t goneSince = 1020 - log.Count() - (1000 - (lastSelected + 1));
  QStringList kept;
  for (std::size_t i = 0; i + goneSince <= lastSelected; ++i) kept << log.LineText(i);
  QCOMPARE(log.SelectedText(), kept.join(QLatin1Char('\n')));
  QVERIFY(log.SelectedText().endsWith(QStringLiteral("line 999")));
  QGuiApplication::clipboard()->clear();
  log.Copy();
  QCOMPARE(QGuiApplication::clipboard()->text(), kept.join(QLatin1Char('\n')));
  // Past a selection that went whole, nothing is selected.
  log.ClearSelection();
  QTest::mouseDClick(log.viewport(), Qt::LeftButton, {}, QPoint(10, 10));
  QVERIFY(log.HasSelection());
  for (int i = 1020; i < 1400; ++i) log.Append("line " + std::to_string(i), clWhite);
  QVERIFY(!log.HasSelection());
}

void tst_ChatLog::findPastTheLimit() {
  QWidget holder;
  holder.resize(353, 345);
  auto* log = new TChatLog(&holder);
  log->setGeometry(0, 0, 353, 321);
  log->SetLineLimit(100);  // let go six at a time
  TFindBar bar(log, &holder);
  bar.setGeometry(0, 321, 353, 24);
  holder.show();
  QVERIFY(QTest::qWaitForWindowExposed(&holder));
  // A needle on every tenth line.
  const auto line = [](int I) { return "line " + std::to_string(I) + (I % 10 == 0 ? " needle" : ""); };
  int next = 0;
  for (; next < 300; ++next) log->Append(line(next), clWhite);
  log->FlushPending();
  const auto needles = [&] {
    std::size_t n = 0;
    for (std::size_t i = 0; i < log->Count(); ++i) n += log->LineText(i).endsWith(QStringLiteral("needle"));
    return n;
  };
  bar.Open();
  bar.Edit->setText(QStringLiteral("needle"));
  QTRY_VERIFY(!bar.Searching());
  QCOMPARE(bar.Matches(), needles());
  // The last match current, then more lines: the oldest matches go, the current stays.
  while (bar.Current() + 1 < bar.Matches()) bar.FindNext();
  const std::size_t last = bar.Matches();
  QCOMPARE(bar.CountLabel->text(), QStringLiteral("%1 of %1").arg(last));
  const QString current = log->LineText(log->MarksOnScreen().empty() ? 0 : log->MarksOnScreen().back().Line);
  QCOMPARE(current, QStringLiteral("line 290 needle"));
  for (; next < 330; ++next) log->Append(line(next), clWhite);
  log->FlushPending();
  QTRY_VERIFY(!bar.Searching());
  QTRY_COMPARE(bar.Matches(), needles());
  QVERIFY(bar.Matches() < last + 3);
  const std::size_t at = bar.Current();
  QCOMPARE(bar.CountLabel->text(), QStringLiteral("%1 of %2").arg(at + 1).arg(bar.Matches()));
  // Stepping on goes through what is kept, round to the oldest kept.
  bar.FindNext();
  bar.FindNext();
  bar.FindNext();
  bar.FindNext();
  QCOMPARE(bar.Current(), std::size_t(0));
  QVERIFY(!log->MarksOnScreen().empty());
  QCOMPARE(log->LineText(log->MarksOnScreen().front().Line), QStringLiteral("line %1 needle").arg((330 - log->Count() + 9) / 10 * 10));
}

void tst_ChatLog::screenReaderPastTheLimit() {
  TChatLog log;
  log.resize(300, 200);
  log.SetLineLimit(32);  // let go two at a time
  QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&log)->textInterface();
  QVERIFY(text);
  const auto joined = [&log] {
    QStringList lines;
    for (std::size_t i = 0; i < log.Count(); ++i) lines << log.LineText(i);
    return lines.join(QLatin1Char('\n'));
  };
  for (int i = 0; i < 32; ++i) log.Append("line " + std::to_string(i), clWhite);
  QCOMPARE(text->characterCount(), static_cast<int>(joined().size()));  // measured now
  // Then lines come and the oldest go: the text read is what is kept.
  for (int i = 32; i < 40; ++i) log.Append("line " + std::to_string(i), clWhite);
  QCOMPARE(log.Lines().Dropped(), std::size_t(40) - log.Count());
  QVERIFY(log.Count() >= 32);
  QStringList kept;
  for (std::size_t i = 0; i < log.Count(); ++i) kept << log.LineText(i);
  QCOMPARE(text->text(0, text->characterCount()), kept.join(QLatin1Char('\n')));
  QCOMPARE(text->characterCount(), static_cast<int>(kept.join(QLatin1Char('\n')).size()));
  int start = 0, end = 0;
  QCOMPARE(text->textAtOffset(0, QAccessible::LineBoundary, &start, &end), log.LineText(0));
  QCOMPARE(text->textAtOffset(text->characterCount(), QAccessible::LineBoundary, &start, &end),
           QStringLiteral("line 39"));
}

void tst_ChatLog::printPastTheLimit() {
  if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
    QSKIP("pdftotext (poppler-utils) is not installed");
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString file = dir.filePath(QStringLiteral("log.pdf"));
  TChatLog log;
  log.SetLineLimit(150);
  for (int i = 0; i < 400; ++i) log.Append("Line " + std::to_string(i) + " <Ann> hi", clWhite);
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(file);
  QVERIFY(PrintChatLog(log, printer, QStringLiteral("kept"), nullptr));
  const QString text = Run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), file, QStringLiteral("-")});
  // What is kept, in order, and nothing before it.
  const int first = 400 - static_cast<int>(log.Count());
  QVERIFY(!text.contains(QStringLiteral("Line %1 <Ann>").arg(first - 1)));
  qsizetype at = 0;
  for (int i = first; i < 400; ++i) {
    const qsizetype found = text.indexOf(QStringLiteral("Line %1 <Ann> hi").arg(i), at);
    QVERIFY2(found >= 0, qPrintable(QString::number(i)));
    at = found;
  }
  // Lines still to be printed that the log lets go meanwhile stop the job, and say why.
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (ticks++ == 0)
      for (int i = 0; i < 300; ++i) log.Append("a flood while printing", clYellow);
  });
  timer.start(0);
  QPrinter again(QPrinter::HighResolution);
  again.setOutputFormat(QPrinter::PdfFormat);
  again.setOutputFileName(dir.filePath(QStringLiteral("again.pdf")));
  try {
    PrintChatLog(log, again, QStringLiteral("flood"), nullptr);
    QFAIL("the job went on without the lines it was to print");
  } catch (const Exception& e) {
    QCOMPARE(QString::fromStdString(e.what()),
             QStringLiteral("Printing stopped: the chat log let go of its oldest lines, which were still to be printed"));
  }
  QVERIFY(ticks > 0);
}

QTEST_MAIN(tst_ChatLog)
#include "tst_chatlog.moc"
