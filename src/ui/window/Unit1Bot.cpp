// The main window's side of the channel bot and of its profile: the bot is created on the
// window's chat client, is handed the profile's settings whenever the configuration dialog
// changes one, and reports to the log, where its own changes (promote, demote, autoban) go back
// into the profile (and into the saved one, Unit1Profile.cpp); the side buttons "Auto-Ban",
// "Scan Allies" and "User Info", the anti-idle tick, the channel joins of the "Channels" page,
// what of these the chat API cannot carry, and the profile kept when asked.

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QTimer>
#include <QToolButton>

#include "ApiUrl.h"
#include "BotText.h"
#include "SeenUsers.h"
#include "ChannelBot.h"
#include "Config.h"
#include "Dialogs.h"
#include "Match.h"
#include "RadioGroup.h"
#include "Settings.h"
#include "Setup.h"
#include "Unit1.h"

void TForm1::CreateBot() {
  ChannelBot1 = new TChannelBot(BattleChat1, this);
  ChannelBot1->SetName(QStringLiteral("ChannelBot1"));
  ChannelBot1->OnNote = [this](TObject*, TChannelBot::TNoteKind Kind, std::string Note) {
    Guarded([&] { AddLine(Kind == TChannelBot::TNoteKind::Problem ? clRed : clBlue, {"<<< ", Note, " >>>"}); });
  };
  ChannelBot1->OnAutoBanChanged = [this](TObject*, bool On) {
    Guarded([&] {
      const TBotSettings before = FProfile.Bot;
      FProfile.Bot.AutoBan = On;
      if (OKBottomDlg3) OKBottomDlg3->RadioGroup2->SetItemIndex(On ? 1 : 0);
      ShowAutoBan(On);
      KeepOwnerChange(before);
    });
  };
  ChannelBot1->OnAccountsChanged = [this](TObject*) {
    Guarded([&] {
      // The bot's lists, bytes and all, are the profile's from now on; the dialog shows them.
      const TBotSettings before = FProfile.Bot;
      FProfile.Bot.Allies = ChannelBot1->Settings().Allies;
      FProfile.Bot.Enemies = ChannelBot1->Settings().Enemies;
      if (OKBottomDlg3) OKBottomDlg3->SetAccountNames(FProfile.Bot.Allies, FProfile.Bot.Enemies);
      KeepOwnerChange(before);
    });
  };
  FSeenTimer.setSingleShot(true);
  FSeenTimer.setInterval(SeenListDelayMs);
  connect(&FSeenTimer, &QTimer::timeout, this, [this] { Guarded([this] { FlushSeenUsers(); }); });
  ChannelBot1->OnSeenChanged = [this](TObject*, std::string) {
    if (FProfile.LogAccounts && !FSeenTimer.isActive()) FSeenTimer.start();
  };
  ChannelBot1->OnShutdown = [this](TObject*) { Guarded([this] { Exit1Click(this); }); };
}

void TForm1::WireBot() {
  if (!OKBottomDlg3) return;
  // A name typed in the dialog as the user list shows it takes that user's bytes.
  OKBottomDlg3->KnownName = [self = QPointer<TForm1>(this)](const QString& Typed) -> std::string {
    if (!self) return {};
    for (int i = 0; i < self->ListBox1->count(); ++i) {
      const QListWidgetItem* item = self->ListBox1->item(i);
      const QVariant bytes = item->data(NameBytesRole);
      if (item->text() == Typed && bytes.isValid()) return bytes.toByteArray().toStdString();
    }
    return {};
  };
  connect(OKBottomDlg3, &TOKBottomDlg3::BotSettingsChanged, this, [this] { Guarded([this] { ConfigChanged(); }); });
  connect(OKBottomDlg3, &TOKBottomDlg3::JoinChannel, this,
          [this](const QString& Channel) { Guarded([&] { JoinChannel(Channel); }); });
  HandBotSettings();
}

void TForm1::SetupChanged() {
  if (!OKBottomDlg) return;
  const TProfile before = FProfile;
  OKBottomDlg->ReadProfile(FProfile);
  // Other credentials, or another gateway, have not logged in yet.
  if (FProfile.LoginName != before.LoginName || FProfile.Password != before.Password ||
      FProfile.Server != before.Server)
    FProfile.LoggedInBefore = false;
}

void TForm1::ConfigChanged() {
  if (!OKBottomDlg3) return;
  const TProfile before = FProfile;
  OKBottomDlg3->ReadProfile(FProfile);
  // Anti-flood counts from the moment it is ticked or unticked.
  if (FProfile.AntiFlood != before.AntiFlood) BattleChat1->SetAntiFlood(FProfile.AntiFlood);
  HandBotSettings();
  if (FProfile.LogAccounts != before.LogAccounts) ShowSeenUsers();
}

void TForm1::SetProfile(const TProfile& Value) {
  FProfile = Value;
  if (OKBottomDlg) OKBottomDlg->ShowProfile(FProfile);
  if (OKBottomDlg3) {
    OKBottomDlg3->ShowProfile(FProfile);
    OKBottomDlg3->ApplyAntiIdle();
  }
  SetOptions(FProfile.Options);
  ShowCaption();
  BattleChat1->SetAntiFlood(FProfile.AntiFlood);
  HandBotSettings();
  ShowSeenUsers();
  HoldProfile();
}

TBotSettings TForm1::BotSettings() const {
  TBotSettings s = FProfile.Bot;
  // The bot is given the rows that hold both a key word and a response.
  std::erase_if(s.Responses, [](const auto& Row) { return Row.first.empty() || Row.second.empty(); });
  // Key words go through the window's pattern holder, which keeps a star on each side.
  s.Pattern = [this](const std::string& KeyWord) {
    Match1->SetPattern(KeyWord);
    return TStarPattern("*" + Match1->Pattern() + "*", Match1->CaseSensitive());
  };
  s.ProgramVersion = Caption;
  return s;
}

void TForm1::HandBotSettings() {
  if (!ChannelBot1) return;
  ShowAutoBan(FProfile.Bot.AutoBan);
  ChannelBot1->SetSettings(BotSettings());
}

void TForm1::ShowAutoBan(bool On) {
  // The caption names what a click does.
  SpeedButton1->setText(On ? QStringLiteral("No Auto-Ban") : QStringLiteral("Auto-Ban"));
}

namespace {

// The accounts list's rows carry the lowered name they stand for.
constexpr int SeenKeyRole = Qt::UserRole;

QListWidgetItem* SeenRow(const TSeenUser& User, const QByteArray& Key) {
  auto* item = new QListWidgetItem(FromBytes(User.Name));
  item->setData(SeenKeyRole, Key);
  return item;
}

}  // namespace

void TForm1::ShowSeenUsers() {
  FSeenRows.clear();
  FSeenTimer.stop();
  if (!OKBottomDlg3) return;
  QListWidget* list = OKBottomDlg3->ListBox4;
  list->clear();
  if (!FProfile.LogAccounts || !ChannelBot1) return;
  const TSeenUsers& seen = ChannelBot1->SeenUsers();
  FSeenShown = seen.LastStamp();
  for (const TSeenUser* user : seen.Newest(seen.Size())) {
    const QByteArray key = QByteArray::fromStdString(LowerName(user->Name));
    QListWidgetItem* item = SeenRow(*user, key);
    FSeenRows.insert(key, item);
    list->addItem(item);
  }
}

void TForm1::FlushSeenUsers() {
  // Those seen since the last time go to the top, the one seen last first, each row moved or
  // added once; the rest keep their order, as the bot's do; the rows of users the bot forgot
  // are the oldest, at the bottom.
  if (!OKBottomDlg3 || !FProfile.LogAccounts || !ChannelBot1) return;
  const TSeenUsers& seen = ChannelBot1->SeenUsers();
  QListWidget* list = OKBottomDlg3->ListBox4;
  int row = 0;
  for (const TSeenUser* user : seen.SeenSince(FSeenShown)) {
    const QByteArray key = QByteArray::fromStdString(LowerName(user->Name));
    QListWidgetItem* item = FSeenRows.value(key);
    if (item) {
      const int at = list->row(item);
      if (at != row) list->insertItem(row, list->takeItem(at));
      const QString shown = FromBytes(user->Name);
      if (item->text() != shown) item->setText(shown);
    } else {
      item = SeenRow(*user, key);
      FSeenRows.insert(key, item);
      list->insertItem(row, item);
    }
    ++row;
  }
  FSeenShown = seen.LastStamp();
  const int kept = static_cast<int>(seen.Size());
  while (list->count() > kept) {
    QListWidgetItem* gone = list->takeItem(list->count() - 1);
    FSeenRows.remove(gone->data(SeenKeyRole).toByteArray());
    delete gone;
  }
}

void TForm1::JoinChannel(const QString& Channel) {
  if (!BattleChat1->Connected() || ApiCannot(TApiLack::JoinChannel)) return;
  BattleChat1->SendLine("/channel " + ToBytes(Channel));
}

bool TForm1::OverApi() const { return BattleChat1 && IsApiUrl(BattleChat1->Server()); }

bool TForm1::ApiCannot(TApiLack What) {
  if (!OverApi()) return false;
  AddLine(clRed, {"<<< ", ApiLackText(What), " >>>"});
  return true;
}

bool TForm1::DisplayJoinLeave() const { return FProfile.DisplayJoinLeave; }

void TForm1::SpeedButton1Click(TObject*) {
  // The same setting as the dialog's "Status"; the dialog and the caption follow it.
  FProfile.Bot.AutoBan = !FProfile.Bot.AutoBan;
  if (OKBottomDlg3) OKBottomDlg3->RadioGroup2->SetItemIndex(FProfile.Bot.AutoBan ? 1 : 0);
  HandBotSettings();
}

void TForm1::SpeedButton4Click(TObject*) {
  if (!BattleChat1->Connected() || ApiCannot(TApiLack::ScanAllies)) return;
  ChannelBot1->ScanAllies();
}

void TForm1::SpeedButton3Click(TObject*) {
  // Said before the selection is read: with a user chosen or not, there is nothing to ask.
  if (!BattleChat1->Connected() || ApiCannot(TApiLack::UserInfo)) return;
  ChannelBot1->UserInfo(SelectedUser());
}

void TForm1::Timer1Timer(TObject*) { ChannelBot1->AntiIdleTick(ToBytes(Edit1->text())); }

void TForm1::SaveSettings1Click(TObject*) {
  QString error, beside;
  const bool wasRemembered = SavedWithPassword();
  const QString before = FProfile.Id;
  if (!SaveProfile(FProfile, &error, &beside)) throw Exception(ToBytes(error));
  // Saved for the first time: the profile has an identity now, and this window runs it.
  if (FProfile.Id != before) HoldProfile();
  ShowCaption();
  if (!beside.isEmpty())
    AddLine(clRed, {"<<< ", ToBytes(beside), " >>>"});
  else
    AddLine(clBlue, {"<<< Settings saved to ", ToBytes(SettingsFileName()), " >>>"});
  KeepPassword(wasRemembered);
}

void TForm1::ForgetSettings1Click(TObject*) {
  QString error;
  const QStringList ids = SavedProfileIds(&error);
  if (!error.isEmpty()) throw Exception(ToBytes(error));
  // Found by its identity: the window may have been renamed since it was saved.
  const qsizetype saved = FProfile.Id.isEmpty() ? -1 : ids.indexOf(FProfile.Id);
  if (saved < 0) {
    AddLine(clBlue, {"<<< No settings are saved for ", ToBytes(FProfile.ProfileName()), " >>>"});
    return;
  }
  const QStringList names = SavedProfiles(&error);
  const std::string name = ToBytes(saved < names.size() ? names[saved] : FProfile.ProfileName());
  if (ShowMessageBox("Forget the saved settings of " + name +
                         "? This window keeps them until it closes, and the next start opens no window for them.",
                     ApplicationTitle(), MB_OKCANCEL) != IDOK)
    return;
  const bool remembered = SavedWithPassword() || FProfile.Options.RememberPassword;
  if (!ForgetProfile(FProfile.Id, &error)) throw Exception(ToBytes(error));
  // The secret is kept under the identity: it goes before the identity does.
  if (remembered) RemovePassword();
  // Saved again, it is a profile of its own.
  FProfile.Id.clear();
  HoldProfile();
  ShowCaption();
  AddLine(clBlue, {"<<< Saved settings of ", name, " forgotten >>>"});
}

void TForm1::LoadSavedSettings() {
  QString error;
  const QStringList ids = SavedProfileIds(&error);
  std::optional<TProfile> profile;
  if (!ids.isEmpty()) profile = LoadProfile(ids.front(), &error);
  if (profile) SetProfile(*profile);
  // A file that cannot be read, or values in it that cannot be used: said once, and the
  // file is left as it is until the next save.
  if (!error.isEmpty()) ShowMessageBox(ToBytes(error), ApplicationTitle(), MB_OK | MB_ICONERROR);
}
