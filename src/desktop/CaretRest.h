#pragma once
// The text caret stops blinking once the person has left the keyboard and mouse alone for a
// while, as desktops do: a window left open for days in a quiet channel would otherwise wake the
// program twice a second only to blink. Any key or button pressed anywhere in the program brings
// the blinking back at the desktop's own rate.

#include <QObject>
#include <QTimer>

#include <chrono>

class TCaretRest : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds RestAfter{10000};

  // Watches the whole program's input from now on.
  explicit TCaretRest(std::chrono::milliseconds After = RestAfter, QObject* Parent = nullptr);
  ~TCaretRest() override;

  bool Resting() const { return FResting; }

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void Rest();
  void Wake();

  QTimer FTimer;
  int FFlashTime;  // the desktop's, given back on waking
  bool FResting = false;
};
