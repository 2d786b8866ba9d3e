#pragma once
// The window's own switches, ticked in its Options menu and kept with its profile by Save
// Settings. The values below are those at start.

struct TWindowOptions {
  bool ReconnectAutomatically = true;  // a lost connection is tried again by itself
  bool ConnectAtStart = false;         // the window connects as soon as it opens
  bool TimeStamps = false;             // "[HH:MM:SS] " before every log line
  bool KeepLogs = false;               // every log line also appended to a file per day
  bool Notify = true;                  // a desktop notification when your name is said
  bool RememberPassword = false;       // Save Settings keeps the password in the desktop's keyring

  bool operator==(const TWindowOptions&) const = default;
};
