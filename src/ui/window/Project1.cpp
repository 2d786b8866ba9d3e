// The program's entry: its own command-line options, the application with its title, one bot
// window per saved profile (or one with the settings at start), the event loop, and an orderly
// end, with status 0, when the last window has closed. Without a screen, a profile that another
// program runs ends the start with status 3.

#include <QApplication>
#include <QFile>
#include <QIcon>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

#include "BotWindows.h"
#include "CaretRest.h"
#include "CodePage.h"
#include "CommandLine.h"
#include "Credential.h"
#include "Dialogs.h"
#include "LogOutput.h"
#include "ScreenBox.h"
#include "Settings.h"
#include "Unit1.h"

namespace {

// Without a screen nobody can answer a box: its text goes to standard error; a box that only
// tells is taken as read, and a question nobody answered is not agreed to.
int ReportBox(const MessageBoxRequest& Request) {
  std::fprintf(stderr, "%s: %s\n", Request.Caption.c_str(), Request.Text.c_str());
  std::fflush(stderr);
  return Request.Flags & MB_OKCANCEL ? IDCANCEL : IDOK;
}

void Print(std::FILE* Stream, const QString& Text) {
  std::fputs(Text.toLocal8Bit().constData(), Stream);
  if (!Text.endsWith(QLatin1Char('\n'))) std::fputc('\n', Stream);
}

}  // namespace

int main(int argc, char* argv[]) {
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const TCommandLine commandLine = ParseCommandLine(arguments);
  switch (commandLine.Action) {
    case TCommandLine::TAction::Refuse:
      Print(stderr, commandLine.Error);
      return UsageErrorStatus;
    case TCommandLine::TAction::Help:
      Print(stdout, CommandLineUsage());
      return 0;
    case TCommandLine::TAction::ListProfiles: {
      // No window, so no screen is needed.
      QCoreApplication core(argc, argv);
      QString error;
      // What --profile takes for each.
      const QStringList names = ProfileNamesForCommandLine(&error);
      if (!error.isEmpty()) {
        Print(stderr, QStringLiteral("korvane: ") + error);
        return 1;
      }
      for (const QString& name : names) Print(stdout, name);
      return 0;
    }
    case TCommandLine::TAction::Run:
      break;
  }
  // A log read by a pipe that has gone must not end the program: the write fails instead.
  std::signal(SIGPIPE, SIG_IGN);

  QApplication Application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Korvane"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/korvane.png")));
  // Desktops link the window to its desktop entry and icon by this name.
  QGuiApplication::setDesktopFileName(QStringLiteral("io.github.korvane.Korvane"));
  // The program ends when its last bot window has closed, whatever dialogs are open.
  QApplication::setQuitOnLastWindowClosed(false);
  SetApplicationTitle("Korvane");
  // A program left open for days wakes only for what it has to do, not for a blinking caret.
  TCaretRest caretRest;
  const bool offscreen = QGuiApplication::platformName() == QLatin1String("offscreen");
  SetMessageBoxHook(offscreen ? ReportBox : ShowScreenBox);

  // Without a screen the log goes to standard output too, plain, a line each. The writer
  // outlives the windows, so that their last lines are written.
  QFile standardOutput;
  std::unique_ptr<TLogOutput> logOutput;
  if (offscreen && standardOutput.open(fileno(stdout), QIODevice::WriteOnly | QIODevice::Unbuffered))
    logOutput = std::make_unique<TLogOutput>(&standardOutput);

  TBotWindows Windows;
  Windows.SetServerForRun(commandLine.Server);
  Windows.SetWithoutScreen(offscreen);
  QObject::connect(&Windows, &TBotWindows::LastClosed, &Application, [] { QCoreApplication::exit(0); });
  if (logOutput)
    Windows.OnLogLine = [&logOutput](std::string_view Prefix, std::string_view Line) { logOutput->Add(Prefix, Line); };

  // A guard run by the service manager for one profile may be handed its password.
  std::optional<QString> password;
  if (!commandLine.Profile.isEmpty()) {
    QString error;
    if (const auto bytes = CredentialPassword(qEnvironmentVariable("CREDENTIALS_DIRECTORY"), &error))
      password = FromBytes(*bytes);
    else if (!error.isEmpty())
      Print(stderr, QStringLiteral("korvane: ") + error);
  }
  QString error;
  int status = UsageErrorStatus;
  if (!Windows.OpenAtStart(commandLine.Profile, password ? &*password : nullptr, &error, &status)) {
    Print(stderr, error);
    return status;
  }
  return Application.exec();
}
