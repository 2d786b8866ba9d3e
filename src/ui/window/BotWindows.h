#pragma once
// Every bot window of the program: opens them (at start, and on "New Bot"), closes one or all,
// and says when the last one has closed. All of them run on the one event loop; nothing of one
// window is shared with another.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "BotWindow.h"
#include "Keyring.h"
#include "Profile.h"
#include "ProfileLock.h"

class TForm1;

class TBotWindows : public QObject {
  Q_OBJECT
 public:
  explicit TBotWindows(QObject* Parent = nullptr);
  ~TBotWindows() override;

  // Opens one more bot window and shows it: with the settings at start, or with a profile. A
  // profile that remembers its password asks the keyring for it first; one with "Connect at
  // Start" ticked connects as soon as its window is open and has the password, unless another
  // program runs it. Lock, when given, is the profile's, taken already. Each window opens down
  // and right of the last, as desktops cascade, so that none hides another.
  TForm1* Open(const TProfile* Profile = nullptr, std::unique_ptr<TProfileLock> Lock = nullptr);
  // How far each new window opens from the last.
  static constexpr int CascadeStep = 24;
  // The windows the program starts with: one per saved profile, or only the one named Only
  // (its login name, case ignored, or its identity); with none saved, one window with the
  // settings at start. A file that cannot be read, or values in it that cannot be used, are
  // said in a message box. False, with the reason in Error, the exit status in Status and no
  // window opened, when Only is not among the saved profiles or names several
  // (UsageErrorStatus), or, without a screen, when another program runs a profile that would
  // be opened (ProfileHeldStatus). Password, when given, goes into the profile named Only.
  bool OpenAtStart(const QString& Only, const QString* Password = nullptr, QString* Error = nullptr,
                   int* Status = nullptr);
  // Without a screen nobody can be asked whether to run a profile that another program runs:
  // OpenAtStart then opens none. A window without a screen is there only for its bot: it
  // connects whatever Connect at Start says, tries again after every failure, and closes when
  // its link ends for good, which OnEndedForGood tells.
  void SetWithoutScreen(bool Value) { FWithoutScreen = Value; }
  // Every window opened from now on talks to this server instead of its profile's, for this
  // run only: nothing is saved until the person saves. Empty: the profiles' own.
  void SetServerForRun(const QString& Server) { FServerForRun = Server; }
  // Asks every window to close; each closes its connection first.
  void CloseAll();

  std::size_t Count() const { return FWindows.size(); }
  // The open main windows, oldest first.
  std::vector<TForm1*> Forms() const;
  // The windows of the bot with this main window; null when it is not one of them.
  TBotWindow* Find(const TForm1* Form) const;

  // Makes the keyring of each window opened from now on; empty: the desktop's. Tests put in
  // one they answer.
  std::function<std::unique_ptr<TKeyring>()> MakeKeyring;

  // Every line of every window's log. While more than one window is open, Prefix names the
  // window ("NAME: ", NAME being its profile's name), so that the lines can be told apart.
  std::function<void(std::string_view Prefix, std::string_view Line)> OnLogLine;
  // Without a screen: a window's link ended for good; Why names the profile and the reason.
  std::function<void(const QString& Why)> OnEndedForGood;
  // A window has closed because its link ended for good.
  bool EndedForGood() const { return FEndedForGood; }

 signals:
  // The last window has closed and is gone.
  void LastClosed();

 private:
  void Closed(TForm1* Form);

  QString FServerForRun;
  bool FWithoutScreen = false;
  bool FEndedForGood = false;
  std::vector<std::unique_ptr<TBotWindow>> FWindows;
  // Windows that have closed, let go on the next turn of the event loop: a window may close
  // from inside one of its own handlers.
  std::vector<std::unique_ptr<TBotWindow>> FClosed;
};
