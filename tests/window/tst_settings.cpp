// The profiles kept when asked: nothing read or written until the person saves, every field,
// list, tick and choice of the two dialogs written and read back, never the password; names
// kept as the gateway's bytes; one group per profile, saving one keeps the others; a file of the
// one-window layout read as the first profile; every value read checked; and a damaged file
// shown, left alone and replaced only by the next save.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "ChannelBot.h"
#include "RadioGroup.h"
#include "Settings.h"
#include "UiFixture.h"

namespace {

QLineEdit* Field(TOKBottomDlg3& Dialog, const QString& Name) { return Dialog.findChild<QLineEdit*>(Name); }

QByteArray FileBytes() {
  QFile file(SettingsFileName());
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteFile(const QByteArray& Bytes) {
  QDir().mkpath(QFileInfo(SettingsFileName()).path());
  QFile file(SettingsFileName());
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(Bytes);
}

// Every control of both dialogs away from its setting at start.
void FillIn(TWindows& W) {
  TOKBottomDlg& s = W.OKBottomDlg;
  s.Edit1->setText("Keeper");
  s.Edit2->setText("sekrit-password");
  s.ComboBox1->setEditText("127.0.0.1");
  s.SpinEdit1->SetText("6200");
  s.Edit3->setText("Home, sweet");
  TOKBottomDlg3& c = W.OKBottomDlg3;
  c.CheckBox1->setChecked(true);
  c.RadioGroup1->SetItemIndex(3);
  c.CheckBox6->setChecked(true);
  c.Edit1->setText("idle @time");
  c.RadioGroup2->SetItemIndex(1);
  c.CheckBox2->setChecked(true);
  c.CheckBox3->setChecked(false);
  c.CheckBox7->setChecked(false);
  c.CheckBox8->setChecked(true);
  c.CheckBox5->setChecked(true);
  c.Edit14->setText("Boss");
  c.SetAllies({"Amy", "Al_Jr"});
  c.SetEnemies({"Eve"});
  c.Edit3->setText("typed account");
  c.Edit2->setText("typed private");
  c.ListBox2->addItems({"Guard", "Vault"});
  c.Edit36->setText("Town Square");
  for (int i = 4; i <= 13; ++i) Field(c, QStringLiteral("Edit%1").arg(i))->setText(QStringLiteral("?w%1").arg(i));
  c.CheckBox4->setChecked(true);
  for (int i = 16; i <= 35; ++i) Field(c, QStringLiteral("Edit%1").arg(i))->setText(QStringLiteral("r%1 @user").arg(i));
}

// What the person sees in both dialogs, as text, so that two windows can be compared.
QStringList Contents(TWindows& W) {
  QStringList out;
  TOKBottomDlg& s = W.OKBottomDlg;
  out << s.Edit1->text() << s.Edit2->text() << s.ComboBox1->currentText() << s.SpinEdit1->Text() << s.Edit3->text();
  TOKBottomDlg3& c = W.OKBottomDlg3;
  for (QLineEdit* e : c.findChildren<QLineEdit*>()) out << e->objectName() + "=" + e->text();
  for (QCheckBox* b : c.findChildren<QCheckBox*>()) out << b->objectName() + "=" + (b->isChecked() ? "1" : "0");
  out << QString::number(c.RadioGroup1->ItemIndex()) << QString::number(c.RadioGroup2->ItemIndex());
  out << c.Allies().join('|') << c.Enemies().join('|');
  for (int i = 0; i < c.ListBox2->count(); ++i) out << c.ListBox2->item(i)->text();
  return out;
}

// A saved profile's value written over by hand, as a planted file would be.
void Plant(const QString& Key, const QVariant& Value) {
  QSettings file(SettingsFileName(), QSettings::IniFormat);
  file.setValue(Key, Value);
  file.sync();
}

// The file as another run would read it: the settings of this run are held in memory as they
// were set, so the file is changed on disk (by a blank line at its end) to be parsed afresh.
void Reread() {
  const QByteArray bytes = FileBytes();
  WriteFile(bytes + "\n");
}

TProfile Named(const QString& Name) {
  TProfile p;
  p.LoginName = Name;
  return p;
}

// The window connected to the peer as "Warden", in the channel "Guard".
bool ConnectTo(TWindows& W, TLoopbackPeer& Peer) {
  W.SetServer(Peer.Port());
  W.Form1.BattleChat1->SetAntiFlood(false);
  W.Form1.Connect1Click(nullptr);
  if (!QTest::qWaitFor([&] { return W.Form1.BattleChat1->Connected() && Peer.Received.endsWith("\n\r"); }, 20000))
    return false;
  Peer.Send("2010 NAME Warden\r\n1007 CHANNEL \"Guard\"\r\n1001 USER Warden 0012 [CHAT]\r\n");
  return QTest::qWaitFor([&] { return W.Form1.BattleChat1->CurrentChannel() == "Guard"; }, 20000);
}

// Every line the peer sent before has been handled once the window shows this one.
bool Handled(TWindows& W, TLoopbackPeer& Peer) {
  Peer.Send("1018 INFO \"barrier\"\r\n");
  return QTest::qWaitFor([&] { return W.LastLog() == QLatin1String("barrier"); }, 20000);
}

// One group of the file as it stands on disk, key by key.
QStringList GroupOnDisk(const QString& Group) {
  QSettings file(SettingsFileName(), QSettings::IniFormat);
  file.beginGroup(Group);
  QStringList out;
  for (const QString& key : file.allKeys()) out << key + "=" + file.value(key).toString();
  return out;
}

}  // namespace

class tst_Settings : public QObject {
  Q_OBJECT
  QTemporaryDir FDir;
  QTemporaryDir FRuntime;  // the running copies' locks of this test

 private slots:
  void initTestCase() {
    QVERIFY(FDir.isValid());
    QVERIFY(FRuntime.isValid());
    qputenv("XDG_RUNTIME_DIR", FRuntime.path().toUtf8());
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, FDir.path());
  }
  void init() { QFile::remove(SettingsFileName()); }

  void inTheTemporaryPlace();
  void nothingUntilSaved();
  void savedAndLoaded();
  void profiles();
  void nameBytes_data();
  void nameBytes();
  void namesThroughTheDialog_data();
  void namesThroughTheDialog();
  void oneWindowFile();
  void damaged_data();
  void damaged();
  void badValue_data();
  void badValue();
  void menuItemAndStart();
  void windowSwitches();
  void unsafeLogin_data();
  void unsafeLogin();
  void renameAndSave();
  void sameLoginNameSavedApart();
  void identitiesOfAnEarlierFile();
  void ownerCommandsKept();
  void ownerCommandsOfAnUnsavedWindow();
};

void tst_Settings::inTheTemporaryPlace() { QVERIFY(SettingsFileName().startsWith(FDir.path())); }

void tst_Settings::nothingUntilSaved() {
  TWindows w;
  const QStringList atStart = Contents(w);
  QString error;
  QVERIFY(SavedProfiles(&error).isEmpty());
  QVERIFY(error.isEmpty());
  QVERIFY(!LoadProfile("Guest"));
  w.Form1.LoadSavedSettings();
  QVERIFY(!QFile::exists(SettingsFileName()));
  QCOMPARE(Contents(w), atStart);
  QVERIFY(w.Form1.Profile() == TProfile());
}

void tst_Settings::savedAndLoaded() {
  QStringList saved;
  TProfile profile;
  {
    TWindows w;
    FillIn(w);
    saved = Contents(w);
    profile = w.Form1.Profile();
    QCOMPARE(profile.Password, QStringLiteral("sekrit-password"));  // in memory
    w.Form1.SaveSettings1->trigger();
  }
  QVERIFY(!FileBytes().isEmpty());
  QVERIFY(!FileBytes().contains("sekrit"));  // the password is never written
  QCOMPARE(SavedProfiles(), QStringList({"Keeper"}));
  TWindows w;
  w.Form1.LoadSavedSettings();
  saved[1] = QString();  // the password field stays empty
  QCOMPARE(Contents(w), saved);
  profile.Password.clear();
  profile.Id = QStringLiteral("Profile1");  // the identity it was saved under
  QVERIFY(w.Form1.Profile() == profile);
  // The loaded settings reach the bot and the Auto-Ban caption.
  QCOMPARE(w.Form1.ChannelBot1->Settings().Owner, std::string("Boss"));
  QVERIFY(w.Form1.ChannelBot1->Settings().AutoBan);
  QCOMPARE(w.Form1.SpeedButton1->text(), QStringLiteral("No Auto-Ban"));
}

// One group per profile: saving one keeps the others and replaces only its own (found by its
// identity; loaded by its login name, compared without regard to case); forgetting one keeps
// the others.
void tst_Settings::profiles() {
  TProfile keeper = Named("Keeper"), warden = Named("Warden");
  keeper.Bot.Owner = "Boss";
  warden.Bot.Allies = {"Amy"};
  warden.Port = 6200;
  QString error;
  QVERIFY2(SaveProfile(keeper, &error), qPrintable(error));
  QVERIFY2(SaveProfile(warden, &error), qPrintable(error));
  QCOMPARE(SavedProfiles(), QStringList({"Keeper", "Warden"}));
  Reread();
  QVERIFY(LoadProfile("warden", &error) == warden);
  QVERIFY(error.isEmpty());
  keeper.LoginName = "KEEPER";
  keeper.Bot.Owner = "Chief";
  QVERIFY(SaveProfile(keeper));
  QCOMPARE(SavedProfiles(), QStringList({"KEEPER", "Warden"}));
  QVERIFY(LoadProfile("Keeper") == keeper);
  QVERIFY(LoadProfile("Warden") == warden);
  QVERIFY(!LoadProfile("Nobody", &error));
  QVERIFY(!error.isEmpty());
  QCOMPARE(SavedProfileIds(), QStringList({"Profile1", "Profile2"}));
  QVERIFY(ForgetProfile(keeper.Id));
  QCOMPARE(SavedProfiles(), QStringList({"Warden"}));
  QVERIFY(LoadProfile("Warden") == warden);
  QVERIFY(ForgetProfile("Profile9"));  // nothing with that identity is left
  // A profile saved after one was forgotten comes last, with an identity never given before.
  keeper.Id.clear();
  QVERIFY(SaveProfile(keeper));
  QCOMPARE(SavedProfiles(), QStringList({"Warden", "KEEPER"}));
  QCOMPARE(keeper.Id, QStringLiteral("Profile3"));
}

// Names and texts go into the file and come back byte for byte, whatever their encoding.
void tst_Settings::nameBytes_data() {
  QTest::addColumn<QByteArray>("name");
  QTest::newRow("UTF-8") << QByteArray("Bj\xC3\xB6rn");
  QTest::newRow("Windows-1252") << QByteArray("Bj\xF6rn");
  QTest::newRow("the five unassigned bytes") << QByteArray("x\x81\x8D\x8F\x90\x9D");
  QTest::newRow("a trailing 0xA0") << QByteArray("x\xA0");
  QTest::newRow("ASCII") << QByteArray("Plain[1]");
}

void tst_Settings::nameBytes() {
  QFETCH(QByteArray, name);
  const std::string bytes = name.toStdString();
  TProfile p = Named("Keeper");
  p.Bot.Owner = bytes;
  p.Bot.Allies = {bytes, "Amy"};
  p.Bot.Enemies = {bytes};
  p.Bot.PrivateChannels = {bytes};
  p.Bot.AntiIdleText = bytes + " idle";
  p.Bot.Responses[3] = {bytes, "hi " + bytes};
  QVERIFY(SaveProfile(p));
  Reread();
  QString error;
  const std::optional<TProfile> back = LoadProfile("Keeper", &error);
  QVERIFY(back);
  QVERIFY2(error.isEmpty(), qPrintable(error));
  QCOMPARE(back->Bot.Owner, bytes);
  QCOMPARE(back->Bot.Allies, p.Bot.Allies);
  QCOMPARE(back->Bot.Enemies, p.Bot.Enemies);
  QCOMPARE(back->Bot.PrivateChannels, p.Bot.PrivateChannels);
  QCOMPARE(back->Bot.AntiIdleText, p.Bot.AntiIdleText);
  QVERIFY(*back == p);
  // And through a window: shown in the dialog, back unchanged in the profile and the bot.
  TWindows w;
  w.Form1.SetProfile(*back);
  w.OKBottomDlg3.CheckBox5->setChecked(true);  // another control changed: the names stay as they are
  QCOMPARE(w.Form1.Profile().Bot.Owner, bytes);
  QCOMPARE(w.Form1.Profile().Bot.Allies, p.Bot.Allies);
  QCOMPARE(w.Form1.Profile().Bot.PrivateChannels, p.Bot.PrivateChannels);
  QCOMPARE(w.Form1.ChannelBot1->Settings().Enemies, p.Bot.Enemies);
  QCOMPARE(w.Form1.ChannelBot1->Settings().Owner, bytes);
}

// What the person types in the dialog becomes bytes once; what the window put there keeps its
// bytes until the person changes it. Blanks around a typed name go; a byte 0xA0 stays. No name
// is on a list twice, none is empty.
void tst_Settings::namesThroughTheDialog_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QByteArray>("bytes");
  QTest::newRow("plain") << QStringLiteral("Amy") << QByteArray("Amy");
  QTest::newRow("blanks around") << QStringLiteral("  Amy ") << QByteArray("Amy");
  QTest::newRow("Windows-1252") << QStringLiteral("Bj\u00F6rn") << QByteArray("Bj\xF6rn");
  QTest::newRow("beyond Windows-1252") << QStringLiteral("\u0141ukasz") << QByteArray("\xC5\x81ukasz");
  QTest::newRow("a trailing no-break space") << QStringLiteral("x\u00A0") << QByteArray("x\xA0");
}

void tst_Settings::namesThroughTheDialog() {
  QFETCH(QString, typed);
  QFETCH(QByteArray, bytes);
  TWindows w;
  TOKBottomDlg3& d = w.OKBottomDlg3;
  d.Edit14->setText(typed);
  d.Edit3->setText(typed);
  d.Button1Click(nullptr);
  d.Button1Click(nullptr);  // twice in the dialog, once in the profile
  d.Edit3->clear();
  d.Button1Click(nullptr);  // an empty entry stands for nobody
  d.Edit2->setText(typed);
  d.SpeedButton1Click(nullptr);
  const TBotSettings& b = w.Form1.Profile().Bot;
  QCOMPARE(b.Owner, bytes.toStdString());
  QCOMPARE(b.Allies, std::vector<std::string>({bytes.toStdString()}));
  QCOMPARE(b.PrivateChannels, std::vector<std::string>({bytes.toStdString()}));
  QCOMPARE(w.Form1.ChannelBot1->Settings().Allies, b.Allies);
}

// A file of the one-window layout (keys at the top level) is read as the first profile, and
// becomes the profiles' layout at the next save, keeping it.
void tst_Settings::oneWindowFile() {
  WriteFile(
      "Format=1\n[Setup]\nName=Keeper\nServer=127.0.0.1\nPort=6200\nHomeChannel=Home\n"
      "[Configuration]\nEdit14=Boss\nEdit1=idle\nEdit5=?say\nAntiIdleInterval=2\nAutobanStatus=1\n"
      "SquelchSpammers=true\nEdit16=hello\nEdit26=hi @user\n"
      "[Allies]\n1\\Name=Amy\n2\\Name=\n3\\Name=Al\nsize=3\n[Options]\nTimeStamps=true\n");
  QCOMPARE(SavedProfiles(), QStringList({"Keeper"}));
  QString error;
  const std::optional<TProfile> p = LoadProfile("Keeper", &error);
  QVERIFY(p);
  QVERIFY2(error.isEmpty(), qPrintable(error));
  QCOMPARE(p->Server, QStringLiteral("127.0.0.1"));
  QCOMPARE(p->Port, 6200);
  QCOMPARE(p->HomeChannel, QStringLiteral("Home"));
  QCOMPARE(p->Bot.Owner, std::string("Boss"));
  QCOMPARE(p->Bot.AntiIdleText, std::string("idle"));
  QCOMPARE(p->Bot.Words.Say, std::string("?say"));
  QCOMPARE(p->Bot.Words.Seen, std::string("!seen"));  // not in the file: as at start
  QCOMPARE(p->AntiIdleInterval, 2);
  QVERIFY(p->Bot.AutoBan && p->Bot.SquelchSpammers);
  QCOMPARE(p->Bot.Responses[0], std::make_pair(std::string("hello"), std::string("hi @user")));
  QCOMPARE(p->Bot.Allies, std::vector<std::string>({"Amy", "Al"}));
  QVERIFY(p->Options.TimeStamps);
  // Saving another profile keeps this one, now in a group of its own.
  TProfile warden = Named("Warden");
  QVERIFY(SaveProfile(warden));
  QVERIFY(FileBytes().contains("Format=2"));
  QCOMPARE(SavedProfiles(), QStringList({"Keeper", "Warden"}));
  QVERIFY(LoadProfile("Keeper") == *p);
  // At start the window takes the first profile.
  TWindows w;
  w.Form1.LoadSavedSettings();
  QCOMPARE(w.Form1.Profile().LoginName, QStringLiteral("Keeper"));
  QCOMPARE(w.OKBottomDlg.Edit1->text(), QStringLiteral("Keeper"));
}

void tst_Settings::damaged_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::newRow("not an INI file") << QByteArray("\x00\xff\x01garbage[[[\n=\n", 16);
  QTest::newRow("no format mark") << QByteArray("[Setup]\nName=Keeper\n");
  QTest::newRow("a later format") << QByteArray("Format=99\n");
}

void tst_Settings::damaged() {
  QFETCH(QByteArray, bytes);
  WriteFile(bytes);
  TWindows w;
  TBoxRecorder boxes;
  const QStringList atStart = Contents(w);
  w.Form1.LoadSavedSettings();
  QCOMPARE(boxes.Boxes.size(), std::size_t(1));
  QVERIFY(boxes.Boxes[0].Text.find(SettingsFileName().toStdString()) != std::string::npos);
  QVERIFY(boxes.Boxes[0].Text.find("default settings") != std::string::npos);
  QCOMPARE(Contents(w), atStart);
  QCOMPARE(FileBytes(), bytes);  // left as it is
  QString error;
  QVERIFY(!ForgetProfile("Keeper", &error));
  QVERIFY(!error.isEmpty());
  QCOMPARE(FileBytes(), bytes);
  // The next save replaces it, and it reads back.
  FillIn(w);
  w.Form1.SaveSettings1->trigger();
  QVERIFY(FileBytes() != bytes);
  QCOMPARE(SavedProfiles(), QStringList({"Keeper"}));
  QVERIFY(LoadProfile("Keeper"));
}

// Every value read is checked: one that cannot be used is named in the message and its field
// keeps its setting at start; the rest of the profile is read.
void tst_Settings::badValue_data() {
  QTest::addColumn<QString>("key");
  QTest::addColumn<QVariant>("value");
  QTest::newRow("anti-idle interval -1") << "Configuration/AntiIdleInterval" << QVariant(-1);
  QTest::newRow("anti-idle interval 7") << "Configuration/AntiIdleInterval" << QVariant(7);
  QTest::newRow("autoban status 2") << "Configuration/AutobanStatus" << QVariant(2);
  QTest::newRow("a tick that is no tick") << "Configuration/SquelchSpammers" << QVariant("maybe");
  QTest::newRow("a switch that is no switch") << "Options/Notify" << QVariant("1");
  QTest::newRow("port 0") << "Port" << QVariant(0);
  QTest::newRow("port not a number") << "Port" << QVariant("6112x");
  QTest::newRow("login name with a line break") << "Name" << QVariant("Keeper\n\rPASS x");
  QTest::newRow("server with a NUL") << "Server" << QVariant(QString::fromLatin1("host\0x", 6));
  QTest::newRow("home channel with a CR") << "HomeChannel" << QVariant("Home\r/ban Amy");
  QTest::newRow("anti-idle text with a line break") << "Configuration/AntiIdleText" << QVariant("idle\n/ban Amy");
  QTest::newRow("a command word with a tab") << "Words/Say" << QVariant("!say\t");
  QTest::newRow("a response with a control byte") << "Responses/Response2" << QVariant("hi\x01");
  QTest::newRow("owner with a blank") << "Configuration/Owner" << QVariant("Bo ss");
  QTest::newRow("owner with a line break") << "Configuration/Owner" << QVariant(QByteArray("Boss\n/ban x"));
  QTest::newRow("an ally with a blank") << "Allies/2/Name" << QVariant("Al Jr");
  QTest::newRow("an enemy with a NUL") << "Enemies/1/Name" << QVariant(QByteArray("Eve\0x", 5));
  QTest::newRow("a private channel with a line break") << "PrivateChannels/1/Name" << QVariant("Vault\n");
  QTest::newRow("a list of values") << "Configuration/AntiIdleText" << QVariant(QStringList({"a", "b"}));
}

void tst_Settings::badValue() {
  QFETCH(QString, key);
  QFETCH(QVariant, value);
  TProfile good = Named("Keeper");
  good.Port = 6200;
  good.Server = "127.0.0.1";
  good.HomeChannel = "Home";
  good.AntiIdleInterval = 2;
  good.Bot.AutoBan = true;
  good.Bot.SquelchSpammers = true;
  good.Bot.Owner = "Boss";
  good.Bot.AntiIdleText = "idle";
  good.Bot.Words.Say = "?say";
  good.Bot.Responses[1] = {"hello", "hi"};
  good.Bot.Allies = {"Amy", "Al"};
  good.Bot.Enemies = {"Eve"};
  good.Bot.PrivateChannels = {"Vault"};
  good.Options.Notify = false;
  QVERIFY(SaveProfile(good));
  Plant("Profile1/" + key, value);
  Reread();
  QString error;
  const std::optional<TProfile> p = LoadProfile("Keeper", &error);
  if (key == "Name") {
    // The login name is the profile's name: a planted one is still found by it, and goes.
    QVERIFY(!p);
    QVERIFY(LoadProfile(value.toString(), &error));
    QVERIFY(error.contains("Name"));
    QCOMPARE(LoadProfile(value.toString())->LoginName, TProfile().LoginName);
    return;
  }
  QVERIFY(p);
  const QString group = key.section('/', 0, 0);
  QVERIFY2(error.contains(key.contains("/Name") ? group : key), qPrintable(error));
  QVERIFY(error.contains(SettingsFileName()));
  // Only the field read wrong differs from what was saved: it is at its setting at start.
  TProfile expected = good;
  const TProfile atStart;
  if (key.endsWith("AntiIdleInterval")) expected.AntiIdleInterval = atStart.AntiIdleInterval;
  if (key.endsWith("AutobanStatus")) expected.Bot.AutoBan = false;
  if (key.endsWith("SquelchSpammers")) expected.Bot.SquelchSpammers = false;
  if (key == "Options/Notify") expected.Options.Notify = true;
  if (key == "Port") expected.Port = atStart.Port;
  if (key == "Server") expected.Server = atStart.Server;
  if (key == "HomeChannel") expected.HomeChannel = atStart.HomeChannel;
  if (key.endsWith("AntiIdleText")) expected.Bot.AntiIdleText.clear();
  if (key == "Words/Say") expected.Bot.Words.Say = "!say";
  if (key.startsWith("Responses")) expected.Bot.Responses[1].second.clear();
  if (key.endsWith("Owner")) expected.Bot.Owner.clear();
  if (key.startsWith("Allies")) expected.Bot.Allies = {"Amy"};  // the entry goes, the list stays
  if (key.startsWith("Enemies")) expected.Bot.Enemies.clear();
  if (key.startsWith("PrivateChannels")) expected.Bot.PrivateChannels.clear();
  QVERIFY(*p == expected);
  // The window says so once, and takes the profile.
  TWindows w;
  TBoxRecorder boxes;
  w.Form1.LoadSavedSettings();
  QCOMPARE(boxes.Boxes.size(), std::size_t(1));
  QCOMPARE(QString::fromStdString(boxes.Boxes[0].Text), error);
  QVERIFY(w.Form1.Profile() == expected);
  // The anti-idle interval is never below its shortest choice.
  QVERIFY(w.Form1.Timer1.interval() >= 300000);
}

void tst_Settings::menuItemAndStart() {
  {
    TWindows w;
    w.OKBottomDlg3.CheckBox1->setChecked(true);
    w.OKBottomDlg3.RadioGroup1->SetItemIndex(1);
    w.OKBottomDlg3.Edit14->setText("Boss");
    w.Form1.SaveSettings1->trigger();
    QVERIFY(QFile::exists(SettingsFileName()));
    QCOMPARE(w.LastLog(), "<<< Settings saved to " + SettingsFileName() + " >>>");
  }
  // A directory where the file should be: unreadable, shown, left alone.
  QFile::remove(SettingsFileName());
  QVERIFY(QDir().mkpath(SettingsFileName()));
  {
    TWindows w;
    TBoxRecorder boxes;
    w.Form1.LoadSavedSettings();
    QCOMPARE(boxes.Boxes.size(), std::size_t(1));
    QVERIFY(QFileInfo(SettingsFileName()).isDir());
    // Saving does not delete what stands there: it says so.
    w.Form1.SaveSettings1->trigger();
    QCOMPARE(boxes.Boxes.size(), std::size_t(2));
    QVERIFY(boxes.Boxes[1].Text.find("cannot be replaced") != std::string::npos);
    QVERIFY(QFileInfo(SettingsFileName()).isDir());
  }
  QVERIFY(QDir(SettingsFileName()).removeRecursively());
  {
    TWindows w;
    w.OKBottomDlg3.Edit14->setText("Boss");
    w.OKBottomDlg3.CheckBox1->setChecked(true);
    w.OKBottomDlg3.RadioGroup1->SetItemIndex(1);
    w.Form1.SaveSettings1->trigger();
  }
  // At start the saved anti-idle settings take effect as the dialog's OK would apply them.
  TWindows w;
  w.Form1.LoadSavedSettings();
  QVERIFY(w.Form1.Timer1.isActive());
  QCOMPARE(w.Form1.Timer1.interval(), 600000);
  QCOMPARE(w.OKBottomDlg3.Edit14->text(), QStringLiteral("Boss"));
}

// The Options menu's switches: as at start, kept by Save Settings, and back at the next start;
// a profile saved before they were kept leaves them as at start.
void tst_Settings::windowSwitches() {
  {
    TWindows w;
    const TWindowOptions atStart;
    QCOMPARE(w.Form1.Options(), atStart);
    QVERIFY(w.Form1.ReconnectAutomatically1->isChecked());
    QVERIFY(w.Form1.Notify1->isChecked());
    QVERIFY(!w.Form1.ConnectAtStart1->isChecked());
    QVERIFY(!w.Form1.TimeStamps1->isChecked());
    QVERIFY(!w.Form1.KeepLogs1->isChecked());
    for (QAction* item : {w.Form1.ReconnectAutomatically1, w.Form1.ConnectAtStart1, w.Form1.TimeStamps1,
                          w.Form1.KeepLogs1, w.Form1.Notify1})
      item->trigger();
    QVERIFY(!w.Form1.Options().ReconnectAutomatically);
    QVERIFY(w.Form1.Options().ConnectAtStart);
    QVERIFY(w.Form1.Profile().Options == w.Form1.Options());
    w.Form1.SaveSettings1->trigger();
  }
  TWindowOptions flipped;
  flipped.ReconnectAutomatically = false;
  flipped.ConnectAtStart = true;
  flipped.TimeStamps = true;
  flipped.KeepLogs = true;
  flipped.Notify = false;
  {
    TWindows w;
    w.Form1.LoadSavedSettings();
    QCOMPARE(w.Form1.Options(), flipped);
    QVERIFY(w.Form1.ConnectAtStart1->isChecked());
    QVERIFY(!w.Form1.Notify1->isChecked());
  }
  {
    QSettings file(SettingsFileName(), QSettings::IniFormat);
    file.remove("Profile1/Options");
  }
  TWindows w;
  TBoxRecorder boxes;
  w.Form1.LoadSavedSettings();
  QVERIFY(boxes.Boxes.empty());
  QCOMPARE(w.Form1.Options(), TWindowOptions());
}

// A login name or password with CR, LF or NUL (from a planted file, say) is never sent: the
// connect is refused with the reason, and no connection is made.
void tst_Settings::unsafeLogin_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("password");
  QTest::addColumn<QString>("field");
  QTest::newRow("name with LF CR") << QStringLiteral("Keeper\n\rsay hi") << QString() << "username";
  QTest::newRow("name with CR") << QStringLiteral("Keeper\r") << QString() << "username";
  QTest::newRow("name with NUL") << QString::fromLatin1("Keeper\0x", 8) << QString() << "username";
  QTest::newRow("password with LF") << QStringLiteral("Keeper") << QStringLiteral("pass\nword") << "password";
}

void tst_Settings::unsafeLogin() {
  QFETCH(QString, name);
  QFETCH(QString, password);
  QFETCH(QString, field);
  TWindows w;
  TLoopbackPeer peer;
  TProfile p = w.Form1.Profile();
  p.LoginName = name;
  p.Password = password;
  p.Server = QStringLiteral("127.0.0.1");
  p.Port = peer.Port();
  w.Form1.SetProfile(p);
  QTest::mouseClick(w.Form1.Button1, Qt::LeftButton);
  QCOMPARE(w.LastLog(), "<<< Cannot connect: the " + field +
                            " holds a line break or a NUL character; correct it in Options, Setup... >>>");
  QVERIFY(!w.Form1.BattleChat1->Connected() && !w.Form1.BattleChat1->AttemptPending());
  QTest::qWait(50);
  QVERIFY(peer.Sockets.isEmpty());
}

// Renaming a saved profile and saving it keeps its identity and makes no copy: the next start
// has one profile, under the new name.
void tst_Settings::renameAndSave() {
  TProfile bob = Named("bob");
  {
    TWindows w;
    w.OKBottomDlg.Edit1->setText("amy");
    w.Form1.SaveSettings1->trigger();
    QVERIFY(SaveProfile(bob));
  }
  QCOMPARE(SavedProfiles(), QStringList({"amy", "bob"}));
  const QStringList ids = SavedProfileIds();
  {
    TWindows w;
    w.Form1.LoadSavedSettings();
    QCOMPARE(w.Form1.Profile().Id, ids[0]);
    w.OKBottomDlg.Edit1->setText("amelia");
    w.OKBottomDlg3.Edit14->setText("Boss");
    w.Form1.SaveSettings1->trigger();
    QCOMPARE(w.Form1.Profile().Id, ids[0]);
  }
  QCOMPARE(SavedProfiles(), QStringList({"amelia", "bob"}));
  QCOMPARE(SavedProfileIds(), ids);
  QVERIFY(!LoadProfile("amy"));
  QCOMPARE(LoadProfile("amelia")->Bot.Owner, std::string("Boss"));
  QVERIFY(LoadProfile("bob") == bob);
  TWindows w;
  w.Form1.LoadSavedSettings();
  QCOMPARE(w.OKBottomDlg.Edit1->text(), QStringLiteral("amelia"));
}

// Two windows with the same login name are two profiles: each saves into its own, and saving one
// again leaves the other as it was.
void tst_Settings::sameLoginNameSavedApart() {
  TWindows first, second;
  first.OKBottomDlg.Edit1->setText("amy");
  first.OKBottomDlg3.Edit14->setText("Ann");
  second.OKBottomDlg.Edit1->setText("Amy");
  second.OKBottomDlg3.Edit14->setText("Bea");
  first.Form1.SaveSettings1->trigger();
  second.Form1.SaveSettings1->trigger();
  QCOMPARE(SavedProfiles(), QStringList({"amy", "Amy"}));
  const QStringList ids = SavedProfileIds();
  QCOMPARE(ids.size(), 2);
  QCOMPARE(first.Form1.Profile().Id, ids[0]);
  QCOMPARE(second.Form1.Profile().Id, ids[1]);
  first.OKBottomDlg3.Edit14->setText("Cat");
  first.Form1.SaveSettings1->trigger();
  QCOMPARE(LoadProfile(ids[0])->Bot.Owner, std::string("Cat"));
  QCOMPARE(LoadProfile(ids[1])->Bot.Owner, std::string("Bea"));
  // The login name alone names both: it finds both, and loads the first.
  QCOMPARE(FindProfiles("AMY"), ids);
  QCOMPARE(LoadProfile("amy")->Id, ids[0]);
  // What --profile takes for each: the login name does not tell them apart, so their identities.
  QCOMPARE(ProfileNamesForCommandLine(), ids);
}

// A file that an earlier Korvane wrote (groups, no record of the numbers given) is read with the
// groups' names as the identities; a forgotten profile's identity is never given again; and the
// file stays of the layout the earlier one reads.
void tst_Settings::identitiesOfAnEarlierFile() {
  WriteFile("Format=2\n[Profile1]\nName=amy\nPort=6112\n[Profile2]\nName=bob\nPort=6200\n");
  QCOMPARE(SavedProfileIds(), QStringList({"Profile1", "Profile2"}));
  QCOMPARE(LoadProfile("bob")->Id, QStringLiteral("Profile2"));
  QCOMPARE(LoadProfile("Profile2")->LoginName, QStringLiteral("bob"));  // by identity too
  QCOMPARE(ProfileNamesForCommandLine(), QStringList({"amy", "bob"}));
  QVERIFY(ForgetProfile("Profile2"));
  TProfile cy = Named("cy");
  QVERIFY(SaveProfile(cy));
  QCOMPARE(cy.Id, QStringLiteral("Profile3"));
  QCOMPARE(SavedProfileIds(), QStringList({"Profile1", "Profile3"}));
  const QByteArray bytes = FileBytes();
  QVERIFY(bytes.contains("Format=2"));
  QVERIFY(bytes.contains("[Profile3]\n"));
  QVERIFY(bytes.contains("\nName=cy\n"));
  QCOMPARE(LoadProfile("amy")->Port, 6112);
}

// The owner's !promote, !demote and !autoban are kept in the saved profile at once, so a
// restart keeps them; only those changes go into the file: the window's unsaved edits and the
// other profiles stay as they are.
void tst_Settings::ownerCommandsKept() {
  TProfile warden = Named("Warden");
  warden.HomeChannel = "Guard";
  warden.Bot.Owner = "Boss";
  warden.Bot.Allies = {"Al"};
  warden.Bot.Enemies = {"Eve"};
  TProfile other = Named("Other");
  other.Bot.Allies = {"Al"};
  QVERIFY(SaveProfile(warden));
  QVERIFY(SaveProfile(other));
  const QStringList otherBefore = GroupOnDisk(other.Id);
  TLoopbackPeer peer;
  {
    TWindows w;
    w.Form1.LoadSavedSettings();
    QCOMPARE(w.Form1.Profile().Id, warden.Id);
    // Edits not saved: a home channel and an ally typed in the dialogs.
    w.OKBottomDlg.Edit3->setText("Unsaved Home");
    w.OKBottomDlg3.Edit3->setText("Typed");
    w.OKBottomDlg3.Button1Click(nullptr);
    // Each reading of the bot's clock is 10 s on: no command waits for the owner's quiet time.
    w.Form1.ChannelBot1->SetClock([t = std::int64_t(0)]() mutable { return t += 10000; });
    QVERIFY(ConnectTo(w, peer));
    peer.Send("1004 WHISPER Boss 0010 \"!promote Amy\"\r\n1004 WHISPER Boss 0010 \"!promote Eve\"\r\n"
              "1004 WHISPER Boss 0010 \"!demote Carl\"\r\n1004 WHISPER Boss 0010 \"!demote Al\"\r\n"
              "1004 WHISPER Boss 0010 \"!autoban on\"\r\n");
    QVERIFY(Handled(w, peer));
    QCOMPARE(w.Form1.Profile().Bot.Allies, std::vector<std::string>({"Typed", "Amy"}));
    Reread();
    const std::optional<TProfile> saved = LoadProfile(warden.Id);
    QVERIFY(saved);
    QCOMPARE(saved->Bot.Allies, std::vector<std::string>({"Amy"}));
    QCOMPARE(saved->Bot.Enemies, std::vector<std::string>({"Carl"}));
    QVERIFY(saved->Bot.AutoBan);
    QCOMPARE(saved->HomeChannel, QStringLiteral("Guard"));
    for (std::size_t i = 0; i < w.LogCount(); ++i) QVERIFY2(!w.LogText(i).contains("not saved"), qPrintable(w.LogText(i)));
  }
  QCOMPARE(GroupOnDisk(other.Id), otherBefore);
  // A restart: the window starts as the owner left it.
  TWindows w;
  w.Form1.LoadSavedSettings();
  const TBotSettings& bot = w.Form1.ChannelBot1->Settings();
  QCOMPARE(bot.Allies, std::vector<std::string>({"Amy"}));
  QCOMPARE(bot.Enemies, std::vector<std::string>({"Carl"}));
  QVERIFY(bot.AutoBan);
  QCOMPARE(w.Form1.SpeedButton1->text(), QStringLiteral("No Auto-Ban"));
  QCOMPARE(w.OKBottomDlg.Edit3->text(), QStringLiteral("Guard"));
}

// A window that has not been saved, or whose profile was forgotten, writes nothing.
void tst_Settings::ownerCommandsOfAnUnsavedWindow() {
  TLoopbackPeer peer;
  TWindows w;
  w.OKBottomDlg3.Edit14->setText("Boss");
  w.Form1.ChannelBot1->SetClock([t = std::int64_t(0)]() mutable { return t += 10000; });
  QVERIFY(ConnectTo(w, peer));
  peer.Send("1004 WHISPER Boss 0010 \"!promote Amy\"\r\n");
  QVERIFY(Handled(w, peer));
  QCOMPARE(w.Form1.Profile().Bot.Allies, std::vector<std::string>({"Amy"}));
  QVERIFY(!QFile::exists(SettingsFileName()));
  // Saved, then forgotten: the file keeps what it had when it was forgotten.
  w.Form1.SaveSettings1->trigger();
  TBoxRecorder boxes;
  w.Form1.ForgetSettings1->trigger();
  QCOMPARE(boxes.Boxes.size(), std::size_t(1));
  QVERIFY(SavedProfiles().isEmpty());
  const QByteArray forgotten = FileBytes();
  peer.Send("1004 WHISPER Boss 0010 \"!demote Eve\"\r\n");
  QVERIFY(Handled(w, peer));
  QCOMPARE(w.Form1.Profile().Bot.Enemies, std::vector<std::string>({"Eve"}));
  QCOMPARE(FileBytes(), forgotten);
}

QTEST_MAIN(tst_Settings)
#include "tst_settings.moc"
