/*
 * Presents the log's separate lines to Qt's accessibility as one text joined by line breaks, and
 * translates between character offsets in that text and a line with a column. Sync brings the
 * table of line starts up to the log; PlaceOf, OffsetOf, LineStart and LineLength read that table,
 * so a caller has to sync first, often through characterCount. Range queries find their bounds
 * with Around and fetch them with text, while setSelection and setCursorPosition write straight
 * into the log's anchor and cursor. The static announcers send events the other way, when lines
 * come or go.
 */
#include "ChatLogAccessible.h"

#include <QScrollBar>

#include <algorithm>
#include <limits>

#include "ChatLog.h"

namespace {

// Offsets are summed in 64 bits but Qt's text interface speaks int, so a value outside its range
// is pinned: 3000000000 becomes 2147483647 and a negative one 0.
int ToInt(std::int64_t Value) {
  return static_cast<int>(std::clamp<std::int64_t>(Value, 0, std::numeric_limits<int>::max()));
}

// One log line serves as line, sentence and paragraph alike; nothing in this class splits it
// further than words.
bool IsLineBoundary(QAccessible::TextBoundaryType Boundary) {
  return Boundary == QAccessible::LineBoundary || Boundary == QAccessible::SentenceBoundary ||
         Boundary == QAccessible::ParagraphBoundary;
}

}  // namespace

TChatLogAccessible::TChatLogAccessible(TChatLog* Log) : QAccessibleWidget(Log, QAccessible::EditableText) {}

// Qt goes on to other factories when this one returns null. The class name test is what makes the
// static_cast valid.
QAccessibleInterface* TChatLogAccessible::Create(const QString& ClassName, QObject* Object) {
  if (ClassName == QLatin1String("TChatLog") && Object && Object->isWidgetType())
    return new TChatLogAccessible(static_cast<TChatLog*>(Object));
  return nullptr;
}

void TChatLogAccessible::AnnounceNewest(TChatLog* Log) {
  // With no one listening nothing is measured: a flood costs nothing here.
  const bool active = QAccessible::isActive();
  if ((!active && !Log->OnNewestLine) || Log->Count() == 0) return;
  auto* self = dynamic_cast<TChatLogAccessible*>(QAccessible::queryAccessibleInterface(Log));
  if (!self) return;
  self->Sync();
  // With the lines "ab" and "cde" the newest starts at 3, so the insert is reported at 2 with the
  // text "\ncde". A first line has no break before it and goes in at 0.
  const std::size_t newest = Log->Count() - 1;
  // The newest line arrives after the line break that ends the one before it.
  const int position = ToInt(newest ? self->LineStart(newest) - 1 : 0);
  const QString text = newest ? QLatin1Char('\n') + Log->LineText(newest) : Log->LineText(newest);
  if (Log->OnNewestLine) Log->OnNewestLine(Log, position, text);
  if (active) {
    QAccessibleTextInsertEvent event(Log, position, text);
    QAccessible::updateAccessibility(&event);
  }
}

// The break after each line is included because the loss of a leading line moves the following
// starts back by its length plus one. A range reaching past the last line is cut short.
QString TChatLogAccessible::TextOfLines(const TChatLog* Log, std::size_t From, std::size_t Count) {
  QString text;
  for (std::size_t i = From; i < From + Count && i < Log->Count(); ++i) text += Log->LineText(i) + QLatin1Char('\n');
  return text;
}

// The offset is 0 because lines leave from the front. Text has to be taken with TextOfLines before
// they go, as the log cannot supply it afterwards.
void TChatLogAccessible::AnnounceRemoved(TChatLog* Log, const QString& Text) {
  if (!QAccessible::isActive() || Text.isEmpty()) return;
  QAccessibleTextRemoveEvent event(Log, 0, Text);
  QAccessible::updateAccessibility(&event);
}

TChatLog* TChatLogAccessible::Log() const { return static_cast<TChatLog*>(widget()); }

void* TChatLogAccessible::interface_cast(QAccessible::InterfaceType Type) {
  // The cast moves the pointer to the text interface base; a plain this turned into void* would
  // point Qt at the wrong base.
  if (Type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
  return QAccessibleWidget::interface_cast(Type);
}

QAccessible::State TChatLogAccessible::state() const {
  QAccessible::State s = QAccessibleWidget::state();
  // The constructor gives the role EditableText, so read-only has to be stated here or the log
  // would pass for a field to type in.
  s.readOnly = true;
  s.multiLine = true;
  s.selectableText = true;
  return s;
}

// FStarts holds one entry more than the lines measured, the last being where a further line would
// start: "ab" and "cde" give 0, 3, 7. The table is extended, shifted after lines dropped off the
// front, or measured anew.
void TChatLogAccessible::Sync() const {
  const TChatLog* log = Log();
  const std::size_t dropped = log->Lines().Dropped();
  if (FGeneration == log->Generation() && !FStarts.empty() && dropped > FDropped &&
      dropped - FDropped < FStarts.size() - 1) {
    // The oldest lines went: the rest begin that much earlier.
    const std::size_t gone = dropped - FDropped;
    // If "ab" goes from 0, 3, 7, base is 3 and the rest become 0, 4. It must be read before the
    // erase moves the entries.
    const std::int64_t base = FStarts[gone];
    FStarts.erase(FStarts.begin(), FStarts.begin() + static_cast<std::ptrdiff_t>(gone));
    for (std::int64_t& start : FStarts) start -= base;
    FDropped = dropped;
  }
  // A new generation, an empty table, a drop that left no measured line, or a log shorter than the
  // table: old offsets cannot be shifted, so counting restarts from the single entry 0. After a
  // successful shift FDropped equals dropped and this is passed over.
  if (FGeneration != log->Generation() || FStarts.empty() || dropped != FDropped ||
      FStarts.size() - 1 > log->Count()) {
    FStarts.assign(1, 0);
    FGeneration = log->Generation();
    FDropped = dropped;
  }
  // Each line is measured once, when first asked about; the line break after it counts one.
  for (std::size_t i = FStarts.size() - 1; i < log->Count(); ++i)
    FStarts.push_back(FStarts.back() + log->LineText(i).size() + 1);
}

std::int64_t TChatLogAccessible::LineStart(std::size_t Line) const { return FStarts[Line]; }

// Reads the entry after Line, so Line must be a measured one. The 1 taken off is the line break:
// starts 0 and 3 give length 2.
int TChatLogAccessible::LineLength(std::size_t Line) const {
  return ToInt(FStarts[Line + 1] - FStarts[Line] - 1);
}

// Syncs as a side effect, which other methods rely on before they call PlaceOf. The last line has
// no break after it in the text, hence the 1 taken off: 0, 3, 7 gives 6.
int TChatLogAccessible::characterCount() const {
  Sync();
  return FStarts.size() > 1 ? ToInt(FStarts.back() - 1) : 0;
}

// FStarts must not be empty, or its size less one would wrap around. A log without lines gives {0,
// 0}, a place with no line behind it, so a caller must not read that line.
TChatLogAccessible::Place TChatLogAccessible::PlaceOf(int Offset) const {
  const std::size_t lines = FStarts.size() - 1;
  if (lines == 0) return {0, 0};
  // The last line start at or before the offset; an offset on a line break ends its line.
  const auto after = std::upper_bound(FStarts.begin(), FStarts.end() - 1, std::int64_t{std::max(Offset, 0)});
  const std::size_t line = static_cast<std::size_t>(after - FStarts.begin()) - 1;
  const int column = ToInt(std::min<std::int64_t>(std::max(Offset, 0) - FStarts[line], LineLength(line)));
  return {line, column};
}

// Reverses PlaceOf and tolerates places the log does not have: a line past the last gives the end
// of the text, a column past its line gives that line's end.
int TChatLogAccessible::OffsetOf(std::size_t Line, int Column) const {
  if (Line + 1 >= FStarts.size()) return characterCount();
  return ToInt(FStarts[Line] + std::clamp(Column, 0, LineLength(Line)));
}

QString TChatLogAccessible::text(int StartOffset, int EndOffset) const {
  const int count = characterCount();
  StartOffset = std::clamp(StartOffset, 0, count);
  // Clamping against the already clamped start turns a reversed range into an empty one.
  EndOffset = std::clamp(EndOffset, StartOffset, count);
  if (StartOffset == EndOffset) return {};
  // Only the lines the range touches are read.
  const Place from = PlaceOf(StartOffset);
  const Place to = PlaceOf(EndOffset);
  QString result;
  result.reserve(EndOffset - StartOffset);
  for (std::size_t i = from.Line; i <= to.Line; ++i) {
    if (i != from.Line) result += QLatin1Char('\n');
    const QString line = Log()->LineText(i);
    const int start = i == from.Line ? from.Column : 0;
    const int end = i == to.Line ? to.Column : static_cast<int>(line.size());
    result += QStringView(line).mid(start, end - start);
  }
  return result;
}

bool TChatLogAccessible::Around(int Offset, QAccessible::TextBoundaryType Boundary, int& Start, int& End) const {
  const int count = characterCount();
  if (Boundary == QAccessible::NoBoundary) {
    Start = 0;
    End = count;
    return true;
  }
  // An offset equal to count passes here so that a cursor after the last character still has a
  // line; characters and words are refused there further down.
  if (Offset < 0 || Offset > count || count == 0) return false;
  const Place at = PlaceOf(Offset);
  const int lineStart = ToInt(FStarts[at.Line]);
  const int lineLength = LineLength(at.Line);
  if (IsLineBoundary(Boundary)) {
    Start = lineStart;
    End = lineStart + lineLength;
    return true;
  }
  if (Offset >= count) return false;
  // Past the line's end sits its line break, a unit of its own.
  if (at.Column >= lineLength || Boundary == QAccessible::CharBoundary) {
    Start = Offset;
    End = Offset + 1;
    return true;
  }
  // A word is a run of letters between spaces; a run of spaces is a unit too.
  const QString line = Log()->LineText(at.Line);
  // The character at the offset decides which kind of run is collected: in "a bc", offset 2 gives
  // [2, 4) and offset 1 gives [1, 2).
  const bool space = line[at.Column] == QLatin1Char(' ');
  int begin = at.Column;
  int end = at.Column;
  while (begin > 0 && (line[begin - 1] == QLatin1Char(' ')) == space) --begin;
  while (end < lineLength && (line[end] == QLatin1Char(' ')) == space) ++end;
  Start = lineStart + begin;
  End = lineStart + end;
  return true;
}

QString TChatLogAccessible::textAtOffset(int Offset, QAccessible::TextBoundaryType Boundary, int* StartOffset,
                                         int* EndOffset) const {
  int start = -1, end = -1;
  if (!Around(Offset, Boundary, start, end)) start = end = -1;
  *StartOffset = start;
  *EndOffset = end;
  return start < 0 ? QString() : text(start, end);
}

QString TChatLogAccessible::textAfterOffset(int Offset, QAccessible::TextBoundaryType Boundary, int* StartOffset,
                                            int* EndOffset) const {
  int start = -1, end = -1;
  *StartOffset = *EndOffset = -1;
  if (Boundary == QAccessible::NoBoundary || !Around(Offset, Boundary, start, end)) return {};
  // The next line begins after the line break that ends this one.
  const int next = IsLineBoundary(Boundary) ? end + 1 : end;
  // The limit is one higher for lines because an empty last line starts at the very end of the
  // text: "ab" and "" have count 3, and the empty line starts at 3.
  if (next >= characterCount() + (IsLineBoundary(Boundary) ? 1 : 0) || !Around(next, Boundary, start, end)) return {};
  *StartOffset = start;
  *EndOffset = end;
  return text(start, end);
}

QString TChatLogAccessible::textBeforeOffset(int Offset, QAccessible::TextBoundaryType Boundary, int* StartOffset,
                                             int* EndOffset) const {
  int start = -1, end = -1;
  *StartOffset = *EndOffset = -1;
  if (Boundary == QAccessible::NoBoundary || !Around(Offset, Boundary, start, end) || start == 0) return {};
  // One before the start is the previous line's break, which PlaceOf counts to that line, or the
  // last character of the previous unit.
  if (!Around(start - 1, Boundary, start, end)) return {};
  *StartOffset = start;
  *EndOffset = end;
  return text(start, end);
}

void TChatLogAccessible::selection(int SelectionIndex, int* StartOffset, int* EndOffset) const {
  *StartOffset = *EndOffset = 0;
  const TChatLog* log = Log();
  if (SelectionIndex != 0 || !log->HasSelection()) return;
  Sync();
  // The anchor may lie after the cursor, while the caller is given the start before the end.
  const auto from = std::min(log->FAnchor, log->FCursor);
  const auto to = std::max(log->FAnchor, log->FCursor);
  *StartOffset = OffsetOf(from.Line, from.Column);
  *EndOffset = OffsetOf(to.Line, to.Column);
}

int TChatLogAccessible::selectionCount() const { return Log()->HasSelection() ? 1 : 0; }

// The log keeps a single selection, so adding one replaces it.
void TChatLogAccessible::addSelection(int StartOffset, int EndOffset) { setSelection(0, StartOffset, EndOffset); }

void TChatLogAccessible::removeSelection(int SelectionIndex) {
  if (SelectionIndex == 0) Log()->ClearSelection();
}

void TChatLogAccessible::setSelection(int SelectionIndex, int StartOffset, int EndOffset) {
  if (SelectionIndex != 0) return;
  const int count = characterCount();
  if (count == 0) return;
  const Place from = PlaceOf(std::clamp(StartOffset, 0, count));
  const Place to = PlaceOf(std::clamp(EndOffset, 0, count));
  TChatLog* log = Log();
  // A start after the end is stored as given; selection() puts the two in order when asked.
  log->FAnchor = {from.Line, from.Column};
  log->FCursor = {to.Line, to.Column};
  log->viewport()->update();
  log->PublishSelection();
}

int TChatLogAccessible::cursorPosition() const {
  Sync();
  return OffsetOf(Log()->FCursor.Line, Log()->FCursor.Column);
}

void TChatLogAccessible::setCursorPosition(int Position) {
  const int count = characterCount();
  const Place at = PlaceOf(std::clamp(Position, 0, count));
  TChatLog* log = Log();
  // Anchor and cursor meet in one place, so no earlier range stays between them.
  log->FAnchor = log->FCursor = {at.Line, at.Column};
  log->viewport()->update();
}

QRect TChatLogAccessible::characterRect(int Offset) const {
  const int count = characterCount();
  if (Offset < 0 || Offset >= count) return {};
  const Place at = PlaceOf(Offset);
  const QRect local = Log()->CharacterRect({at.Line, at.Column});
  if (local.isNull()) return {};
  // CharacterRect answers relative to the viewport, but accessibility works in screen coordinates.
  return QRect(Log()->viewport()->mapToGlobal(local.topLeft()), local.size());
}

int TChatLogAccessible::offsetAtPoint(const QPoint& Point) const {
  const TChatLog* log = Log();
  const QPoint local = log->viewport()->mapFromGlobal(Point);
  if (log->Count() == 0 || !log->viewport()->rect().contains(local)) return -1;
  Sync();
  const auto at = log->HitTest(local);
  return OffsetOf(at.Line, at.Column);
}

void TChatLogAccessible::scrollToSubstring(int StartIndex, int) {
  const int count = characterCount();
  if (count == 0) return;
  const Place at = PlaceOf(std::clamp(StartIndex, 0, count));
  QScrollBar* bar = Log()->verticalScrollBar();
  // The bar's value is taken as a line index, held at its maximum for the last lines.
  bar->setValue(static_cast<int>(std::min<std::size_t>(at.Line, static_cast<std::size_t>(bar->maximum()))));
}

QString TChatLogAccessible::attributes(int Offset, int* StartOffset, int* EndOffset) const {
  *StartOffset = *EndOffset = -1;
  const int count = characterCount();
  if (Offset < 0 || Offset >= count) return {};
  // Each line has one colour throughout, but for the grey time before a stamped line; a line
  // that says your name is on dark red.
  const Place at = PlaceOf(Offset);
  const TLineLook look = Log()->LineLook(at.Line);
  const int start = ToInt(FStarts[at.Line]);
  const int length = LineLength(at.Line);
  // A line shorter than the stamp counts as all stamp, which keeps the reported range inside the
  // line.
  const int stamp = look.Stamped ? std::min(StampLength, length) : 0;
  const bool inStamp = at.Column < stamp;
  *StartOffset = inStamp ? start : start + stamp;
  *EndOffset = inStamp ? start + stamp : start + length;
  const QColor color(inStamp ? StampColor : Log()->LineColor(at.Line));
  const QColor background(look.Called ? CalledBackground : qRgb(0, 0, 0));
  return QStringLiteral("color:rgb(%1,%2,%3);background-color:rgb(%4,%5,%6);")
      .arg(color.red())
      .arg(color.green())
      .arg(color.blue())
      .arg(background.red())
      .arg(background.green())
      .arg(background.blue());
}
