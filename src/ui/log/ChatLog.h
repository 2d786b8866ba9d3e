#pragma once
// The chat log: a read-only view of coloured lines, painted by hand over a plain line store so
// that appending stays cheap however long the log grows. Lines arrive in bursts; the view
// catches up once per turn of the event loop, not once per line.

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QRgb>

#include <algorithm>
#include <compare>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "Component.h"
#include "FindText.h"

class QTextLayout;

using TColor = QRgb;
inline constexpr TColor clBlack = qRgb(0, 0, 0);
inline constexpr TColor clWhite = qRgb(255, 255, 255);
inline constexpr TColor clLime = qRgb(0, 255, 0);
inline constexpr TColor clSilver = qRgb(192, 192, 192);
inline constexpr TColor clYellow = qRgb(255, 255, 0);
inline constexpr TColor clRed = qRgb(255, 0, 0);
inline constexpr TColor clBlue = qRgb(0, 0, 255);
inline constexpr TColor clGray = qRgb(128, 128, 128);
inline constexpr TColor clMaroon = qRgb(128, 0, 0);

// How a line is drawn beyond its colour.
struct TLineLook {
  // The line begins with the time it arrived, "[HH:MM:SS] ", drawn grey.
  bool Stamped = false;
  // The line says your name: drawn on dark red.
  bool Called = false;
};
// Characters of the time at the start of a stamped line: "[HH:MM:SS] ".
inline constexpr int StampLength = 11;
// The colour of the time before a stamped line, and the background of a line that says your name.
inline constexpr TColor StampColor = clGray;
inline constexpr TColor CalledBackground = clMaroon;

// Every line's bytes packed into large blocks, and per line where its bytes are and its
// colour. Appending copies the bytes once and never moves earlier lines. With a limit, the
// oldest lines are let go in batches (a sixteenth of the limit at a time), so that the last
// Limit lines are always kept and appending stays as cheap as ever; a block goes when its last
// line has gone.
class TChatLines {
 public:
  void Append(std::string_view Text, TColor Color, TLineLook Look = {});
  void Clear();
  // Lines are numbered from the oldest kept, 0.
  std::size_t Count() const { return FLines.size(); }
  std::string_view Text(std::size_t Index) const {
    const Line& l = FLines[Index];
    return {FBlocks[l.Block - FFirstBlock].get() + l.Offset, l.Length};
  }
  // At least this many of the newest lines are kept; none is let go without one.
  void SetLimit(std::size_t Limit);
  std::size_t Limit() const { return FLimit; }
  // How many lines the next Append lets go first (0 but once a batch).
  std::size_t DropsBeforeNext() const {
    const std::size_t count = FLines.size();
    return FLimit != NoLimit && count >= FLimit && count - FLimit >= DropBatch() ? count - FLimit + 1 : 0;
  }
  // Lines let go since the last Clear: the number the oldest kept line had when it came.
  std::size_t Dropped() const { return FDropped; }
  // The bytes its blocks hold.
  std::size_t HeldBytes() const { return FHeld; }
  TColor Color(std::size_t Index) const { return FLines[Index].Color; }
  TLineLook Look(std::size_t Index) const {
    const std::uint8_t look = FLines[Index].Look;
    return {(look & StampedBit) != 0, (look & CalledBit) != 0};
  }

 private:
  static constexpr std::uint8_t StampedBit = 1;
  static constexpr std::uint8_t CalledBit = 2;
  struct Line {
    std::uint32_t Block;
    std::uint32_t Offset;
    std::uint32_t Length;
    TColor Color;
    std::uint8_t Look;
  };
  static constexpr std::size_t BlockSize = std::size_t(1) << 20;
  std::size_t DropBatch() const { return FLimit == NoLimit ? 0 : std::max<std::size_t>(1, FLimit / 16); }
  void DropOldest(std::size_t Count);
  static constexpr std::size_t NoLimit = static_cast<std::size_t>(-1);
  // Blocks in order; a line names its block by the number it had when it was made.
  std::deque<std::unique_ptr<char[]>> FBlocks;
  std::deque<std::size_t> FBlockSizes;
  std::uint32_t FFirstBlock = 0;  // the number of the first block kept
  std::size_t FUsed = 0;      // bytes used in the last block
  std::size_t FCapacity = 0;  // size of the last block
  std::size_t FHeld = 0;
  std::size_t FLimit = NoLimit;
  std::size_t FDropped = 0;
  std::deque<Line> FLines;
};

class TChatLog : public QAbstractScrollArea {
  Q_OBJECT
  // What screen readers see of the log: its lines, the selection and the cursor.
  friend class TChatLogAccessible;

 public:
  explicit TChatLog(QWidget* Parent = nullptr);
  ~TChatLog() override;

  // Adds one line at the end, in the given colour. Text is bytes; the screen's code page
  // turns them into characters for painting, selection, copy and print.
  void Append(std::string_view Text, TColor Color, TLineLook Look = {});
  void Clear();

  std::size_t Count() const { return FLines.Count(); }
  const TChatLines& Lines() const { return FLines; }
  // The log keeps at least this many of the newest lines; older ones are let go in batches, and
  // what looks at the lines (the view, a selection, find, print, the screen reader) follows.
  // The log on disk and standard output keep every line.
  void SetLineLimit(std::size_t Limit);
  std::size_t LineLimit() const { return FLines.Limit(); }
  // What a log keeps on the given platform: on a screen 1,000,000 lines, without one
  // ("offscreen") 100,000; each log starts with its own platform's.
  static std::size_t DefaultLineLimit(const QString& Platform);
  static constexpr std::size_t ScreenLineLimit = 1'000'000;
  static constexpr std::size_t OffscreenLineLimit = 100'000;
  // The line as the screen shows it.
  QString LineText(std::size_t Index) const;
  TColor LineColor(std::size_t Index) const { return FLines.Color(Index); }
  TLineLook LineLook(std::size_t Index) const { return FLines.Look(Index); }
  // Changes with every Clear, so that a long reader (the printer) notices.
  unsigned Generation() const { return FGeneration; }

  // True while the newest line is kept in view; false once the reader scrolled up.
  bool FollowsNewest() const { return FFollow; }
  // Index of the first line shown at the top when not following.
  std::size_t TopLine() const { return FTop; }
  // Brings the pending lines on screen now instead of on the next turn of the event loop.
  void FlushPending();
  // The first line at least partly on screen.
  std::size_t FirstVisibleLine() const;
  // Scrolls so that the line is on screen, when it is not already.
  void ShowLine(std::size_t Index);
  // Where the reader is: following the newest line, or reading from a line at the top.
  struct TPlace {
    bool Follows = true;
    std::size_t Top = 0;
  };
  TPlace Place() const { return {FFollow, FTop}; }
  // Back to a place taken before: following, the newest line is in view again.
  void ReturnTo(const TPlace& Place);

  // Marks of a search: every place on screen where Text stands (case ignored, as Matches
  // finds them) is marked, the current match most.
  struct TMark {
    std::size_t Line = 0;
    int Column = 0;
    int Length = 0;
    bool Current = false;
    bool operator==(const TMark&) const = default;
  };
  void SetFindMarks(const QString& Text, std::optional<TMark> Current);
  // The marks on the lines on screen now, from the top.
  std::vector<TMark> MarksOnScreen() const;

  bool HasSelection() const { return FAnchor != FCursor; }
  QString SelectedText() const;
  void SelectAll();
  void ClearSelection();
  // Puts the selected text on the clipboard.
  void Copy() const;

  // Raised when the log receives the keyboard focus.
  TNotifyEvent OnEnter;
  // Raised once per batch of arriving lines with the newest line and where it starts in the
  // log's text as assistive technology reads it (the lines joined by "\n"); the same is
  // announced to assistive technology when one listens.
  std::function<void(TObject* Sender, int Position, const QString& Text)> OnNewestLine;
  // Raised once per batch of arriving lines, after they are on screen.
  TNotifyEvent OnLinesShown;

 protected:
  void paintEvent(QPaintEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseMoveEvent(QMouseEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;
  void mouseDoubleClickEvent(QMouseEvent* Event) override;
  void contextMenuEvent(QContextMenuEvent* Event) override;
  void focusInEvent(QFocusEvent* Event) override;
  void timerEvent(QTimerEvent* Event) override;
  void scrollContentsBy(int Dx, int Dy) override;

 private:
  struct TextPos {
    std::size_t Line = 0;
    int Column = 0;
    auto operator<=>(const TextPos&) const = default;
  };
  struct Row {
    std::size_t Line;
    int Top;
    int Height;
    std::unique_ptr<QTextLayout> Layout;
  };

  void ScheduleFlush();
  // The oldest lines were let go: what points at lines moves with them.
  void LinesDropped(std::size_t Count);
  void UpdateScrollBar();
  std::unique_ptr<QTextLayout> LayoutLine(std::size_t Index, int& Height) const;
  // The lines on screen now, laid out, from the top.
  std::vector<Row> VisibleRows() const;
  // First line of the bottom-most page: where the scroll bar ends.
  std::size_t LastPageTop() const;
  TextPos HitTest(const QPoint& Point) const;
  // Where the character at Pos is drawn in the viewport; empty when it is not on screen.
  QRect CharacterRect(const TextPos& Pos) const;
  void SetCursor(const TextPos& Pos);
  void DragTo(const QPoint& Point);
  void PublishSelection() const;
  std::vector<TMark> MarksOf(std::size_t Line) const;

  TChatLines FLines;
  std::size_t FTop = 0;
  bool FFollow = true;
  bool FFlushPending = false;
  bool FSettingScroll = false;
  unsigned FGeneration = 0;
  std::size_t FAnnounced = 0;  // lines told to assistive technology
  TextPos FAnchor;
  TextPos FCursor;
  bool FSelecting = false;
  QPoint FDragPoint;
  QBasicTimer FDragTimer;
  TFindText FFindText;
  std::optional<TMark> FCurrentMark;
  // Under a flood the view catches up at most once a frame of the screen.
  static constexpr int FrameMs = 16;
  QBasicTimer FFlushTimer;
  QElapsedTimer FSinceFlush;
};
