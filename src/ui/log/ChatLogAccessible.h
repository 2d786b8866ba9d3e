#pragma once
// The chat log as assistive technology sees it: a read-only, multi-line text whose lines are
// the log's lines joined by "\n". Character offsets are found through the start offset of each
// line, measured once per line as lines arrive, so no call copies the whole log.

#include <QAccessibleWidget>

#include <cstddef>
#include <cstdint>
#include <vector>

class TChatLog;

class TChatLogAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit TChatLogAccessible(TChatLog* Log);

  // The factory Qt asks for a widget's interface; installed once by the first log.
  static QAccessibleInterface* Create(const QString& ClassName, QObject* Object);
  // Tells assistive technology about the newest line after a batch of lines arrived.
  static void AnnounceNewest(TChatLog* Log);
  // The text of Count lines from the line From, each with the line break after it, as
  // assistive technology reads them.
  static QString TextOfLines(const TChatLog* Log, std::size_t From, std::size_t Count);
  // Tells assistive technology that the oldest lines, whose text this was, have gone.
  static void AnnounceRemoved(TChatLog* Log, const QString& Text);

  void* interface_cast(QAccessible::InterfaceType Type) override;
  QAccessible::State state() const override;

  // QAccessibleTextInterface
  void selection(int SelectionIndex, int* StartOffset, int* EndOffset) const override;
  int selectionCount() const override;
  void addSelection(int StartOffset, int EndOffset) override;
  void removeSelection(int SelectionIndex) override;
  void setSelection(int SelectionIndex, int StartOffset, int EndOffset) override;
  int cursorPosition() const override;
  void setCursorPosition(int Position) override;
  QString text(int StartOffset, int EndOffset) const override;
  QString textBeforeOffset(int Offset, QAccessible::TextBoundaryType Boundary, int* StartOffset,
                           int* EndOffset) const override;
  QString textAfterOffset(int Offset, QAccessible::TextBoundaryType Boundary, int* StartOffset,
                          int* EndOffset) const override;
  QString textAtOffset(int Offset, QAccessible::TextBoundaryType Boundary, int* StartOffset,
                       int* EndOffset) const override;
  int characterCount() const override;
  QRect characterRect(int Offset) const override;
  int offsetAtPoint(const QPoint& Point) const override;
  void scrollToSubstring(int StartIndex, int EndIndex) override;
  QString attributes(int Offset, int* StartOffset, int* EndOffset) const override;

 private:
  struct Place {
    std::size_t Line;
    int Column;
  };
  TChatLog* Log() const;
  // Brings the line start offsets up to the log's lines: only lines not measured yet are read.
  void Sync() const;
  // Start offset of a line; one past the last line gives the character count plus one.
  std::int64_t LineStart(std::size_t Line) const;
  int LineLength(std::size_t Line) const;
  Place PlaceOf(int Offset) const;
  int OffsetOf(std::size_t Line, int Column) const;
  // The boundary around Offset, as [Start, End); false where there is none.
  bool Around(int Offset, QAccessible::TextBoundaryType Boundary, int& Start, int& End) const;

  mutable std::vector<std::int64_t> FStarts;  // FStarts[i]: offset of line i's first character
  mutable unsigned FGeneration = 0;
  mutable std::size_t FDropped = 0;  // the log's lines let go when FStarts was last brought up
};
