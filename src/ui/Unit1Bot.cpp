// The main window's side of the channel bot and of its profile: the bot is created on the
// window's chat client, is handed the profile's settings whenever the configuration dialog
// changes one, and reports to the log, where its own changes (promote, demote, autoban) go back
// into the profile; the side buttons "Auto-Ban", "Scan Allies" and "User Info", the anti-idle
// tick, the channel joins of the "Channels" page, and the profile kept when asked.

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QToolButton>

#include "BotText.h"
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
      FProfile.Bot.AutoBan = On;
      if (OKBottomDlg3) OKBottomDlg3->RadioGroup2->SetItemIndex(On ? 1 : 0);
      ShowAutoBan(On);
    });
  };
  ChannelBot1->OnAccountsChanged = [this](TObject*) {
    Guarded([&] {
      // The bot's lists, bytes and all, are the profile's from now on; the dialog shows them.
      FProfile.Bot.Allies = ChannelBot1->Settings().Allies;
      FProfile.Bot.Enemies = ChannelBot1->Settings().Enemies;
      if (OKBottomDlg3) OKBottomDlg3->SetAccountNames(FProfile.Bot.Allies, FProfile.Bot.Enemies);
    });
  };
  ChannelBot1->OnSeenChanged = [this](TObject*) {
    // One refresh of the accounts list per turn of the event loop, however many users were seen.
    if (FSeenRefreshPending || !OKBottomDlg3 || !FProfile.LogAccounts) return;
    FSeenRefreshPending = true;
    QTimer::singleShot(0, this, [this] { Guarded([this] { ShowSeenUsers(); }); });
  };
  ChannelBot1->OnShutdown = [this](TObject*) { Guarded([this] { Exit1Click(this); }); };
}

void TForm1::WireBot() {
  if (!OKBottomDlg3) return;
  connect(OKBottomDlg3, &TOKBottomDlg3::BotSettingsChanged, this, [this] { Guarded([this] { ConfigChanged(); }); });
  connect(OKBottomDlg3, &TOKBottomDlg3::JoinChannel, this,
          [this](const QString& Channel) { Guarded([&] { JoinChannel(Channel); }); });
  HandBotSettings();
}

void TForm1::SetupChanged() {
  if (OKBottomDlg) OKBottomDlg->ReadProfile(FProfile);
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
  BattleChat1->SetAntiFlood(FProfile.AntiFlood);
  HandBotSettings();
  ShowSeenUsers();
}

TBotSettings TForm1::BotSettings() const {
  TBotSettings s = FProfile.Bot;
  // The bot is given the rows that hold both a key word and a response.
  std::erase_if(s.Responses, [](const auto& Row) { return Row.first.empty() || Row.second.empty(); });
  // Key words go through the window's pattern holder, which keeps a star on each side.
  s.Match = [this](const std::string& KeyWord, const std::string& Line) {
    Match1->SetPattern(KeyWord);
    Match1->SetSource(Line);
    return StarMatch("*" + Match1->Pattern() + "*", Match1->Source(), Match1->CaseSensitive());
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

void TForm1::ShowSeenUsers() {
  FSeenRefreshPending = false;
  if (!OKBottomDlg3) return;
  QListWidget* list = OKBottomDlg3->ListBox4;
  list->clear();
  if (!FProfile.LogAccounts || !ChannelBot1) return;
  const TSeenUsers& seen = ChannelBot1->SeenUsers();
  for (const TSeenUser* user : seen.Newest(seen.Size())) list->addItem(FromBytes(user->Name));
}

void TForm1::JoinChannel(const QString& Channel) {
  if (!BattleChat1->Connected()) return;
  BattleChat1->SendLine("/channel " + ToBytes(Channel));
}

bool TForm1::DisplayJoinLeave() const { return FProfile.DisplayJoinLeave; }

void TForm1::SpeedButton1Click(TObject*) {
  // The same setting as the dialog's "Status"; the dialog and the caption follow it.
  FProfile.Bot.AutoBan = !FProfile.Bot.AutoBan;
  if (OKBottomDlg3) OKBottomDlg3->RadioGroup2->SetItemIndex(FProfile.Bot.AutoBan ? 1 : 0);
  HandBotSettings();
}

void TForm1::SpeedButton4Click(TObject*) {
  if (!BattleChat1->Connected()) return;
  ChannelBot1->ScanAllies();
}

void TForm1::SpeedButton3Click(TObject*) {
  if (!BattleChat1->Connected()) return;
  ChannelBot1->UserInfo(SelectedUser());
}

void TForm1::Timer1Timer(TObject*) { ChannelBot1->AntiIdleTick(ToBytes(Edit1->text())); }

void TForm1::SaveSettings1Click(TObject*) {
  QString error;
  if (!SaveProfile(FProfile, &error)) throw Exception(ToBytes(error));
  AddLine(clBlue, {"<<< Settings saved to ", ToBytes(SettingsFileName()), " >>>"});
}

void TForm1::ForgetSettings1Click(TObject*) {
  const std::string name = ToBytes(FProfile.ProfileName());
  QString error;
  const QStringList saved = SavedProfiles(&error);
  if (!error.isEmpty()) throw Exception(ToBytes(error));
  if (!saved.contains(FProfile.ProfileName(), Qt::CaseInsensitive)) {
    AddLine(clBlue, {"<<< No settings are saved for ", name, " >>>"});
    return;
  }
  if (ShowMessageBox("Forget the saved settings of " + name +
                         "? This window keeps them until it closes, and the next start opens no window for them.",
                     ApplicationTitle(), MB_OKCANCEL) != IDOK)
    return;
  if (!ForgetProfile(FProfile.ProfileName(), &error)) throw Exception(ToBytes(error));
  AddLine(clBlue, {"<<< Saved settings of ", name, " forgotten >>>"});
}

void TForm1::LoadSavedSettings() {
  QString error;
  const QStringList names = SavedProfiles(&error);
  std::optional<TProfile> profile;
  if (!names.isEmpty()) profile = LoadProfile(names.front(), &error);
  if (profile) SetProfile(*profile);
  // A file that cannot be read, or values in it that cannot be used: said once, and the
  // file is left as it is until the next save.
  if (!error.isEmpty()) ShowMessageBox(ToBytes(error), ApplicationTitle(), MB_OK | MB_ICONERROR);
}
