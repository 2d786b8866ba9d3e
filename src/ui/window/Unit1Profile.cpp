// The main window's side of its saved profile: one running copy of it (the lock that follows
// the profile's identity, and the question before connecting a profile that another program
// runs), and the owner's commands kept in the saved profile as they happen.

#include "ChannelBot.h"
#include "Dialogs.h"
#include "Settings.h"
#include "Unit1.h"

bool TForm1::ProfileHeldElsewhere() const {
  return FProfileLock && !FProfileLock->Held() && !FProfileLock->Holder().isEmpty();
}

void TForm1::HoldProfile() {
  if (FProfile.Id.isEmpty()) {
    FProfileLock.reset();
    return;
  }
  if (FProfileLock && FProfileLock->Id() == FProfile.Id && FProfileLock->Held()) return;
  if (!FProfileLock || FProfileLock->Id() != FProfile.Id) FProfileLock = std::make_unique<TProfileLock>(FProfile.Id);
  const std::string name = ToBytes(FProfile.ProfileName());
  switch (FProfileLock->TryLock()) {
    case TProfileLock::TResult::Taken:
      return;
    case TProfileLock::TResult::HeldElsewhere:
      AddLine(clRed, {"<<< Profile ", name, " is already running in ", ToBytes(FProfileLock->Holder()),
                      ": this window does not connect by itself, and Connect asks first >>>"});
      return;
    case TProfileLock::TResult::Failed:
      // A guard is never kept down because its lock cannot be made.
      AddLine(clRed, {"<<< Cannot mark profile ", name, " as running (", ToBytes(FProfileLock->Why()),
                      "): another program could run it as well >>>"});
      return;
  }
}

bool TForm1::MayConnectHere() {
  if (!ProfileHeldElsewhere()) return true;
  // The other program may have ended since.
  if (FProfileLock->TryLock() == TProfileLock::TResult::Taken) return true;
  if (!ProfileHeldElsewhere()) return true;
  const std::string name = ToBytes(FProfile.ProfileName());
  const std::string holder = ToBytes(FProfileLock->Holder());
  if (ShowMessageBox("Profile " + name + " is already running in " + holder +
                         ". Connect this window as well? Two bots on one account fight over it.",
                     ApplicationTitle(), MB_OKCANCEL) == IDOK)
    return true;
  AddLine(clBlue, {"<<< Not connected: profile ", name, " is running in ", holder, " >>>"});
  return false;
}

void TForm1::KeepOwnerChange(const TBotSettings& Before) {
  // A guard without a screen has nobody to save for it, so a saved profile keeps what its
  // owner commands at once. Only the change goes into the file: whatever the window holds
  // unsaved (Setup's fields, the dialogs' edits) stays unsaved.
  if (FProfile.Id.isEmpty()) return;
  const TOwnerChange change = OwnerChange(Before, FProfile.Bot);
  if (change.Empty()) return;
  QString error;
  if (!SaveOwnerChange(FProfile.Id, change, &error))
    AddLine(clRed, {"<<< The owner's change is not saved: ", ToBytes(error), " >>>"});
}
