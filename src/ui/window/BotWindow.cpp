/*
 * Owns the windows through unique_ptr and gives the main window plain pointers to the dialogs.
 */
#include "BotWindow.h"

#include "About.h"
#include "Config.h"
#include "Help.h"
#include "Setup.h"
#include "Unit1.h"

// FForm1 must be declared before FOKBottomDlg3, which takes its timer's address.
TBotWindow::TBotWindow()
    : FForm1(std::make_unique<TForm1>()),
      FAboutBox(std::make_unique<TAboutBox>()),
      FForm2(std::make_unique<TForm2>()),
      FOKBottomDlg(std::make_unique<TOKBottomDlg>()),
      FOKBottomDlg3(std::make_unique<TOKBottomDlg3>(&FForm1->Timer1)) {
  FForm1->SetWindows(FAboutBox.get(), FForm2.get(), FOKBottomDlg.get(), FOKBottomDlg3.get());
}

TBotWindow::~TBotWindow() {
  // Default destruction would take the main window last.
  FForm1.reset();
  FOKBottomDlg3.reset();
  FOKBottomDlg.reset();
  FForm2.reset();
  FAboutBox.reset();
}
