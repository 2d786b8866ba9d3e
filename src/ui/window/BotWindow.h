#pragma once
// One bot's windows: the main window and its four dialogs, created in the program's order and
// wired as the program wires them. A bot shares none of them with another bot.

#include <memory>

class TAboutBox;
class TForm1;
class TForm2;
class TOKBottomDlg;
class TOKBottomDlg3;

class TBotWindow {
 public:
  TBotWindow();
  // The main window goes first: it closes its connection and frees its chat client before
  // anything it reads from is torn down.
  ~TBotWindow();
  TBotWindow(const TBotWindow&) = delete;
  TBotWindow& operator=(const TBotWindow&) = delete;

  TForm1* Form1() const { return FForm1.get(); }
  TAboutBox* AboutBox() const { return FAboutBox.get(); }
  TForm2* Form2() const { return FForm2.get(); }
  TOKBottomDlg* OKBottomDlg() const { return FOKBottomDlg.get(); }
  TOKBottomDlg3* OKBottomDlg3() const { return FOKBottomDlg3.get(); }

 private:
  std::unique_ptr<TForm1> FForm1;
  std::unique_ptr<TAboutBox> FAboutBox;
  std::unique_ptr<TForm2> FForm2;
  std::unique_ptr<TOKBottomDlg> FOKBottomDlg;
  std::unique_ptr<TOKBottomDlg3> FOKBottomDlg3;
};
