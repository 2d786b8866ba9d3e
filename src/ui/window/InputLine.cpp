/*
 * Looks at the pasted text for line breaks before the base class can insert it. The shortcut, the
 * menu and the middle button each reach PasteBrokenLines, which either takes the paste or returns
 * false to let the normal one run. That method does not check for read-only, so its callers do it
 * first.
 */
#include "InputLine.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QRegularExpression>

TInputLine::TInputLine(QWidget* Parent) : QLineEdit(Parent) {}

QStringList TInputLine::PastedLines(const QString& Text) {
  // The CR LF pair is tried first so that it counts as one break.
  static const QRegularExpression lineBreak(QStringLiteral("\r\n|[\r\n\u2028\u2029]"));
  QStringList lines = Text.split(lineBreak);
  lines.removeIf([](const QString& Line) { return Line.trimmed().isEmpty(); });
  return lines;
}

void TInputLine::Paste(QClipboard::Mode Mode) {
  if (isReadOnly() || PasteBrokenLines(Mode)) return;
  if (Mode == QClipboard::Clipboard) {
    paste();
    return;
  }
  // paste() reads only the clipboard, so text from another mode is inserted by hand.
  const QString text = QGuiApplication::clipboard()->text(Mode);
  if (!text.isEmpty()) insert(text);
}

bool TInputLine::PasteBrokenLines(QClipboard::Mode Mode) {
  static const QRegularExpression lineBreak(QStringLiteral("[\r\n\u2028\u2029]"));
  const QString text = QGuiApplication::clipboard()->text(Mode);
  if (!text.contains(lineBreak)) return false;
  const QStringList lines = PastedLines(text);
  if (lines.size() > 1) {
    if (OnPasteLines) OnPasteLines(this, lines);
    return true;
  }
  // One line with a break around it is an ordinary paste of that line.
  if (!lines.isEmpty()) insert(lines.front());
  // Text made of blank lines alone is taken too, with nothing inserted.
  return true;
}

void TInputLine::keyPressEvent(QKeyEvent* Event) {
  if (Event->matches(QKeySequence::Paste) && !isReadOnly() && PasteBrokenLines(QClipboard::Clipboard)) {
    Event->accept();
    return;
  }
  QLineEdit::keyPressEvent(Event);
}

void TInputLine::contextMenuEvent(QContextMenuEvent* Event) {
  QMenu* menu = createStandardContextMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // The menu's "Paste" takes the same way as every other paste: the line edit's own binding of
  // that action is replaced by ours.
  const QString pasteCaption = QLineEdit::tr("&Paste");
  for (QAction* action : menu->actions()) {
    if (action->objectName() != QLatin1String("edit-paste") && !action->text().startsWith(pasteCaption)) continue;
    // Without this the base class's own slot would run as well and paste a second time.
    disconnect(action, &QAction::triggered, this, nullptr);
    action->setObjectName(QStringLiteral("edit-paste"));
    connect(action, &QAction::triggered, this, [this] { Paste(); });
  }
  // popup returns at once, so the menu must delete itself on closing rather than here.
  menu->popup(Event->globalPos());
}

void TInputLine::mouseReleaseEvent(QMouseEvent* Event) {
  if (Event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection() && !isReadOnly() &&
      PasteBrokenLines(QClipboard::Selection)) {
    Event->accept();
    return;
  }
  QLineEdit::mouseReleaseEvent(Event);
}
