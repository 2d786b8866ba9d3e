#include "BotWindows.h"

#include <QLineEdit>
#include <QScreen>
#include <QTimer>

#include <algorithm>

#include "About.h"
#include "CodePage.h"
#include "CommandLine.h"
#include "Config.h"
#include "Dialogs.h"
#include "Help.h"
#include "Settings.h"
#include "Setup.h"
#include "Unit1.h"

TBotWindows::TBotWindows(QObject* Parent) : QObject(Parent) {}

TBotWindows::~TBotWindows() {
  FClosed.clear();
  // Newest first, as windows of a bot go main window first.
  while (!FWindows.empty()) FWindows.pop_back();
}

TForm1* TBotWindows::Open(const TProfile* Profile, bool Saved) {
  const TForm1* last = FWindows.empty() ? nullptr : FWindows.back()->Form1();
  FWindows.push_back(std::make_unique<TBotWindow>());
  TBotWindow& window = *FWindows.back();
  TForm1* form = window.Form1();
  if (Profile || !FServerForRun.isEmpty()) {
    TProfile profile = Profile ? *Profile : form->Profile();
    if (!FServerForRun.isEmpty()) profile.Server = FServerForRun;
    form->SetProfile(profile);
  }
  if (Saved && Profile) form->SetTitleName(Profile->ProfileName());
  if (last) {
    QPoint place = last->pos() + QPoint(CascadeStep, CascadeStep);
    // Past the screen's lower right, the cascade starts again at its upper left.
    if (const QScreen* screen = last->screen()) {
      const QRect room = screen->availableGeometry();
      if (place.x() + form->width() > room.right() || place.y() + form->height() > room.bottom())
        place = room.topLeft();
    }
    form->PlaceAt(place);
  }
  form->OnNewBot = [this](TObject*) { Open(); };
  // E&xit and !shutdown may come from inside the chat client's own handlers: every window
  // closes once they have returned.
  form->OnExitProgram = [this](TObject*) {
    QMetaObject::invokeMethod(this, &TBotWindows::CloseAll, Qt::QueuedConnection);
  };
  form->OnClosed = [this](TObject* Sender) { Closed(static_cast<TForm1*>(Sender)); };
  form->OnLogLine = [this, form](TObject*, std::string_view Line) {
    if (!OnLogLine) return;
    if (FWindows.size() + FClosed.size() <= 1) {
      OnLogLine({}, Line);
    } else {
      const std::string name = ToBytes(form->Profile().ProfileName()) + ": ";
      OnLogLine(name, Line);
    }
  };
  if (MakeKeyring) form->SetKeyring(MakeKeyring());
  form->show();
  form->Start();
  return form;
}

bool TBotWindows::OpenAtStart(const QString& Only, const QString* Password, QString* Error) {
  QString problem;
  const QStringList names = SavedProfiles(&problem);
  const auto said = [&problem] {
    if (!problem.isEmpty()) ShowMessageBox(ToBytes(problem), ApplicationTitle(), MB_OK | MB_ICONERROR);
    problem.clear();
  };
  if (!Only.isEmpty()) {
    const bool saved = std::any_of(names.begin(), names.end(),
                                   [&](const QString& Name) { return Name.compare(Only, Qt::CaseInsensitive) == 0; });
    std::optional<TProfile> profile;
    if (saved) profile = LoadProfile(Only, &problem);
    if (!profile) {
      if (Error) *Error = problem.isEmpty() ? UnknownProfileMessage(Only, names) : QStringLiteral("korvane: ") + problem;
      return false;
    }
    said();
    if (Password) profile->Password = *Password;
    Open(&*profile, true);
    return true;
  }
  said();
  if (names.isEmpty()) {
    Open();
    return true;
  }
  for (const QString& name : names) {
    std::optional<TProfile> profile = LoadProfile(name, &problem);
    said();
    if (profile) Open(&*profile, true);
  }
  // A file that changed under us since it was listed still gives the person a window.
  if (FWindows.empty()) Open();
  return true;
}

void TBotWindows::CloseAll() {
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
  if (it == FWindows.end()) return;
  TBotWindow& window = **it;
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
        if (FWindows.empty()) emit LastClosed();
      },
      Qt::QueuedConnection);
}
