// The chat log widget: its line store, one catch-up per burst, keeping the newest line in
// view unless the reader scrolled up, selection and copy, painting in each line's colour, and
// printing the whole log to a PDF.

#include <QApplication>
#include <QClipboard>
#include <QImage>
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

QTEST_MAIN(tst_ChatLog)
#include "tst_chatlog.moc"
