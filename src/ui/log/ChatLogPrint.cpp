/*
 * Lays the log out on paper line by line and maps its screen colours to ones that read on white.
 * PrintChatLog wraps each log line to the page width, places the wrapped pieces down the page and
 * closes a full page with a footer. Events are processed at each page break, so the log can change
 * there; lines are therefore tracked by their arrival number and the generation is compared again
 * before the next page starts. Cancelling returns false, while a cleared log or lost lines end in
 * an exception.
 */
#include "ChatLogPrint.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QProgressDialog>
#include <QTextLayout>

#include <algorithm>
#include <climits>

#include "Dialogs.h"

namespace {

// The page's dark counterparts of the log's colours.
struct ColorPair {
  TColor Screen;
  TColor Paper;
};
// Matched on the exact red, green and blue values; a colour missing here falls to the darkening in
// PrintColor.
constexpr ColorPair PaperColors[] = {
    {clWhite, qRgb(0, 0, 0)},       // talk: black
    {clSilver, qRgb(100, 100, 100)},  // whispers: grey
    {clLime, qRgb(0, 120, 0)},      // joins, leaves, channels: dark green
    {clYellow, qRgb(150, 95, 0)},   // information: dark amber
    {clRed, qRgb(180, 0, 0)},       // errors: dark red
    {clBlue, qRgb(0, 0, 190)},      // connection: dark blue
};

constexpr double MarginMillimetres = 15.0;

}  // namespace

TColor PrintColor(TColor ScreenColor) {
  for (const ColorPair& pair : PaperColors)
    if (qRgb(qRed(ScreenColor), qGreen(ScreenColor), qBlue(ScreenColor)) == pair.Screen) return pair.Paper;
  // Any other colour keeps its hue but is darkened until it reads on white.
  const double luminance = (0.299 * qRed(ScreenColor) + 0.587 * qGreen(ScreenColor) + 0.114 * qBlue(ScreenColor)) / 255.0;
  if (luminance <= 0.45) return ScreenColor;
  // Orange (255, 165, 0) has luminance 0.68, so the scale is about 0.66 and it prints as (169,
  // 109, 0).
  const double scale = 0.45 / luminance;
  return qRgb(static_cast<int>(qRed(ScreenColor) * scale), static_cast<int>(qGreen(ScreenColor) * scale),
              static_cast<int>(qBlue(ScreenColor) * scale));
}

bool PrintChatLog(const TChatLog& Log, QPrinter& Printer, const QString& Title, QWidget* ProgressParent) {
  Printer.setDocName(Title);
  Printer.setCreator(QStringLiteral("Korvane"));
  Printer.setPageMargins(QMarginsF(MarginMillimetres, MarginMillimetres, MarginMillimetres, MarginMillimetres),
                         QPageLayout::Millimeter);
  // Keeps the origin at the corner inside the margins, so width() and height() below measure the
  // printable area.
  Printer.setFullPage(false);

  // Lines by the numbers they had when they came: while the job runs, new lines come and the
  // oldest may be let go.
  const std::size_t first = Log.Lines().Dropped();
  const std::size_t count = Log.Count();
  const unsigned generation = Log.Generation();

  QPainter painter;
  if (!painter.begin(&Printer))
    throw Exception("Printing failed: the printer did not accept the job \"" + Title.toStdString() + "\"");

  QFont textFont = Log.font();
  textFont.setPointSizeF(9.0);
  QFont footerFont = textFont;
  footerFont.setPointSizeF(8.0);
  // Measured against the printer, as its resolution differs from the screen's.
  const QFontMetricsF footerMetrics(footerFont, &Printer);
  const qreal pageWidth = Printer.width();
  // Two footer lines are set aside: the footer fills the lower one and the upper stays blank as a
  // gap.
  const qreal footerHeight = footerMetrics.height() * 2;
  const qreal bodyHeight = Printer.height() - footerHeight;

  QProgressDialog progress(QCoreApplication::translate("ChatLogPrint", "Printing the chat log..."),
                           QCoreApplication::translate("ChatLogPrint", "Cancel"), 0,
                           static_cast<int>(std::min<std::size_t>(count, INT_MAX)), ProgressParent);
  progress.setWindowTitle(Title);
  // Blocks input to the parent window while events are processed during the job; arriving lines
  // still get through.
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(500);
  progress.setAutoReset(false);
  progress.setAutoClose(false);

  int page = 1;
  // Captures page by reference, so each footer shows the number current at that moment. It must
  // run before newPage, while the finished page is still being painted.
  auto finishPage = [&] {
    painter.setFont(footerFont);
    painter.setPen(Qt::black);
    const QRectF footer(0, Printer.height() - footerMetrics.height(), pageWidth, footerMetrics.height());
    painter.drawText(footer, Qt::AlignLeft | Qt::AlignVCenter, Title);
    painter.drawText(footer, Qt::AlignRight | Qt::AlignVCenter,
                     QCoreApplication::translate("ChatLogPrint", "Page %1").arg(page));
  };

  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  qreal y = 0;
  bool cancelled = false;
  bool cleared = false;
  bool letGo = false;
  for (std::size_t n = 0; n < count; ++n) {
    // With first 100 and n 5 the line's number is 105. If 103 lines have been dropped by now its
    // index is 2; if 106 have, it is gone and the job stops.
    if (first + n < Log.Lines().Dropped()) {
      letGo = true;
      break;
    }
    const std::size_t i = first + n - Log.Lines().Dropped();
    QTextLayout layout(Log.LineText(i), textFont, &Printer);
    layout.setTextOption(option);
    if (Log.LineLook(i).Stamped) {
      // The time before the line is printed grey, as it is shown.
      QTextLayout::FormatRange stamp;
      stamp.start = 0;
      stamp.length = StampLength;
      stamp.format.setForeground(QColor(PrintColor(StampColor)));
      layout.setFormats({stamp});
    }
    layout.beginLayout();
    // The width must be set before the next createLine, since it decides where the next piece
    // begins.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
      line.setLineWidth(pageWidth);
    layout.endLayout();
    painter.setPen(QColor(PrintColor(Log.LineColor(i))));
    // At least one pass, so that a layout without lines still takes up the height of one.
    const int lines = std::max(1, layout.lineCount());
    for (int l = 0; l < lines; ++l) {
      const qreal height = layout.lineCount() ? layout.lineAt(l).height() : QFontMetricsF(textFont, &Printer).height();
      // Without the test on y, a piece taller than the body would leave a blank page before it.
      if (y + height > bodyHeight && y > 0) {
        finishPage();
        // Between pages the window stays alive and the person sees how far the job got.
        progress.setValue(static_cast<int>(std::min<std::size_t>(n, INT_MAX)));
        QCoreApplication::processEvents();
        if (progress.wasCanceled()) {
          cancelled = true;
          break;
        }
        // Compared right after the events ran and before the log is read again, since the old line
        // numbers mean nothing in a cleared log.
        if (Log.Generation() != generation) {
          cleared = true;
          break;
        }
        Printer.newPage();
        ++page;
        y = 0;
      }
      if (layout.lineCount()) {
        const QTextLine line = layout.lineAt(l);
        // Taking off line.y() cancels the piece's own position in the layout, so it lands at y on
        // this page.
        line.draw(&painter, QPointF(0, y - line.y()));
      }
      y += height;
    }
    if (cancelled || cleared) break;
  }
  if (cancelled) {
    // The abort has to come before end(), which would otherwise complete the job.
    Printer.abort();
    painter.end();
    return false;
  }
  // Gives the last page its footer, and an empty log its single page. After a clear the footer was
  // already drawn at the page break.
  if (!cleared) finishPage();
  painter.end();
  progress.reset();
  if (cleared) throw Exception("Printing stopped: the chat log was cleared while it was being printed");
  if (letGo)
    throw Exception("Printing stopped: the chat log let go of its oldest lines, which were still to be printed");
  // Asked only after end(), when the job has been handed over in full.
  if (Printer.printerState() == QPrinter::Error) throw Exception("Printing failed: the printer reported an error");
  return true;
}
