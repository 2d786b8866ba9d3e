// The settings kept when asked: nothing read or written until the person saves, every field,
// list, tick and choice of the two dialogs written and read back, never the password, and a
// damaged file shown, left alone and replaced only by the next save.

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
  c.SetAllies({"Amy", "", "Al, Jr"});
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

}  // namespace

class tst_Settings : public QObject {
  Q_OBJECT
  QTemporaryDir FDir;

 private slots:
  void initTestCase() {
    QVERIFY(FDir.isValid());
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, FDir.path());
  }
  void init() { QFile::remove(SettingsFileName()); }

  void inTheTemporaryPlace();
  void nothingUntilSaved();
  void savedAndLoaded();
  void damaged_data();
  void damaged();
  void menuItemAndStart();
  void windowSwitches();
};

void tst_Settings::inTheTemporaryPlace() { QVERIFY(SettingsFileName().startsWith(FDir.path())); }

void tst_Settings::nothingUntilSaved() {
  TWindows w;
  const QStringList atStart = Contents(w);
  TWindowOptions options;
  QCOMPARE(LoadSettings(w.OKBottomDlg, w.OKBottomDlg3, options), TSettingsLoad::None);
  w.Form1.LoadSavedSettings();
  QVERIFY(!QFile::exists(SettingsFileName()));
  QCOMPARE(Contents(w), atStart);
}

void tst_Settings::savedAndLoaded() {
  QStringList saved;
  {
    TWindows w;
    FillIn(w);
    saved = Contents(w);
    QString error;
    QVERIFY2(SaveSettings(w.OKBottomDlg, w.OKBottomDlg3, w.Form1.Options(), &error), qPrintable(error));
  }
  QVERIFY(!FileBytes().isEmpty());
  QVERIFY(!FileBytes().contains("sekrit"));  // the password is never written
  TWindows w;
  TWindowOptions options;
  QCOMPARE(LoadSettings(w.OKBottomDlg, w.OKBottomDlg3, options), TSettingsLoad::Loaded);
  saved[1] = QString();  // the password field stays empty
  QCOMPARE(Contents(w), saved);
  // The loaded settings reach the bot and the Auto-Ban caption.
  QCOMPARE(w.Form1.ChannelBot1->Settings().Owner, std::string("Boss"));
  QVERIFY(w.Form1.ChannelBot1->Settings().AutoBan);
  QCOMPARE(w.Form1.SpeedButton1->text(), QStringLiteral("No Auto-Ban"));
}

void tst_Settings::damaged_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::newRow("not an INI file") << QByteArray("\x00\xff\x01garbage[[[\n=\n", 16);
  QTest::newRow("no format mark") << QByteArray("[Setup]\nName=Keeper\n");
  QTest::newRow("a later format") << QByteArray("Format=99\n");
  QByteArray good;
  {
    TWindows w;
    FillIn(w);
    SaveSettings(w.OKBottomDlg, w.OKBottomDlg3, w.Form1.Options());
    good = FileBytes();
  }
  QTest::newRow("a choice out of range") << QByteArray(good).replace("AntiIdleInterval=3", "AntiIdleInterval=7");
  QTest::newRow("a tick that is no tick") << QByteArray(good).replace("SquelchSpammers=true", "SquelchSpammers=maybe");
  QTest::newRow("a value missing") << QByteArray(good).replace("Edit14=Boss", "");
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
  // The next save replaces it, and it reads back.
  FillIn(w);
  w.Form1.SaveSettings1->trigger();
  QVERIFY(FileBytes() != bytes);
  TWindows again;
  TWindowOptions options;
  QCOMPARE(LoadSettings(again.OKBottomDlg, again.OKBottomDlg3, options), TSettingsLoad::Loaded);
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
// a file saved before they were kept leaves them as at start.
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
  // The same file without its [Options] group, as saved before the switches were kept.
  QByteArray old;
  bool inOptions = false;
  for (const QByteArray& line : FileBytes().split('\n')) {
    if (line.startsWith('[')) inOptions = line.trimmed() == "[Options]";
    if (!inOptions) old += line + '\n';
  }
  QVERIFY(!old.contains("Options/") && !old.contains("Notify"));
  WriteFile(old);
  TWindows w;
  TBoxRecorder boxes;
  w.Form1.LoadSavedSettings();
  QVERIFY(boxes.Boxes.empty());
  QCOMPARE(w.Form1.Options(), TWindowOptions());
}

QTEST_MAIN(tst_Settings)
#include "tst_settings.moc"

