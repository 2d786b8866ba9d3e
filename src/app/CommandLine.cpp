/*
 * Turns the argument list into one TCommandLine in a single pass from left to right, and words the
 * messages about profiles that cannot be picked. The first bad argument ends the pass with a
 * refusal, even when --help came before it. Which action wins, and which options exclude each
 * other, is settled only after the loop, so the order of the options does not matter.
 */
#include "CommandLine.h"

#include <array>

namespace {

// Qt's options, which QApplication takes out of the arguments itself: with or without a value.
constexpr std::array<const char*, 14> QtOptionsWithValue{
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "geometry", "qwindowicon",
    "icon",     "qwindowtitle",       "title",         "display", "session",        "style",    "stylesheet"};
constexpr std::array<const char*, 6> QtOptionsAlone{"reverse", "widgetcount", "nograb", "dograb", "sync", "testability"};

// Compares whole names, case included: "Style" is not "style".
template <std::size_t N>
bool Among(const std::array<const char*, N>& Names, const QString& Name) {
  for (const char* n : Names)
    if (Name == QLatin1String(n)) return true;
  return false;
}

// Starts from a fresh TCommandLine, so a profile or server read before the bad argument is not
// carried along.
TCommandLine Refuse(const QString& Why) {
  TCommandLine line;
  line.Action = TCommandLine::TAction::Refuse;
  line.Error = QStringLiteral("korvane: %1\nTry 'korvane --help' for the options.").arg(Why);
  return line;
}

}  // namespace

TCommandLine ParseCommandLine(const QStringList& Arguments) {
  TCommandLine line;
  bool list = false, help = false, profileGiven = false, serverGiven = false;
  for (qsizetype i = 0; i < Arguments.size(); ++i) {
    const QString& argument = Arguments[i];
    // "--name=value" is read as "--name value".
    QString name = argument;
    QString value;
    bool valueAttached = false;
    if (argument.startsWith(QLatin1Char('-'))) {
      const qsizetype equals = argument.indexOf(QLatin1Char('='));
      // Cut at the first equals sign only: "--profile=a=b" gives the name "--profile" and the
      // value "a=b". Without a sign, indexOf gives -1 and the name stays whole.
      if (equals > 0) {
        name = argument.left(equals);
        value = argument.mid(equals + 1);
        valueAttached = true;
      }
    }
    if (name == QLatin1String("--profile")) {
      if (!valueAttached) {
        if (i + 1 >= Arguments.size()) return Refuse(QStringLiteral("--profile needs a profile's name"));
        // The next argument is taken whatever it looks like: "--profile --help" asks for a profile
        // named "--help". Moving i keeps the loop from reading it again as an option.
        value = Arguments[++i];
      }
      // Catches both "--profile=" and an empty argument after "--profile".
      if (value.isEmpty()) return Refuse(QStringLiteral("--profile needs a profile's name"));
      if (profileGiven) return Refuse(QStringLiteral("--profile may be given only once"));
      profileGiven = true;
      line.Profile = value;
    } else if (name == QLatin1String("--server")) {
      if (!valueAttached) {
        if (i + 1 >= Arguments.size()) return Refuse(QStringLiteral("--server needs a host name or address"));
        value = Arguments[++i];
      }
      if (value.trimmed().isEmpty()) return Refuse(QStringLiteral("--server needs a host name or address"));
      if (serverGiven) return Refuse(QStringLiteral("--server may be given only once"));
      serverGiven = true;
      // Spaces around a host are dropped, while a profile's name is kept exactly as given.
      line.Server = value.trimmed();
    } else if (name == QLatin1String("--list-profiles") && !valueAttached) {
      // With a value attached, as in "--list-profiles=x", this branch is passed over and the
      // argument ends as an unknown option.
      list = true;
    } else if ((name == QLatin1String("--help") || name == QLatin1String("-h")) && !valueAttached) {
      help = true;
    } else if (name.startsWith(QLatin1Char('-')) && name != QLatin1String("-") && name != QLatin1String("--")) {
      // Qt reads its options with one dash or two.
      const QString bare = name.mid(name.startsWith(QLatin1String("--")) ? 2 : 1);
      if (Among(QtOptionsWithValue, bare)) {
        // Qt's value is stepped over, not kept; otherwise "offscreen" in "-platform offscreen"
        // would be refused as an unexpected argument. "-platform=offscreen" carries its own value,
        // so nothing more is skipped.
        if (!valueAttached && ++i >= Arguments.size())
          return Refuse(QStringLiteral("%1 needs a value").arg(name));
      } else if (Among(QtOptionsAlone, bare) && !valueAttached) {
      } else {
        // A Qt option that stands alone lands here too when given a value, as in "-reverse=1".
        return Refuse(QStringLiteral("unknown option '%1'").arg(argument));
      }
    } else {
      // Bare words end here, and so do "-" and "--".
      return Refuse(QStringLiteral("unexpected argument '%1'").arg(argument));
    }
  }
  // Help is looked at first, so "--help --list-profiles --profile x" shows the help and is not
  // refused as a conflict.
  if (help) {
    line.Action = TCommandLine::TAction::Help;
  } else if (list) {
    if (profileGiven) return Refuse(QStringLiteral("--list-profiles and --profile cannot be given together"));
    if (serverGiven) return Refuse(QStringLiteral("--list-profiles and --server cannot be given together"));
    line.Action = TCommandLine::TAction::ListProfiles;
  }
  // With neither help nor list asked for, Action still has its default, Run.
  return line;
}

QString CommandLineUsage() {
  return QStringLiteral(
      "Usage: korvane [--profile NAME] [--server HOST] [Qt options]\n"
      "       korvane --list-profiles\n"
      "Opens a window for every saved profile (one window when none is saved).\n"
      "\n"
      "  --profile NAME    open only the window of the saved profile NAME, as\n"
      "                    --list-profiles names it\n"
      "  --server HOST     connect this run's windows to HOST (the saved profiles keep\n"
      "                    their own server unless saved again); a wss:// or ws://\n"
      "                    URL is a chat API gateway, the password its API key\n"
      "  --list-profiles   print the names of the saved profiles and exit (a profile\n"
      "                    whose login name another shares is named by its identity)\n"
      "  --help            print this help and exit\n"
      "\n"
      "Without a screen, run it with QT_QPA_PLATFORM=offscreen: every line of the log\n"
      "then also goes to standard output.\n");
}

QString UnknownProfileMessage(const QString& Name, const QStringList& Saved) {
  // The name is filled in before the list is added as a text of its own, so a "%1" inside the name
  // is not replaced by the saved names.
  QString message = QStringLiteral("korvane: there is no saved profile named '%1'").arg(Name);
  if (Saved.isEmpty())
    message += QStringLiteral("; no profile is saved yet (Options, Save Settings saves one)");
  else
    message += QStringLiteral("; saved profiles: %1").arg(Saved.join(QStringLiteral(", ")));
  return message;
}

QString AmbiguousProfileMessage(const QString& Name, const QStringList& Ids) {
  // The count fills %1 first; the name and the identities then go in with one call, so a name that
  // itself contains "%3" stays as typed.
  return QStringLiteral("korvane: %1 saved profiles have the login name '%2'; give one of %3 instead "
                        "(korvane --list-profiles names each)")
      .arg(Ids.size())
      .arg(Name, Ids.join(QStringLiteral(", ")));
}
