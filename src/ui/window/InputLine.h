#pragma once
// The main window's input line: a line edit that hands a paste of several lines to its owner
// instead of gluing them into one line. Every way of pasting goes through Paste: the keyboard
// shortcut, the context menu and, where the platform has one, the selection pasted with the
// middle button.

#include <QClipboard>
#include <QLineEdit>
#include <QStringList>

#include <functional>

#include "Component.h"

class TInputLine : public QLineEdit {
  Q_OBJECT
 public:
  using TPasteLines = std::function<void(TObject* Sender, QStringList Lines)>;

  explicit TInputLine(QWidget* Parent = nullptr);

  // The lines of a pasted text, in order, without their line breaks; a line break at the very
  // end ends the last line and starts none. Blank lines carry nothing and are left out.
  static QStringList PastedLines(const QString& Text);

  // Pastes the clipboard's text: one line goes into the input line as a normal paste; more are
  // handed to OnPasteLines and leave the input line as it was.
  void Paste(QClipboard::Mode Mode = QClipboard::Clipboard);

  // Raised for a paste of more than one line.
  TPasteLines OnPasteLines;

 protected:
  // Takes a paste whose text holds a line break; false when it holds none, which the line
  // edit then pastes as it always does.
  bool PasteBrokenLines(QClipboard::Mode Mode);

  void keyPressEvent(QKeyEvent* Event) override;
  void contextMenuEvent(QContextMenuEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;
};
