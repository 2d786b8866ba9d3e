#pragma once
// The program's own command-line options, read before any window exists:
//   --profile NAME     only that saved profile's window (its login name, or its identity)
//   --server HOST      the windows of this run talk to HOST, whatever their profiles say
//   --list-profiles    the saved profiles, one a line, and nothing else
//   --help             what the options are
// Qt's own options (-platform NAME, -style NAME, ...) are left to Qt.

#include <QString>
#include <QStringList>

struct TCommandLine {
  enum class TAction { Run, ListProfiles, Help, Refuse };
  TAction Action = TAction::Run;
  QString Profile;  // the one profile to open; empty: every saved profile
  QString Server;   // the server for this run only (nothing saved); empty: the profiles' own
  QString Error;    // why the arguments are refused, for standard error
};

// The exit status for arguments that are refused and a profile that is not saved.
inline constexpr int UsageErrorStatus = 2;
// The exit status without a screen for a profile that another program runs already: trying
// again will not help while it runs, so the service manager does not restart on it.
inline constexpr int ProfileHeldStatus = 3;

// Reads the arguments after the program's name.
TCommandLine ParseCommandLine(const QStringList& Arguments);

// The text of --help.
QString CommandLineUsage();

// The message for a profile asked for by name that is not among the saved ones.
QString UnknownProfileMessage(const QString& Name, const QStringList& Saved);
// The message for a login name that several saved profiles share: Ids are theirs.
QString AmbiguousProfileMessage(const QString& Name, const QStringList& Ids);
