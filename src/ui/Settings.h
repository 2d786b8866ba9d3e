#pragma once
// The settings kept when the person asks: the setup and configuration dialogs' contents (every
// field, list, tick and choice except the password) in one INI file in the per-user settings
// place. Nothing is read or written until the person has saved once.

#include <QString>

#include "WindowOptions.h"

class TOKBottomDlg;
class TOKBottomDlg3;

enum class TSettingsLoad {
  None,     // nothing saved yet: the dialogs keep their settings at start
  Loaded,   // the dialogs hold the saved settings
  Damaged,  // the file cannot be read or makes no sense: the dialogs keep their settings at start
};

// The file the settings are kept in.
QString SettingsFileName();

// Writes the dialogs' contents; false, with the reason in Error, when the file cannot be written.
bool SaveSettings(const TOKBottomDlg& Setup, const TOKBottomDlg3& Config, const TWindowOptions& Options,
                  QString* Error = nullptr);

// Reads the saved settings into the dialogs when there are any. A damaged file changes no
// control and is left as it is.
// The window's switches are read too; a file saved before they were kept leaves them at start.
TSettingsLoad LoadSettings(TOKBottomDlg& Setup, TOKBottomDlg3& Config, TWindowOptions& Options);
