/*
 * Carries the contents of the setup and configuration dialogs and the window's switches to one INI
 * file and back. SaveSettings first makes sure the path can be replaced, then writes the values
 * and syncs so that a failure can be reported. LoadSettings goes through Read, which gathers a
 * complete TSaved or gives nothing, and touches the controls only after that. Both directions walk
 * the same tables, ConfigEdits, Ticks and OptionKeys, so a row added to one of them is saved and
 * loaded alike.
 */
#include "Settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QSettings>

#include <array>
#include <optional>

#include "Config.h"
#include "RadioGroup.h"
#include "Setup.h"
#include "SpinEdit.h"

namespace {

// Raised when the layout of the file changes in a way older files cannot be read by.
constexpr int FormatVersion = 1;

// Every edit of the configuration dialog that is kept, by object name: the anti-idle text, the
// owner, the account and channel fields, the ten command words, the key words and responses.
QStringList ConfigEdits() {
  // Saving and loading use the result of findChild unchecked, so each name must belong to a
  // QLineEdit of the dialog. Read refuses a file that lacks one of these keys, so a name added
  // here makes files saved earlier count as damaged.
  QStringList names{QStringLiteral("Edit1"), QStringLiteral("Edit14"), QStringLiteral("Edit3"), QStringLiteral("Edit2"),
                    QStringLiteral("Edit36")};
  for (int i = 4; i <= 13; ++i) names << QStringLiteral("Edit%1").arg(i);
  for (int i = 16; i <= 35; ++i) names << QStringLiteral("Edit%1").arg(i);
  return names;
}

// Ties a key of the file to a check box member, so that one loop can serve the whole table.
struct TTick {
  const char* Key;
  QCheckBox* TOKBottomDlg3::*Box;
};
// Unlike a row of OptionKeys, a row here must be present in the file, or Read gives nothing.
constexpr std::array<TTick, 8> Ticks{{
    {"EnableAntiIdle", &TOKBottomDlg3::CheckBox1},
    {"KeepTrackOfIdles", &TOKBottomDlg3::CheckBox6},
    {"EnemiesOnly", &TOKBottomDlg3::CheckBox2},
    {"AntiFloodProtection", &TOKBottomDlg3::CheckBox3},
    {"DisplayUsersJoinLeave", &TOKBottomDlg3::CheckBox7},
    {"LogAccounts", &TOKBottomDlg3::CheckBox8},
    {"SquelchSpammers", &TOKBottomDlg3::CheckBox5},
    {"RespondToAllies", &TOKBottomDlg3::CheckBox4},
}};

// These keys carry their group, Options/, themselves; those of Ticks get Configuration/ put in
// front where they are used.
struct TOptionKey {
  const char* Key;
  bool TWindowOptions::*Field;
};
constexpr std::array<TOptionKey, 5> OptionKeys{{
    {"Options/ReconnectAutomatically", &TWindowOptions::ReconnectAutomatically},
    {"Options/ConnectAtStart", &TWindowOptions::ConnectAtStart},
    {"Options/TimeStamps", &TWindowOptions::TimeStamps},
    {"Options/KeepLogs", &TWindowOptions::KeepLogs},
    {"Options/Notify", &TWindowOptions::Notify},
}};

QSettings::Format Format() { return QSettings::IniFormat; }

QStringList Entries(const QListWidget* List) {
  QStringList entries;
  for (int i = 0; i < List->count(); ++i) entries << List->item(i)->text();
  return entries;
}

void WriteList(QSettings& File, const QString& Name, const QStringList& Entries) {
  // The size is handed over up front, so an empty list is written too, as size 0.
  File.beginWriteArray(Name, static_cast<int>(Entries.size()));
  for (int i = 0; i < Entries.size(); ++i) {
    File.setArrayIndex(i);
    File.setValue(QStringLiteral("Name"), Entries[i]);
  }
  File.endArray();
}

std::optional<QStringList> ReadList(QSettings& File, const QString& Name) {
  // A list that is not in the file reads as size 0 and so as an empty one. A size of 3 with only
  // two names behind it fails the whole list.
  const int size = File.beginReadArray(Name);
  QStringList entries;
  bool good = size >= 0;
  for (int i = 0; good && i < size; ++i) {
    File.setArrayIndex(i);
    const QVariant value = File.value(QStringLiteral("Name"));
    good = value.isValid();
    entries << value.toString();
  }
  // Needed on the failing path too: Read fetches three lists before it checks any, and the next
  // one would otherwise be looked up inside this array.
  File.endArray();
  return good ? std::optional<QStringList>(entries) : std::nullopt;
}

// With the limits -1 and 3, the text 2 gives 2, while 4, a word or a missing key gives nothing.
std::optional<int> ReadInt(const QSettings& File, const QString& Key, int Low, int High) {
  bool ok = false;
  const int value = File.value(Key).toInt(&ok);
  if (!ok || value < Low || value > High) return std::nullopt;
  return value;
}

// Only the two words QSettings writes for a bool count; 1, yes or a missing key is refused, not
// taken as false.
std::optional<bool> ReadBool(const QSettings& File, const QString& Key) {
  const QString text = File.value(Key).toString();
  if (text == QLatin1String("true")) return true;
  if (text == QLatin1String("false")) return false;
  return std::nullopt;
}

// Everything read and checked before any control is touched, so that a damaged file leaves
// the dialogs as they were.
struct TSaved {
  QString Name, Server, Port, HomeChannel;
  QMap<QString, QString> Edits;
  // Ticked[i] belongs to Ticks[i].
  std::array<bool, Ticks.size()> Ticked{};
  int Interval = 0, AutoBan = 0;
  QStringList Allies, Enemies, Private;
  TWindowOptions Options;
};

std::optional<TSaved> Read(QSettings& File) {
  if (File.status() != QSettings::NoError) return std::nullopt;
  // Compared as text, so a missing version fails just as a different one does.
  if (File.value(QStringLiteral("Format")).toString() != QString::number(FormatVersion)) return std::nullopt;
  TSaved saved;
  // Only a missing key gives nothing. An empty value is valid, so a field saved empty comes back
  // empty.
  const auto text = [&File](const QString& Key) -> std::optional<QString> {
    const QVariant value = File.value(Key);
    if (!value.isValid()) return std::nullopt;
    return value.toString();
  };
  const auto name = text(QStringLiteral("Setup/Name")), server = text(QStringLiteral("Setup/Server")),
             port = text(QStringLiteral("Setup/Port")), home = text(QStringLiteral("Setup/HomeChannel"));
  if (!name || !server || !port || !home) return std::nullopt;
  saved.Name = *name;
  saved.Server = *server;
  saved.Port = *port;
  saved.HomeChannel = *home;
  for (const QString& edit : ConfigEdits()) {
    const auto value = text(QStringLiteral("Configuration/") + edit);
    if (!value) return std::nullopt;
    saved.Edits[edit] = *value;
  }
  for (std::size_t i = 0; i < Ticks.size(); ++i) {
    const auto ticked = ReadBool(File, QStringLiteral("Configuration/") + QLatin1String(Ticks[i].Key));
    if (!ticked) return std::nullopt;
    saved.Ticked[i] = *ticked;
  }
  // The four intervals are 0 to 3; -1 is let through as well, and ApplyAntiIdle then leaves the
  // timer's interval alone.
  const auto interval = ReadInt(File, QStringLiteral("Configuration/AntiIdleInterval"), -1, 3);
  const auto autoBan = ReadInt(File, QStringLiteral("Configuration/AutobanStatus"), -1, 1);
  if (!interval || !autoBan) return std::nullopt;
  saved.Interval = *interval;
  saved.AutoBan = *autoBan;
  const auto allies = ReadList(File, QStringLiteral("Allies")), enemies = ReadList(File, QStringLiteral("Enemies")),
             privateChannels = ReadList(File, QStringLiteral("PrivateChannels"));
  if (!allies || !enemies || !privateChannels) return std::nullopt;
  saved.Allies = *allies;
  saved.Enemies = *enemies;
  saved.Private = *privateChannels;
  for (const TOptionKey& option : OptionKeys) {
    const QString key = QLatin1String(option.Key);
    if (!File.contains(key)) continue;  // saved before the switch was kept
    const auto on = ReadBool(File, key);
    if (!on) return std::nullopt;
    saved.Options.*option.Field = *on;
  }
  return saved;
}

}  // namespace

QString SettingsFileName() {
  // This object is made only to learn the path; no value is set through it.
  return QSettings(Format(), QSettings::UserScope, QStringLiteral("Korvane"), QStringLiteral("Korvane")).fileName();
}

bool SaveSettings(const TOKBottomDlg& Setup, const TOKBottomDlg3& Config, const TWindowOptions& Options,
                  QString* Error) {
  const QString fileName = SettingsFileName();
  // Saving is the person's word to replace whatever is there. A damaged file goes first, since
  // QSettings would refuse to write over it; a sound one is rewritten in one piece.
  {
    // Asking this object for its status is how damage is found. The block ends it before the file
    // is opened for writing.
    const QSettings old(fileName, Format());
    const QFileInfo info(fileName);
    // Something that is no file is never removed: the person's own things are not ours to delete.
    const bool blocked = info.exists() && !info.isFile();
    const bool damaged = info.isFile() && old.status() != QSettings::NoError;
    if (blocked || (damaged && !QFile::remove(fileName))) {
      if (Error) *Error = QStringLiteral("The settings file %1 cannot be replaced.").arg(fileName);
      return false;
    }
  }
  QSettings file(fileName, Format());
  // Drops the keys of the earlier save. If five allies were saved before and two now, the last
  // three would otherwise stay in the file.
  file.clear();
  file.setValue(QStringLiteral("Format"), FormatVersion);
  // The password is never written.
  file.setValue(QStringLiteral("Setup/Name"), Setup.Edit1->text());
  file.setValue(QStringLiteral("Setup/Server"), Setup.ComboBox1->currentText());
  file.setValue(QStringLiteral("Setup/Port"), Setup.SpinEdit1->Text());
  file.setValue(QStringLiteral("Setup/HomeChannel"), Setup.Edit3->text());
  // The group keeps the two dialogs apart: Configuration/Edit1 is the anti-idle text, while the
  // setup dialog's Edit1 went to Setup/Name.
  for (const QString& edit : ConfigEdits())
    file.setValue(QStringLiteral("Configuration/") + edit, Config.findChild<QLineEdit*>(edit)->text());
  for (const TTick& tick : Ticks)
    file.setValue(QStringLiteral("Configuration/") + QLatin1String(tick.Key), (Config.*tick.Box)->isChecked());
  file.setValue(QStringLiteral("Configuration/AntiIdleInterval"), Config.RadioGroup1->ItemIndex());
  file.setValue(QStringLiteral("Configuration/AutobanStatus"), Config.RadioGroup2->ItemIndex());
  WriteList(file, QStringLiteral("Allies"), Config.Allies());
  WriteList(file, QStringLiteral("Enemies"), Config.Enemies());
  WriteList(file, QStringLiteral("PrivateChannels"), Entries(Config.ListBox2));
  for (const TOptionKey& option : OptionKeys) file.setValue(QLatin1String(option.Key), Options.*option.Field);
  // Writes now, so that the status below tells the outcome; left to the destructor, a failure
  // would go unreported.
  file.sync();
  if (file.status() != QSettings::NoError) {
    if (Error) *Error = QStringLiteral("The settings could not be written to %1.").arg(fileName);
    return false;
  }
  return true;
}

TSettingsLoad LoadSettings(TOKBottomDlg& Setup, TOKBottomDlg3& Config, TWindowOptions& Options) {
  const QString fileName = SettingsFileName();
  const QFileInfo info(fileName);
  if (!info.exists()) return TSettingsLoad::None;
  // Something at the path that is no file counts as damaged, not as nothing saved.
  if (!info.isFile() || !info.isReadable()) return TSettingsLoad::Damaged;
  QSettings file(fileName, Format());
  const std::optional<TSaved> saved = Read(file);
  if (!saved) return TSettingsLoad::Damaged;

  Setup.Edit1->setText(saved->Name);
  Setup.ComboBox1->setEditText(saved->Server);
  Setup.SpinEdit1->SetText(saved->Port);
  Setup.Edit3->setText(saved->HomeChannel);
  for (auto it = saved->Edits.cbegin(); it != saved->Edits.cend(); ++it)
    Config.findChild<QLineEdit*>(it.key())->setText(it.value());
  // Ticking CheckBox1 enables RadioGroup1 through its handler, but the anti-idle timer follows
  // only when ApplyAntiIdle runs.
  for (std::size_t i = 0; i < Ticks.size(); ++i) (Config.*Ticks[i].Box)->setChecked(saved->Ticked[i]);
  Config.RadioGroup1->SetItemIndex(saved->Interval);
  Config.RadioGroup2->SetItemIndex(saved->AutoBan);
  Config.SetAllies(saved->Allies);
  Config.SetEnemies(saved->Enemies);
  Config.ListBox2->clear();
  Config.ListBox2->addItems(saved->Private);
  // Replaces the whole struct: a switch the file lacks gets the value a new TWindowOptions has,
  // whatever Options held before.
  Options = saved->Options;
  return TSettingsLoad::Loaded;
}
