#pragma once
// Printing the chat log: every line in order as one job, laid out on pages with margins and
// page numbers, in colours that read on white paper.

#include <QString>

#include "ChatLog.h"

class QPrinter;
class QWidget;

// The colour a line of the given screen colour is printed in. The screen's colours are made
// for a black background; on paper white would vanish and yellow and lime fade, so each is
// mapped to a dark colour that still tells the kinds of line apart.
TColor PrintColor(TColor ScreenColor);

// Prints the whole log as one job named Title. A long job shows its progress in a dialog
// over ProgressParent and keeps the event loop turning between pages. Returns false when the
// person cancelled the job; throws Exception when the printer refuses or fails the job.
bool PrintChatLog(const TChatLog& Log, QPrinter& Printer, const QString& Title, QWidget* ProgressParent);
