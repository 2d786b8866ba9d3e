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

TForm1* TBotWindows::Open(const TProfile* Profile, std::unique_ptr<TProfileLock> Lock) {
  const TForm1* last = FWindows.empty() ? nullptr : FWindows.back()->Form1();
  FWindows.push_back(std::make_unique<TBotWindow>());
  TBotWindow& window = *FWindows.back();
  TForm1* form = window.Form1();
  if (Lock) form->AdoptProfileLock(std::move(Lock));
  if (Profile || !FServerForRun.isEmpty()) {
    TProfile profile = Profile ? *Profile : form->Profile();
    if (!FServerForRun.isEmpty()) profile.Server = FServerForRun;
    form->SetProfile(profile);
  }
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
  if (FWithoutScreen)
    form->OnEndedForGood = [this, form](TObject*, std::string Why) {
      FEndedForGood = true;
      if (OnEndedForGood)
        OnEndedForGood(QStringLiteral("korvane: profile %1: %2").arg(form->Profile().ProfileName(), FromBytes(Why)));
      // Not from inside the chat client's handler.
      QMetaObject::invokeMethod(form, &QWidget::close, Qt::QueuedConnection);
    };
  if (MakeKeyring) form->SetKeyring(MakeKeyring());
  form->show();
  // A profile that another program runs is not connected by itself: Connect asks. Without a
  // screen a window is there for its bot alone.
  const bool connect = (form->Options().ConnectAtStart || FWithoutScreen) && !form->ProfileHeldElsewhere();
  // A guard that the service manager starts must never sit idle after a failed attempt.
  if (connect) form->ReconnectAutomatically1->setChecked(true);
  form->Start(connect);
  return form;
}

bool TBotWindows::OpenAtStart(const QString& Only, const QString* Password, QString* Error, int* Status) {
  QString problem;
  const auto said = [&problem] {
    if (!problem.isEmpty()) ShowMessageBox(ToBytes(problem), ApplicationTitle(), MB_OK | MB_ICONERROR);
    problem.clear();
  };
  const auto fail = [&](const QString& Why, int Code) {
    if (Error) *Error = Why;
    if (Status) *Status = Code;
    return false;
  };
  std::vector<TProfile> profiles;
  if (!Only.isEmpty()) {
    const QStringList found = FindProfiles(Only, &problem);
    if (found.size() > 1) return fail(AmbiguousProfileMessage(Only, found), UsageErrorStatus);
    std::optional<TProfile> profile;
    if (found.size() == 1) profile = LoadProfile(found.front(), &problem);
    if (!profile)
      return fail(problem.isEmpty() ? UnknownProfileMessage(Only, ProfileNamesForCommandLine())
                                    : QStringLiteral("korvane: ") + problem,
                  UsageErrorStatus);
    said();
    if (Password) profile->Password = *Password;
    profiles.push_back(std::move(*profile));
  } else {
    const QStringList ids = SavedProfileIds(&problem);
    said();
    for (const QString& id : ids) {
      std::optional<TProfile> profile = LoadProfile(id, &problem);
      said();
      if (profile) profiles.push_back(std::move(*profile));
    }
  }
  // Each profile's lock is taken before its window opens: without a screen, one that another
  // program runs keeps the whole start from happening, as nobody could be asked.
  std::vector<std::unique_ptr<TProfileLock>> locks;
  QStringList held;
  for (const TProfile& profile : profiles) {
    auto lock = std::make_unique<TProfileLock>(profile.Id);
    if (lock->TryLock() == TProfileLock::TResult::HeldElsewhere)
      held << QStringLiteral("korvane: profile %1 is already running in %2; it is not started again")
                  .arg(profile.ProfileName(), lock->Holder());
    locks.push_back(std::move(lock));
  }
  if (FWithoutScreen && !held.isEmpty()) return fail(held.join(QLatin1Char('\n')), ProfileHeldStatus);
  for (std::size_t i = 0; i < profiles.size(); ++i) Open(&profiles[i], std::move(locks[i]));
  // None saved, or a file that changed under us since it was listed: still a window to work in.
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
