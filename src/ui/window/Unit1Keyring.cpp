// The main window's side of the keyring: Options, Remember Password; the password asked for at
// start before Connect at Start connects; kept by Save Settings, removed by unticking it and
// saving or by Forget Settings; a keyring that cannot serve, said once and the item greyed; and
// the password wiped when the window closes. The password itself is never put into a log line.

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStatusBar>
#include <QTimer>

#include <string.h>

#include <utility>

#include "Dialogs.h"
#include "Settings.h"
#include "Setup.h"
#include "Unit1.h"

namespace {

// Overwrites a text the keyring handed over once it has been taken.
void Overwrite(QString& Text) {
  // A text shared with another would only be copied by the write.
  if (!Text.isEmpty() && Text.isDetached())
    explicit_bzero(Text.data(), static_cast<std::size_t>(Text.size()) * sizeof(QChar));
  Text.clear();
}

}  // namespace

void TForm1::CreateKeyring() {
  FKeyring = std::make_unique<TSecretServiceKeyring>();
  KeyringPanel = new QLabel(StatusBar1);
  KeyringPanel->setObjectName(QStringLiteral("KeyringPanel"));
  KeyringPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  // The reason may be long: the panel shows what fits, its tip the whole.
  KeyringPanel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  StatusBar1->addWidget(KeyringPanel, 1);
  KeyringPanel->hide();
  // Whether a keyring serves is asked when the person looks, not at every window's start: the
  // item is greyed as soon as the answer says it cannot serve.
  connect(Options1, &QMenu::aboutToShow, this, [this] { Guarded([this] { ProbeKeyring(); }); });
}

void TForm1::SetKeyring(std::unique_ptr<TKeyring> Keyring) {
  // Answers still on their way to the old keyring go with it.
  FKeyring = std::move(Keyring);
  FProbing = false;
  FPasswordAsked = false;
  FConnectWhenAnswered = false;
}

void TForm1::Start(bool Connect) {
  if (FProfile.Options.RememberPassword && FProfile.Password.isEmpty()) {
    AskForPassword(Connect);
    return;
  }
  if (Connect)
    QTimer::singleShot(0, this, [this] { Guarded([this] { ConnectAtStartNow(); }); });
}

void TForm1::ConnectAtStartNow() {
  if (BattleChat1->Connected() || BattleChat1->AttemptPending()) return;
  Connect1Click(this);
  if (FProfile.Password.isEmpty() && BattleChat1->AttemptPending())
    AddLine(clBlue, {"<<< No password was handed over or remembered for ", ToBytes(FProfile.ProfileName()),
                     ": logging in without one >>>"});
}

void TForm1::AskForPassword(bool ConnectAfter) {
  FPasswordAsked = true;
  FConnectWhenAnswered = ConnectAfter;
  if (ConnectAfter) AddLine(clBlue, {"<<< Waiting for the keyring's answer before connecting >>>"});
  const QString key = SecretKey(FProfile);
  FKeyring->Read(key, [this, key](TKeyring::TAnswer Answer) {
    Guarded([&] { PasswordAnswered(key, Answer); });
    Overwrite(Answer.Secret);
  });
}

void TForm1::PasswordAnswered(const QString& Key, TKeyring::TAnswer& Answer) {
  if (!FPasswordAsked) return;  // the window let go of the question
  FPasswordAsked = false;
  const bool connect = std::exchange(FConnectWhenAnswered, false);
  if (Answer.Result == TKeyring::TResult::Unavailable)
    KeyringUnavailable(Answer.Reason);
  else
    KeyringAvailable();
  // A password typed or handed over meanwhile, or a profile renamed, keeps what it has.
  if (Answer.Result == TKeyring::TResult::Done && Key == SecretKey(FProfile) && FProfile.Password.isEmpty()) {
    FProfile.Password = TSecret(Answer.Secret);
    if (OKBottomDlg) OKBottomDlg->ShowProfile(FProfile);
  }
  if (!FProfile.Password.isEmpty()) {
    if (connect) ConnectAtStartNow();
    return;
  }
  // A profile that remembers its password never logs in without it: the gateway would refuse.
  const std::string name = ToBytes(FProfile.ProfileName());
  if (Answer.Result == TKeyring::TResult::NotFound)
    AddLine(clRed, {"<<< The keyring gave no password of ", name,
                    " (none is kept there, or it stayed locked): type it in Options, Setup... >>>"});
  else
    AddLine(clRed, {"<<< No password of ", name, " came from the keyring: type it in Options, Setup... >>>"});
}

bool TForm1::WaitForPassword() {
  if (!FPasswordAsked || !FProfile.Password.isEmpty()) return false;
  // A second click gives up waiting.
  FConnectWhenAnswered = !FConnectWhenAnswered;
  AddLine(clBlue, {FConnectWhenAnswered ? "<<< Waiting for the keyring's answer before connecting >>>"
                                        : "<<< Connection attempt cancelled >>>"});
  return true;
}

void TForm1::ProbeKeyring() {
  if (FProbing || FKeyringState == TKeyringState::Available) return;
  FProbing = true;
  FKeyring->Probe([this](TKeyring::TAnswer Answer) {
    Guarded([&] {
      FProbing = false;
      if (Answer.Result == TKeyring::TResult::Unavailable)
        KeyringUnavailable(Answer.Reason);
      else
        KeyringAvailable();
    });
  });
}

void TForm1::KeyringAvailable() {
  FKeyringState = TKeyringState::Available;
  RememberPassword1->setEnabled(true);
  RememberPassword1->setStatusTip(QString());
  KeyringPanel->hide();
}

void TForm1::KeyringUnavailable(const QString& Reason) {
  FKeyringState = TKeyringState::Unavailable;
  const QString text = QStringLiteral("Remember Password cannot be used: ") + Reason;
  // The switch keeps its state, so that a profile that remembers its password finds it again
  // once the keyring is back; it only cannot be changed meanwhile.
  RememberPassword1->setEnabled(false);
  RememberPassword1->setStatusTip(text);
  KeyringPanel->setText(text);
  KeyringPanel->setToolTip(text);
  KeyringPanel->show();
  if (std::exchange(FKeyringSaid, true)) return;
  AddLine(clRed, {"<<< ", ToBytes(text), " >>>"});
}

bool TForm1::SavedWithPassword() const {
  if (FProfile.Id.isEmpty()) return false;
  const std::optional<TProfile> saved = LoadProfile(FProfile.Id);
  return saved && saved->Options.RememberPassword;
}

void TForm1::KeepPassword(bool WasRemembered) {
  const std::string name = ToBytes(FProfile.ProfileName());
  if (!FProfile.Options.RememberPassword) {
    if (WasRemembered) RemovePassword();
    return;
  }
  // Never an empty password over a kept one: the keyring's answer may not be back yet, or a
  // locked keyring may have kept it hidden.
  if (FProfile.Password.isEmpty()) {
    AddLine(clBlue, {"<<< No password to remember for ", name,
                     ": the one in Options, Setup... is empty, and the keyring keeps what it holds >>>"});
    return;
  }
  FKeyring->Write(SecretKey(FProfile), FProfile.Password.Text(), [this, name](TKeyring::TAnswer Answer) {
    Guarded([&] {
      if (Answer.Result == TKeyring::TResult::Unavailable) {
        KeyringUnavailable(Answer.Reason);
        AddLine(clRed, {"<<< The password of ", name, " was not remembered: ", ToBytes(Answer.Reason), " >>>"});
        return;
      }
      KeyringAvailable();
      AddLine(clBlue, {"<<< The password of ", name, " is kept in the keyring >>>"});
    });
  });
}

void TForm1::RemovePassword() {
  const std::string name = ToBytes(FProfile.ProfileName());
  FKeyring->Remove(SecretKey(FProfile), [this, name](TKeyring::TAnswer Answer) {
    Guarded([&] {
      if (Answer.Result == TKeyring::TResult::Unavailable) {
        KeyringUnavailable(Answer.Reason);
        AddLine(clRed, {"<<< The password of ", name,
                        " could not be removed from the keyring: ", ToBytes(Answer.Reason), " >>>"});
        return;
      }
      KeyringAvailable();
      AddLine(clBlue, {"<<< The password of ", name, " is no longer kept in the keyring >>>"});
    });
  });
}

void TForm1::WipePassword() {
  FPasswordAsked = false;
  FConnectWhenAnswered = false;
  FProfile.Password.Wipe();
  if (!BattleChat1) return;
  // The chat client keeps its copy for the logins of reconnecting; it is overwritten in place.
  std::string copy = BattleChat1->Password();
  BattleChat1->SetPassword(std::string(copy.size(), '\0'));
  BattleChat1->SetPassword(std::string());
  if (!copy.empty()) explicit_bzero(copy.data(), copy.size());
}
