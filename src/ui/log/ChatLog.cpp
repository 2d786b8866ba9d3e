/*
 * Stores chat lines as raw bytes and paints, scrolls, selects and marks them without keeping any
 * laid-out text. TChatLines packs the bytes into blocks and drops the oldest lines in batches;
 * TChatLog then shifts its own line indexes by the number dropped. An appended line only schedules
 * a flush, and FlushPending later sets the scroll range, asks for a repaint and announces the
 * newest line. Painting and hit testing go through VisibleRows, which lays out the needed lines
 * afresh on each call. FFollow decides whether it works upwards from the newest line or downwards
 * from FTop.
 */
#include "ChatLog.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "ChatLogAccessible.h"
#include "CodePage.h"
#include "DialogLook.h"

namespace {
// Space between the text and the log's edges.
constexpr int Margin = 2;
}  // namespace

// ---------------------------------------------------------------------------------------------
// TChatLines

void TChatLines::Append(std::string_view Text, TColor Color, TLineLook Look) {
  // With a limit of 1000 a batch is 1000 / 16 = 62, so the store grows to 1062 lines. The next
  // call drops 1062 - 1000 + 1 = 63, leaving 999, and the new line makes it 1000 again.
  if (const std::size_t drops = DropsBeforeNext()) DropOldest(drops);
  // A line of more than 4 GB cannot arrive through an 8 KB socket read; keep the index small.
  const std::size_t length = std::min<std::size_t>(Text.size(), std::numeric_limits<std::uint32_t>::max());
  // A line never spans two blocks, as Text returns one contiguous view; the unused tail of the old
  // block is given up. A line longer than BlockSize gets a block of exactly its own length. An
  // empty line also needs a block to name, hence the first test.
  if (FBlocks.empty() || FCapacity - FUsed < length) {
    FCapacity = std::max(BlockSize, length);
    FBlocks.push_back(std::make_unique_for_overwrite<char[]>(FCapacity));
    FBlockSizes.push_back(FCapacity);
    FHeld += FCapacity;
    FUsed = 0;
  }
  // An empty view may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (length) std::memcpy(FBlocks.back().get() + FUsed, Text.data(), length);
  // The block number counts from the last Clear, not from the front of the deque. With FFirstBlock
  // 3 and two blocks held, the line gets 3 + 2 - 1 = 4, and Text finds it at 4 - 3 = 1. Dropping
  // blocks therefore leaves stored lines valid.
  FLines.push_back(Line{static_cast<std::uint32_t>(FFirstBlock + FBlocks.size() - 1), static_cast<std::uint32_t>(FUsed),
                        static_cast<std::uint32_t>(length), Color,
                        static_cast<std::uint8_t>((Look.Stamped ? StampedBit : 0) | (Look.Called ? CalledBit : 0))});
  FUsed += length;
}

// Trims to the limit at once instead of waiting for a batch to fill. A limit of 0 becomes 1.
void TChatLines::SetLimit(std::size_t Limit) {
  FLimit = std::max<std::size_t>(1, Limit);
  if (FLines.size() > FLimit) DropOldest(FLines.size() - FLimit);
}

void TChatLines::DropOldest(std::size_t Count) {
  Count = std::min(Count, FLines.size());
  FLines.erase(FLines.begin(), FLines.begin() + static_cast<std::ptrdiff_t>(Count));
  FDropped += Count;
  // The blocks before the oldest kept line's hold nothing any more; the last block always stays,
  // as the next line goes into it.
  const std::uint32_t keep = FLines.empty() ? FFirstBlock + static_cast<std::uint32_t>(FBlocks.size()) - 1
                                            : FLines.front().Block;
  // Block numbers never decrease along FLines, so everything before the oldest kept line's block
  // is free to go. With a limit of 1, an Append at two lines drops both; FLines is then empty and
  // only the last block stays.
  while (FFirstBlock < keep && FBlocks.size() > 1) {
    FHeld -= FBlockSizes.front();
    FBlocks.pop_front();
    FBlockSizes.pop_front();
    ++FFirstBlock;
  }
}

void TChatLines::Clear() {
  // Swapping with empty containers hands the memory back; clear() would keep it.
  std::deque<std::unique_ptr<char[]>>().swap(FBlocks);
  std::deque<std::size_t>().swap(FBlockSizes);
  std::deque<Line>().swap(FLines);
  // Block numbering starts over together with the lines. FLimit is left alone, so the limit
  // outlives a Clear.
  FFirstBlock = 0;
  FUsed = 0;
  FCapacity = 0;
  FHeld = 0;
  FDropped = 0;
}

// ---------------------------------------------------------------------------------------------
// TChatLog

std::size_t TChatLog::DefaultLineLimit(const QString& Platform) {
  return Platform == QLatin1String("offscreen") ? OffscreenLineLimit : ScreenLineLimit;
}

TChatLog::TChatLog(QWidget* Parent) : QAbstractScrollArea(Parent) {
  FLines.SetLimit(DefaultLineLimit(QGuiApplication::platformName()));
  // Qt asks the installed factories for each widget's interface; one is enough for every log.
  static const bool accessible = (QAccessible::installFactory(&TChatLogAccessible::Create), true);
  Q_UNUSED(accessible);
  setAccessibleName(tr("Chat log"));
  setFont(Verdana8());
  QPalette pal = palette();
  pal.setColor(QPalette::Base, Qt::black);
  pal.setColor(QPalette::Window, Qt::black);
  pal.setColor(QPalette::Text, Qt::white);
  setPalette(pal);
  // paintEvent fills the whole viewport itself, so a background fill by Qt would be wasted.
  viewport()->setAutoFillBackground(false);
  viewport()->setCursor(Qt::IBeamCursor);
  // A bar that is always there keeps the viewport's width, and with it the wrapping of lines, from
  // changing as the log grows.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The log can be clicked into but hands the focus on at once (OnEnter).
  setFocusPolicy(Qt::ClickFocus);
  verticalScrollBar()->setSingleStep(1);
  // Handles scrolling from outside UpdateScrollBar, which sets FSettingScroll around its own
  // changes. Reaching the end of the range turns following on again, and leaving it turns
  // following off.
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int Value) {
    if (FSettingScroll) return;
    FTop = static_cast<std::size_t>(Value);
    FFollow = Value >= verticalScrollBar()->maximum();
    viewport()->update();
  });
}

TChatLog::~TChatLog() = default;

// Decoded anew on each call. The columns of a selection index this string, not the stored bytes.
QString TChatLog::LineText(std::size_t Index) const { return FromBytes(FLines.Text(Index)); }

void TChatLog::Append(std::string_view Text, TColor Color, TLineLook Look) {
  // Asked before storing, since afterwards the answer would be about the next line.
  const std::size_t drops = FLines.DropsBeforeNext();
  if (drops == 0) {
    FLines.Append(Text, Color, Look);
    ScheduleFlush();
    return;
  }
  // Once a batch: the oldest lines go. A screen reader is told what went, as it was told what came.
  const QString gone = QAccessible::isActive() ? TChatLogAccessible::TextOfLines(this, 0, drops) : QString();
  // The text of the departing lines had to be read before this call, which lets their bytes go.
  // The indexes are shifted after it, when the store has its new numbering.
  FLines.Append(Text, Color, Look);
  LinesDropped(drops);
  if (!gone.isNull()) TChatLogAccessible::AnnounceRemoved(this, gone);
  ScheduleFlush();
}

void TChatLog::SetLineLimit(std::size_t Limit) {
  const std::size_t before = FLines.Dropped();
  FLines.SetLimit(Limit);
  if (FLines.Dropped() != before) LinesDropped(FLines.Dropped() - before);
  ScheduleFlush();
}

void TChatLog::LinesDropped(std::size_t Count) {
  const auto moved = [Count](std::size_t Line) { return Line > Count ? Line - Count : 0; };
  FTop = moved(FTop);
  // Without this shift FlushPending would miss new lines: 1062 announced lines less 63 give 999,
  // and the arriving line makes the count 1000, which is greater.
  FAnnounced = moved(FAnnounced);
  // A selection keeps to its lines; the part of it that went goes with them.
  const auto keep = [Count](TextPos& Pos) { Pos = Pos.Line < Count ? TextPos{} : TextPos{Pos.Line - Count, Pos.Column}; };
  // An end that was dropped moves to the start of the oldest kept line. If both ends went they
  // become equal, which means no selection.
  keep(FAnchor);
  keep(FCursor);
  if (FCurrentMark) {
    if (FCurrentMark->Line < Count)
      FCurrentMark.reset();
    else
      FCurrentMark->Line -= Count;
  }
  // Painted with the catch-up that follows, at most once a frame like every other change.
}

void TChatLog::Clear() {
  FLines.Clear();
  ++FGeneration;
  FAnnounced = 0;
  FTop = 0;
  FFollow = true;
  FAnchor = FCursor = TextPos{};
  // Ends a drag in progress; otherwise moving the held mouse would select from the log's first
  // character to the pointer once new lines arrive.
  FSelecting = false;
  FDragTimer.stop();
  ScheduleFlush();
}

void TChatLog::ScheduleFlush() {
  if (FFlushPending) return;
  FFlushPending = true;
  // One catch-up per turn of the event loop, however many lines the turn brought; but when lines
  // keep coming turn after turn, no more than one a frame: painting faster than the screen shows
  // only takes time from reading.
  const qint64 since = FSinceFlush.isValid() ? FSinceFlush.elapsed() : FrameMs;
  // Five milliseconds after the last flush the timer runs for 16 - 5 = 11 ms. Before the first
  // flush the clock is not valid, so a whole frame is assumed and the flush is queued right away.
  if (since >= FrameMs)
    QMetaObject::invokeMethod(this, &TChatLog::FlushPending, Qt::QueuedConnection);
  else
    FFlushTimer.start(static_cast<int>(FrameMs - since), this);
}

void TChatLog::FlushPending() {
  // Cleared first, so that a line appended from a callback below schedules a flush of its own.
  FFlushPending = false;
  // ShowLine and ReturnTo call this directly, so a timer may still be running. A call that is
  // already queued cannot be withdrawn and simply runs once more.
  FFlushTimer.stop();
  FSinceFlush.start();
  UpdateScrollBar();
  viewport()->update();
  // Like the repaint, one announcement per batch: the newest line.
  if (FLines.Count() > FAnnounced) TChatLogAccessible::AnnounceNewest(this);
  FAnnounced = FLines.Count();
  if (OnLinesShown) OnLinesShown(this);
}

// While following, rows are stacked from the bottom edge and a partly visible line may stand above
// FTop, so the rows have to be laid out to find the first one.
std::size_t TChatLog::FirstVisibleLine() const {
  if (!FFollow) return FTop;
  const std::vector<Row> rows = VisibleRows();
  return rows.empty() ? 0 : rows.front().Line;
}

void TChatLog::ShowLine(std::size_t Index) {
  if (Index >= FLines.Count()) return;
  // Lines still waiting for the catch-up are not in the scroll range yet.
  if (FFlushPending) FlushPending();
  const std::vector<Row> rows = VisibleRows();
  // Only a line that is visible over its full height counts as on screen; one cut off at an edge
  // is scrolled to.
  for (const Row& row : rows)
    if (row.Line == Index && row.Top >= 0 && row.Top + row.Height <= viewport()->height()) return;
  // A few lines of what came before stay in view above it.
  const std::size_t top = Index > 3 ? Index - 3 : 0;
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(static_cast<int>(std::min<std::size_t>(top, static_cast<std::size_t>(bar->maximum()))));
  viewport()->update();
}

void TChatLog::ReturnTo(const TPlace& Place) {
  if (FFlushPending) FlushPending();
  QScrollBar* bar = verticalScrollBar();
  const std::size_t last = static_cast<std::size_t>(bar->maximum());
  // The saved top may lie past the present range, as lines can have been dropped or cleared since,
  // so it is held to the last page.
  bar->setValue(static_cast<int>(Place.Follows ? last : std::min(Place.Top, last)));
  // At the end of the range the bar may not move, and only its moves set the flag.
  if (Place.Follows) FFollow = true;
  viewport()->update();
}

void TChatLog::SetFindMarks(const QString& Text, std::optional<TMark> Current) {
  // Moving only the current match keeps the prepared search text.
  if (FFindText.Text() != Text) FFindText = TFindText(Text);
  FCurrentMark = Current;
  viewport()->update();
}

std::vector<TChatLog::TMark> TChatLog::MarksOf(std::size_t Line) const {
  std::vector<TMark> marks;
  if (FFindText.Empty()) return marks;
  for (int column : FFindText.Columns(FLines.Text(Line))) {
    TMark mark{Line, column, FFindText.Length(), false};
    // Both line and column must agree, since one line can hold several matches.
    mark.Current = FCurrentMark && FCurrentMark->Line == Line && FCurrentMark->Column == column;
    marks.push_back(mark);
  }
  return marks;
}

std::vector<TChatLog::TMark> TChatLog::MarksOnScreen() const {
  std::vector<TMark> marks;
  if (FFindText.Empty()) return marks;
  for (const Row& row : VisibleRows()) {
    std::vector<TMark> line = MarksOf(row.Line);
    marks.insert(marks.end(), line.begin(), line.end());
  }
  return marks;
}

std::unique_ptr<QTextLayout> TChatLog::LayoutLine(std::size_t Index, int& Height) const {
  auto layout = std::make_unique<QTextLayout>(LineText(Index), font());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout->setTextOption(option);
  // At least one pixel, so that a viewport narrower than its margins still gets a usable layout.
  const qreal width = std::max(1, viewport()->width() - 2 * Margin);
  qreal y = 0;
  layout->beginLayout();
  // Each line gets its width before the next is created, because the width decides where it ends
  // and the next begins.
  for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout->endLayout();
  // Rounded up, and never less than one line of the font, so each row takes up space and
  // VisibleRows fills the view after a limited number of lines.
  Height = std::max(static_cast<int>(std::ceil(y)), fontMetrics().height());
  return layout;
}

// Adds up heights from the newest line backwards, so the work depends on the view's size and not
// the log's length. With 100 pixels available and lines of 30, three fit (90) and a fourth would
// make 120, so the result is Count - 3. The newest line is taken even when it is taller than the
// view; an empty log gives 0.
std::size_t TChatLog::LastPageTop() const {
  const int available = viewport()->height() - 2 * Margin;
  int used = 0;
  std::size_t top = FLines.Count();
  while (top > 0) {
    int height = 0;
    LayoutLine(top - 1, height);
    if (used + height > available && top < FLines.Count()) break;
    used += height;
    --top;
    if (used >= available) break;
  }
  return top;
}

void TChatLog::UpdateScrollBar() {
  const std::size_t last = LastPageTop();
  const int maximum = static_cast<int>(std::min<std::size_t>(last, std::numeric_limits<int>::max()));
  QScrollBar* bar = verticalScrollBar();
  // Changing the range can move the bar's value and raise valueChanged, which would otherwise be
  // taken for the reader scrolling.
  FSettingScroll = true;
  bar->setRange(0, maximum);
  // The bar counts log lines, not pixels. The page step assumes unwrapped lines: a view 300 pixels
  // high with a 15 pixel font gives 20.
  bar->setPageStep(std::max(1, viewport()->height() / std::max(1, fontMetrics().height())));
  // A top beyond the last page, for instance after the view grew taller, is pulled back to it and
  // following resumes.
  if (FFollow || FTop >= last) {
    FFollow = true;
    FTop = last;
  }
  bar->setValue(static_cast<int>(std::min<std::size_t>(FTop, std::numeric_limits<int>::max())));
  FSettingScroll = false;
}

std::vector<TChatLog::Row> TChatLog::VisibleRows() const {
  std::vector<Row> rows;
  const std::size_t count = FLines.Count();
  const int bottom = viewport()->height() - Margin;
  if (FFollow) {
    // The newest line sits at the bottom edge; older ones stack above it.
    int y = bottom;
    // Stops at the first row that reaches the top edge, so that row's Top may be negative and its
    // upper part cut off.
    for (std::size_t i = count; i > 0 && y > 0; --i) {
      int height = 0;
      auto layout = LayoutLine(i - 1, height);
      y -= height;
      rows.push_back(Row{i - 1, y, height, std::move(layout)});
    }
    std::reverse(rows.begin(), rows.end());
    // A log shorter than the view starts at the top.
    if (!rows.empty() && rows.front().Line == 0 && rows.front().Top > Margin) {
      // Three rows of 15 in a view 200 high are first stacked up from 198, the topmost at 153. The
      // shift of 153 - 2 = 151 moves them to 2, 17 and 32.
      const int shift = rows.front().Top - Margin;
      for (Row& r : rows) r.Top -= shift;
    }
    return rows;
  }
  int y = Margin;
  // The last row may run past the bottom edge; it is included as long as it starts above it.
  for (std::size_t i = FTop; i < count && y < bottom; ++i) {
    int height = 0;
    auto layout = LayoutLine(i, height);
    rows.push_back(Row{i, y, height, std::move(layout)});
    y += height;
  }
  return rows;
}

void TChatLog::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  p.fillRect(viewport()->rect(), Qt::black);
  // The anchor stays where the drag began and the cursor may lie before it, so the two are put in
  // order here.
  const TextPos from = std::min(FAnchor, FCursor);
  const TextPos to = std::max(FAnchor, FCursor);
  const int width = viewport()->width();
  for (const Row& row : VisibleRows()) {
    QList<QTextLayout::FormatRange> selections;
    const TLineLook look = FLines.Look(row.Line);
    // Filled before the text is drawn, over the full width, margins included.
    if (look.Called) p.fillRect(QRect(0, row.Top, width, row.Height), QColor(CalledBackground));
    if (look.Stamped) {
      QTextLayout::FormatRange range;
      range.start = 0;
      range.length = StampLength;
      range.format.setForeground(QColor(StampColor));
      selections.push_back(range);
    }
    for (const TMark& mark : MarksOf(row.Line)) {
      QTextLayout::FormatRange range;
      range.start = mark.Column;
      range.length = mark.Length;
      range.format.setBackground(mark.Current ? QColor(255, 150, 50) : QColor(255, 255, 100));
      range.format.setForeground(Qt::black);
      selections.push_back(range);
    }
    if (from != to && row.Line >= from.Line && row.Line <= to.Line) {
      // Between its first and last line a selection covers whole lines. An empty line gives start
      // and end 0 and adds no range. The selection is added after the time and the find marks, so
      // it is drawn over those it overlaps.
      const int length = static_cast<int>(row.Layout->text().size());
      const int start = row.Line == from.Line ? from.Column : 0;
      const int end = row.Line == to.Line ? to.Column : length;
      if (end > start) {
        QTextLayout::FormatRange range;
        range.start = start;
        range.length = end - start;
        range.format.setBackground(palette().color(QPalette::Highlight));
        range.format.setForeground(palette().color(QPalette::HighlightedText));
        selections.push_back(range);
      }
    }
    // The pen colours the characters that no range above gives a foreground.
    p.setPen(QColor(FLines.Color(row.Line)));
    row.Layout->draw(&p, QPointF(Margin, row.Top), selections);
  }
}

void TChatLog::resizeEvent(QResizeEvent* Event) {
  QAbstractScrollArea::resizeEvent(Event);
  // A new width wraps lines differently and a new height fits a different number of them, so the
  // last page has to be found again.
  UpdateScrollBar();
}

void TChatLog::scrollContentsBy(int, int) {
  // Rows are laid out from the scroll position on every paint.
  viewport()->update();
}

TChatLog::TextPos TChatLog::HitTest(const QPoint& Point) const {
  const std::vector<Row> rows = VisibleRows();
  if (rows.empty()) return {};
  if (Point.y() < rows.front().Top) return {rows.front().Line, 0};
  for (const Row& row : rows) {
    // Skips rows that end above the point. The first one left holds it, and a point below the last
    // row falls through to the end of that row's text.
    if (Point.y() >= row.Top + row.Height) continue;
    const QTextLayout& layout = *row.Layout;
    const qreal y = Point.y() - row.Top;
    for (int i = 0; i < layout.lineCount(); ++i) {
      const QTextLine line = layout.lineAt(i);
      // The last wrapped line takes what is left, because the row's height is rounded up and can
      // exceed the sum of its lines.
      if (y < line.y() + line.height() || i == layout.lineCount() - 1)
        return {row.Line, line.xToCursor(Point.x() - Margin)};
    }
    return {row.Line, 0};
  }
  const Row& last = rows.back();
  return {last.Line, static_cast<int>(last.Layout->text().size())};
}

QRect TChatLog::CharacterRect(const TextPos& Pos) const {
  for (const Row& row : VisibleRows()) {
    if (row.Line != Pos.Line) continue;
    const QTextLine line = row.Layout->lineForTextPosition(Pos.Column);
    if (!line.isValid()) return {};
    const qreal left = line.cursorToX(Pos.Column);
    const qreal right = line.cursorToX(Pos.Column + 1);
    // Past the last character both edges coincide; the minimum width of 1 still gives a caret-like
    // rectangle there.
    return QRectF(Margin + left, row.Top + line.y(), std::max<qreal>(1, right - left), line.height()).toAlignedRect();
  }
  return {};
}

void TChatLog::SetCursor(const TextPos& Pos) {
  if (Pos == FCursor) return;
  FCursor = Pos;
  viewport()->update();
}

void TChatLog::mousePressEvent(QMouseEvent* Event) {
  if (Event->button() != Qt::LeftButton || FLines.Count() == 0) return;
  // Anchor and cursor start out equal, so a press drops the old selection and a click without
  // movement selects nothing.
  FAnchor = FCursor = HitTest(Event->position().toPoint());
  FSelecting = true;
  FDragPoint = Event->position().toPoint();
  viewport()->update();
}

void TChatLog::DragTo(const QPoint& Point) {
  FDragPoint = Point;
  SetCursor(HitTest(Point));
  // Past the top or bottom edge the log scrolls on by itself while the button is held.
  const bool outside = Point.y() < 0 || Point.y() >= viewport()->height();
  // A running timer is not started again, as each mouse move would then put off its next tick.
  if (outside && !FDragTimer.isActive())
    FDragTimer.start(50, this);
  else if (!outside)
    FDragTimer.stop();
}

void TChatLog::mouseMoveEvent(QMouseEvent* Event) {
  if (!FSelecting) return;
  DragTo(Event->position().toPoint());
}

void TChatLog::mouseReleaseEvent(QMouseEvent* Event) {
  if (Event->button() != Qt::LeftButton || !FSelecting) return;
  FSelecting = false;
  FDragTimer.stop();
  // Published once at the end of a drag rather than on each move.
  PublishSelection();
}

void TChatLog::mouseDoubleClickEvent(QMouseEvent* Event) {
  if (Event->button() != Qt::LeftButton || FLines.Count() == 0) return;
  // A double click selects the word under the pointer.
  const TextPos at = HitTest(Event->position().toPoint());
  const QString text = LineText(at.Line);
  // Only spaces separate words, so punctuation comes along: a double click in "hi, Bob" on the
  // first word selects "hi,".
  auto isWord = [&text](qsizetype i) { return i < text.size() && text[i] != QLatin1Char(' '); };
  qsizetype begin = at.Column;
  qsizetype end = begin;
  while (begin > 0 && isWord(begin - 1)) --begin;
  while (isWord(end)) ++end;
  FAnchor = {at.Line, static_cast<int>(begin)};
  FCursor = {at.Line, static_cast<int>(end)};
  // The button's release still follows a double click; with this off, mouseReleaseEvent ignores
  // it.
  FSelecting = false;
  viewport()->update();
  PublishSelection();
}

void TChatLog::timerEvent(QTimerEvent* Event) {
  if (Event->timerId() == FFlushTimer.timerId()) {
    FlushPending();
    return;
  }
  if (Event->timerId() != FDragTimer.timerId()) {
    QAbstractScrollArea::timerEvent(Event);
    return;
  }
  QScrollBar* bar = verticalScrollBar();
  // Moves one line per tick, and the bar's handler updates FTop. The stored point is then tested
  // against the new rows, because a mouse held still sends no events.
  bar->setValue(bar->value() + (FDragPoint.y() < 0 ? -1 : 1));
  SetCursor(HitTest(FDragPoint));
}

void TChatLog::contextMenuEvent(QContextMenuEvent* Event) {
  QMenu menu(this);
  QAction* copy = menu.addAction(tr("&Copy"), this, &TChatLog::Copy);
  copy->setShortcut(QKeySequence::Copy);
  copy->setEnabled(HasSelection());
  menu.addAction(tr("Select &All"), this, &TChatLog::SelectAll)->setEnabled(FLines.Count() > 0);
  menu.exec(Event->globalPos());
}

void TChatLog::focusInEvent(QFocusEvent* Event) {
  QAbstractScrollArea::focusInEvent(Event);
  if (OnEnter) OnEnter(this);
}

QString TChatLog::SelectedText() const {
  const TextPos from = std::min(FAnchor, FCursor);
  const TextPos to = std::max(FAnchor, FCursor);
  if (from == to || FLines.Count() == 0) return {};
  QString result;
  for (std::size_t i = from.Line; i <= to.Line && i < FLines.Count(); ++i) {
    const QString text = LineText(i);
    // Columns are held to the text's length. From column 1 of "ab" to column 1 of "cd" the result
    // is "b", a line break and "c", with no break after the last line.
    const qsizetype start = i == from.Line ? std::min<qsizetype>(from.Column, text.size()) : 0;
    const qsizetype end = i == to.Line ? std::min<qsizetype>(to.Column, text.size()) : text.size();
    if (i != from.Line) result += QLatin1Char('\n');
    if (end > start) result += QStringView(text).mid(start, end - start);
  }
  return result;
}

void TChatLog::SelectAll() {
  if (FLines.Count() == 0) return;
  FAnchor = {0, 0};
  // The cursor stands just past the last character, so the newest line is selected whole.
  FCursor = {FLines.Count() - 1, static_cast<int>(LineText(FLines.Count() - 1).size())};
  viewport()->update();
  PublishSelection();
}

void TChatLog::ClearSelection() {
  FAnchor = FCursor = TextPos{};
  viewport()->update();
}

void TChatLog::Copy() const {
  if (HasSelection()) QGuiApplication::clipboard()->setText(SelectedText(), QClipboard::Clipboard);
}

void TChatLog::PublishSelection() const {
  // On X11 a selection is also pasted with the middle button.
  QClipboard* clipboard = QGuiApplication::clipboard();
  // An empty selection is not published, so a plain click leaves the existing contents for
  // middle-button pasting in place.
  if (HasSelection() && clipboard->supportsSelection()) clipboard->setText(SelectedText(), QClipboard::Selection);
}
