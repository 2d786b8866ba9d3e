// The main window's side of the channel bot: the bot is created on the window's chat client,
// is handed the configuration dialog's settings whenever one of them changes, and reports to
// the log; the side buttons "Auto-Ban", "Scan Allies" and "User Info", the anti-idle tick, the
// channel joins of the "Channels" page, and the settings kept when asked.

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
#include "Unit1.h"

namespace {

std::string Text(const TOKBottomDlg3& Dialog, const char* Edit) {
  return ToBytes(Dialog.findChild<QLineEdit*>(QLatin1String(Edit))->text());
}

std::vector<std::string> Names(const QStringList& Entries) {
  std::vector<std::string> names;
  for (const QString& entry : Entries) {
    const std::string name = ToBytes(entry.trimmed());
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

QStringList Entries(const std::vector<std::string>& Names) {
  QStringList entries;
  for (const std::string& name : Names) entries << FromBytes(name);
  return entries;
}

}  // namespace

void TForm1::CreateBot() {
  ChannelBot1 = new TChannelBot(BattleChat1, this);
  ChannelBot1->SetName(QStringLiteral("ChannelBot1"));
  ChannelBot1->OnNote = [this](TObject*, TChannelBot::TNoteKind Kind, std::string Note) {
    Guarded([&] { AddLine(Kind == TChannelBot::TNoteKind::Problem ? clRed : clBlue, {"<<< ", Note, " >>>"}); });
  };
  ChannelBot1->OnAutoBanChanged = [this](TObject*, bool On) {
    Guarded([&] {
      if (OKBottomDlg3) OKBottomDlg3->RadioGroup2->SetItemIndex(On ? 1 : 0);
      ShowAutoBan(On);
    });
  };
  ChannelBot1->OnAccountsChanged = [this](TObject*) {
    Guarded([&] {
      if (!OKBottomDlg3) return;
      // Copies: the dialog hands the bot its settings again while the lists are set.
      const TBotSettings settings = ChannelBot1->Settings();
      OKBottomDlg3->SetAllies(Entries(settings.Allies));
      OKBottomDlg3->SetEnemies(Entries(settings.Enemies));
    });
  };
  ChannelBot1->OnSeenChanged = [this](TObject*) {
    // One refresh of the accounts list per turn of the event loop, however many users were seen.
    if (FSeenRefreshPending || !OKBottomDlg3 || !OKBottomDlg3->CheckBox8->isChecked()) return;
    FSeenRefreshPending = true;
    QTimer::singleShot(0, this, [this] { Guarded([this] { ShowSeenUsers(); }); });
  };
  ChannelBot1->OnShutdown = [this](TObject*) { Guarded([this] { Exit1Click(this); }); };
}

void TForm1::WireBot() {
  if (!OKBottomDlg3) return;
  connect(OKBottomDlg3, &TOKBottomDlg3::BotSettingsChanged, this, [this] { Guarded([this] { HandBotSettings(); }); });
  connect(OKBottomDlg3, &TOKBottomDlg3::JoinChannel, this,
          [this](const QString& Channel) { Guarded([&] { JoinChannel(Channel); }); });
  connect(OKBottomDlg3->CheckBox8, &QCheckBox::toggled, this, [this] { Guarded([this] { ShowSeenUsers(); }); });
  HandBotSettings();
}

TBotSettings TForm1::BotSettings() const {
  const TOKBottomDlg3& d = *OKBottomDlg3;
  TBotSettings s;
  s.Owner = ToBytes(d.Edit14->text().trimmed());
  s.Allies = Names(d.Allies());
  s.Enemies = Names(d.Enemies());
  s.Words.Say = Text(d, "Edit5");
  s.Words.Demote = Text(d, "Edit7");
  s.Words.Info = Text(d, "Edit13");
  s.Words.Seen = Text(d, "Edit12");
  s.Words.AutoBan = Text(d, "Edit4");
  s.Words.LastSeen = Text(d, "Edit11");
  s.Words.Promote = Text(d, "Edit8");
  s.Words.From = Text(d, "Edit6");
  s.Words.Shutdown = Text(d, "Edit10");
  s.Words.System = Text(d, "Edit9");
  s.RespondToAllies = d.CheckBox4->isChecked();
  s.AutoBan = d.RadioGroup2->ItemIndex() == 1;
  s.EnemiesOnly = d.CheckBox2->isChecked();
  QStringList privateChannels;
  for (int i = 0; i < d.ListBox2->count(); ++i) privateChannels << d.ListBox2->item(i)->text();
  s.PrivateChannels = Names(privateChannels);
  s.SquelchSpammers = d.CheckBox5->isChecked();
  s.AntiIdleText = ToBytes(d.Edit1->text());
  s.KeepTrackOfIdles = d.CheckBox6->isChecked();
  for (int row = 0; row < 10; ++row) {
    const std::string keyWord = Text(d, QStringLiteral("Edit%1").arg(16 + row).toLatin1().constData());
    const std::string response = Text(d, QStringLiteral("Edit%1").arg(26 + row).toLatin1().constData());
    if (!keyWord.empty() && !response.empty()) s.Responses.emplace_back(keyWord, response);
  }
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
  if (!OKBottomDlg3 || !ChannelBot1) return;
  TBotSettings settings = BotSettings();
  ShowAutoBan(settings.AutoBan);
  ChannelBot1->SetSettings(std::move(settings));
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
  if (!OKBottomDlg3->CheckBox8->isChecked() || !ChannelBot1) return;
  const TSeenUsers& seen = ChannelBot1->SeenUsers();
  for (const TSeenUser* user : seen.Newest(seen.Size())) list->addItem(FromBytes(user->Name));
}

void TForm1::JoinChannel(const QString& Channel) {
  if (!BattleChat1->Connected()) return;
  BattleChat1->SendLine("/channel " + ToBytes(Channel));
}

bool TForm1::DisplayJoinLeave() const { return !OKBottomDlg3 || OKBottomDlg3->CheckBox7->isChecked(); }

void TForm1::SpeedButton1Click(TObject*) {
  if (!OKBottomDlg3) {
    ShowAutoBan(SpeedButton1->text() == QLatin1String("Auto-Ban"));
    return;
  }
  // The same setting as the dialog's "Status"; the caption follows it.
  OKBottomDlg3->RadioGroup2->SetItemIndex(OKBottomDlg3->RadioGroup2->ItemIndex() == 1 ? 0 : 1);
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
  if (!SaveSettings(*OKBottomDlg, *OKBottomDlg3, FOptions, &error)) throw Exception(ToBytes(error));
  AddLine(clBlue, {"<<< Settings saved to ", ToBytes(SettingsFileName()), " >>>"});
}

void TForm1::LoadSavedSettings() {
  if (!OKBottomDlg || !OKBottomDlg3) return;
  TWindowOptions options = FOptions;
  switch (LoadSettings(*OKBottomDlg, *OKBottomDlg3, options)) {
    case TSettingsLoad::None:
      break;
    case TSettingsLoad::Loaded:
      SetOptions(options);
      // The anti-idle timer as the dialog's OK sets it.
      OKBottomDlg3->SpeedButton5Click(OKBottomDlg3);
      break;
    case TSettingsLoad::Damaged:
      ShowMessageBox("The saved settings in " + ToBytes(SettingsFileName()) +
                         " cannot be read. Korvane starts with its default settings and leaves the file as it is "
                         "until you save your settings again (Options, Save Settings).",
                     ApplicationTitle(), MB_OK | MB_ICONERROR);
      break;
  }
}
