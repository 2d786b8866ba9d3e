#pragma once
// The find bar under the chat log: typing finds the next match as you type (case ignored),
// Enter and Shift+Enter step forward and back (round from the last to the first), every match
// on screen is marked and the bar says "N of M". A long log is searched in slices between
// turns of the event loop; lines that arrive while the bar is open are searched too, and the
// matches on the lines the log lets go are no longer counted.

#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstddef>

#include "ChatLog.h"
#include "Component.h"
#include "LogSearch.h"

class QLabel;
class QLineEdit;
class QToolButton;

class TFindBar : public QWidget {
  Q_OBJECT
 public:
  TFindBar(TChatLog* Log, QWidget* Parent);

  QLineEdit* Edit;
  QLabel* CountLabel;
  QToolButton* PreviousButton;
  QToolButton* NextButton;
  QToolButton* CloseButton;

  // Shows the bar with the focus in its field; what it held is selected and searched again.
  void Open();
  // Hides the bar, takes the marks off the log and returns the log to where the reader was
  // when the bar opened (following the newest line, if it was); OnClose follows.
  void Close();
  void FindNext();
  void FindPrevious();

  // True while lines are still being read.
  bool Searching() const { return FSlices.isActive(); }
  // The current match's index, from 0; NoMatch when there is none.
  static constexpr std::size_t NoMatch = static_cast<std::size_t>(-1);
  std::size_t Current() const { return FCurrent; }
  std::size_t Matches() const { return FSearch.Count(); }
  // How long one slice of the search may read lines before the event loop turns again; tests
  // shorten it, so that a search takes several slices however fast the machine is.
  static constexpr std::chrono::milliseconds Slice{8};
  void SetSlice(std::chrono::nanoseconds Value) { FSlice = Value; }

  // Raised when the bar closes, so that the window gives the focus back to its input line.
  TNotifyEvent OnClose;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void TextChanged();
  // Follows the log's letting go of its oldest lines: their matches go, the current one stays.
  void Follow();
  void RunSlice();
  void Step(bool Forward);
  void ShowCurrent();
  void UpdateCount();

  TChatLog* FLog;
  TLogSearch FSearch;
  QTimer FSlices;
  std::chrono::nanoseconds FSlice = Slice;
  std::size_t FCurrent = NoMatch;
  unsigned FGeneration = 0;
  // Typing finds the first match from the first line on screen when the bar opened, by the
  // number the line had when it came (TChatLines::Dropped), which stays while older lines go.
  std::size_t FFromLine = 0;
  // Where the log was when the bar opened.
  TChatLog::TPlace FPlace;
};
