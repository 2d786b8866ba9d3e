#include "BotWindows.h"

#include <QLineEdit>
#include <QTimer>

#include <algorithm>

#include "About.h"
#include "CodePage.h"
#include "Config.h"
#include "Dialogs.h"
#include "Help.h"
#include "Setup.h"
#include "Unit1.h"

TBotWindows::TBotWindows(QObject* Parent) : QObject(Parent) {}

TBotWindows::~TBotWindows() {
  FClosed.clear();
  // Newest first, as windows of a bot go main window first.
  while (!FWindows.empty()) FWindows.pop_back();
}

TForm1* TBotWindows::Open() {
  FWindows.push_back(std::make_unique<TBotWindow>());
  TBotWindow& window = *FWindows.back();
  TForm1* form = window.Form1();
  form->OnNewBot = [this](TObject*) { Open(); };
  // E&xit and !shutdown may come from inside the chat client's own handlers: every window
  // closes once they have returned.
  form->OnExitProgram = [this](TObject*) {
    QMetaObject::invokeMethod(this, &TBotWindows::CloseAll, Qt::QueuedConnection);
  };
  form->OnClosed = [this](TObject* Sender) { Closed(static_cast<TForm1*>(Sender)); };
  TOKBottomDlg* setup = window.OKBottomDlg();
  form->OnLogLine = [this, setup](TObject*, std::string_view Line) {
    if (!OnLogLine) return;
    if (FWindows.size() + FClosed.size() <= 1) {
      OnLogLine({}, Line);
    } else {
      const std::string name = ToBytes(setup->Edit1->text()) + ": ";
      OnLogLine(name, Line);
    }
  };
  form->show();
  return form;
}

void TBotWindows::CloseAll() {
  // Forms() returns its own list, so the loop stays valid when a closing window makes Closed()
  // erase from FWindows.
  for (TForm1* form : Forms()) form->close();
}

std::vector<TForm1*> TBotWindows::Forms() const {
  std::vector<TForm1*> forms;
  for (const auto& window : FWindows) forms.push_back(window->Form1());
  return forms;
}

TBotWindow* TBotWindows::Find(const TForm1* Form) const {
  for (const auto& window : FWindows)
    if (window->Form1() == Form) return window.get();
  return nullptr;
}

void TBotWindows::Closed(TForm1* Form) {
  const auto it = std::find_if(FWindows.begin(), FWindows.end(),
                               [Form](const std::unique_ptr<TBotWindow>& w) { return w->Form1() == Form; });
  // A second report from the same form finds nothing here and is ignored.
  if (it == FWindows.end()) return;
  TBotWindow& window = **it;
  // The dialogs are created without a parent, so closing the main window does not hide them; they
  // would stay on screen until deleted.
  window.AboutBox()->hide();
  window.Form2()->hide();
  window.OKBottomDlg()->hide();
  window.OKBottomDlg3()->hide();
  FClosed.push_back(std::move(*it));
  FWindows.erase(it);
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (FClosed.empty()) return;  // let go already, with another window that closed
        FClosed.clear();
        // Two windows closing in one turn queue two calls: the first deletes both and emits, the
        // second returns above, so the signal goes out once.
        if (FWindows.empty()) emit LastClosed();
      },
      Qt::QueuedConnection);
}
