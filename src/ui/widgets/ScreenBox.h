#pragma once
// Message boxes on screen. A box opens above the window it comes from (the dialog, for the
// dialog's own boxes), so that it never waits hidden behind a window that stays on top, and it
// is wide enough for its whole title.

#include "Dialogs.h"

class QWidget;

// The window a box shown now belongs to: the modal dialog that runs, else the active window;
// null when no window of the program is active.
QWidget* BoxOwner();

// Shows the request as a modal box over BoxOwner(): the button pressed (IDOK, IDCANCEL).
int ShowScreenBox(const MessageBoxRequest& Request);
