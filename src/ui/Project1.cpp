// The program's entry: the application with its title, the five windows created once each,
// the main window shown, the event loop, and an orderly end.

#include <QApplication>
#include <QIcon>
#include <QMessageBox>

#include <memory>

#include "About.h"
#include "Config.h"
#include "Dialogs.h"
#include "Help.h"
#include "Setup.h"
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

}  // namespace

int main(int argc, char* argv[]) {
  QApplication Application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Korvane"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/korvane.png")));
  // Desktops link the window to its desktop entry and icon by this name.
  QGuiApplication::setDesktopFileName(QStringLiteral("io.github.korvane.Korvane"));
  SetApplicationTitle("Korvane");
  SetMessageBoxHook(ShowBox);

  // The five windows, once each, in this order; all but the main window start hidden.
  auto Form1 = std::make_unique<TForm1>();
  auto AboutBox = std::make_unique<TAboutBox>();
  auto Form2 = std::make_unique<TForm2>();
  auto OKBottomDlg = std::make_unique<TOKBottomDlg>();
  auto OKBottomDlg3 = std::make_unique<TOKBottomDlg3>(&Form1->Timer1);
  Form1->SetWindows(AboutBox.get(), Form2.get(), OKBottomDlg.get(), OKBottomDlg3.get());
  // Settings kept from an earlier run, if the person saved them.
  Form1->LoadSavedSettings();

  Form1->show();
  const int result = Application.exec();

  // The main window goes first: it closes the connection and frees the chat client before
  // anything it reads from is torn down.
  Form1.reset();
  OKBottomDlg3.reset();
  OKBottomDlg.reset();
  Form2.reset();
  AboutBox.reset();
  return result;
}
