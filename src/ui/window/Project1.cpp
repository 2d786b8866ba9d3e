// The program's entry: its own command-line options, the application with its title, one bot
// window per saved profile (or one with the settings at start), the event loop, and an orderly
// end, with status 0, when the last window has closed (also after a stop from outside: SIGTERM,
// SIGINT or SIGHUP close every window as File, Exit does).

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QMessageBox>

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
#include "Settings.h"
#include "StopSignals.h"
#include "Unit1.h"

namespace {

// Message boxes and the standard error box on screen.
int ShowBox(const MessageBoxRequest& Request) {
  QMessageBox box;
  box.setWindowTitle(QString::fromLatin1(Request.Caption));
  box.setText(QString::fromLatin1(Request.Text));
  box.setIcon(Request.Flags & MB_ICONERROR ? QMessageBox::Critical : QMessageBox::NoIcon);
  if (Request.Flags & MB_OKCANCEL)
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
  else
    box.setStandardButtons(QMessageBox::Ok);
  return box.exec() == QMessageBox::Ok ? IDOK : IDCANCEL;
}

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
      const QStringList names = SavedProfiles(&error);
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
  SetMessageBoxHook(offscreen ? ReportBox : ShowBox);

  // Without a screen the log goes to standard output too, plain, a line each. The writer
  // outlives the windows, so that their last lines are written.
  QFile standardOutput;
  std::unique_ptr<TLogOutput> logOutput;
  if (offscreen && standardOutput.open(fileno(stdout), QIODevice::WriteOnly | QIODevice::Unbuffered))
    logOutput = std::make_unique<TLogOutput>(&standardOutput);

  TBotWindows Windows;
  Windows.SetServerForRun(commandLine.Server);
  QObject::connect(&Windows, &TBotWindows::LastClosed, &Application, [] { QCoreApplication::exit(0); });
  if (logOutput)
    Windows.OnLogLine = [&logOutput](std::string_view Prefix, std::string_view Line) { logOutput->Add(Prefix, Line); };
  // A stop from outside loses nothing: every window closes as File, Exit closes them, and the
  // program ends with status 0 when the last has gone.
  TStopSignals stopSignals;
  stopSignals.OnStop = [&Windows](int) {
    if (Windows.Count() == 0)
      QCoreApplication::exit(0);
    else
      Windows.CloseAll();
  };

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
  if (!Windows.OpenAtStart(commandLine.Profile, password ? &*password : nullptr, &error)) {
    Print(stderr, error);
    return UsageErrorStatus;
  }
  return Application.exec();
}
