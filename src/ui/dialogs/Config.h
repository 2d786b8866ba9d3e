#pragma once
// The configuration dialog: a view of the configuration part of the window's profile (the
// anti-idle timer, the bot's accounts, channels, command words and key-word responses). It
// shows a profile, and reads back what the person changed; names it was given keep their bytes.

#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "CodePage.h"
#include "Component.h"
#include "Profile.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabBar;
class QTabWidget;
class QToolButton;
class TRadioGroup;

class TOKBottomDlg3 : public QDialog {
  Q_OBJECT
 public:
  // Timer1 is the main window's anti-idle timer; the dialog only sets it, never owns it.
  explicit TOKBottomDlg3(QTimer* Timer1, QWidget* parent = nullptr);
  ~TOKBottomDlg3() override;

  // Shows the dialog modeless on the notebook page with this caption and brings it to the
  // front; what the user entered stays as it is.
  void ShowPage(const QString& Caption);

  // Handlers, bound to their controls.
  void SpeedButton5Click(TObject* Sender);  // OK: applies the anti-idle settings, hides
  void CheckBox1Click(TObject* Sender);     // "Enable Anti-Idle" enables the interval choice
  void ListBox1Click(TObject* Sender);
  void ListBox2Click(TObject* Sender);
  void SpeedButton1Click(TObject* Sender);  // private channel "Add"
  void SpeedButton2Click(TObject* Sender);  // private channel "Remove"
  void Button1Click(TObject* Sender);       // account "Add"
  void Button2Click(TObject* Sender);       // account "Delete"
  void ListBox3Click(TObject* Sender);
  void TabSet1Change(TObject* Sender);      // "Allies"/"Enemies": shows that tab's list

  // The two account lists as shown; the accounts list box shows the one of the selected tab.
  QStringList Allies() const;
  QStringList Enemies() const;
  void SetAllies(const QStringList& Names);
  void SetEnemies(const QStringList& Names);
  // The two account lists as names with their bytes (given ones keep theirs); announced as one
  // change.
  void SetAccountNames(const std::vector<std::string>& Allies, const std::vector<std::string>& Enemies);

  // Shows the configuration part of Profile in every control; announces no change.
  void ShowProfile(const TProfile& Profile);
  // Writes what the controls hold into the configuration part of Profile. A name or text the
  // person left as it was shown keeps the bytes it was shown from; typed names lose the blanks
  // around them, empty ones are left out and none is on a list twice.
  void ReadProfile(TProfile& Profile) const;
  // Sets the main window's anti-idle timer as the controls say (what OK does before it hides).
  void ApplyAntiIdle();

  // The bytes of a name the person typed (the owner, an account added): the window gives those
  // of the user of that name it knows from the gateway, if any. Empty: the typed text's own.
  std::function<std::string(const QString& Typed)> KnownName;

  // Controls, by the names the rest of the program and its tests use.
  QTabWidget* TabbedNotebook1;
  QToolButton* SpeedButton5;
  // "Standard"
  QGroupBox* GroupBox1;
  QCheckBox* CheckBox1;
  QCheckBox* CheckBox6;
  TRadioGroup* RadioGroup1;
  QLineEdit* Edit1;
  QGroupBox* GroupBox2;
  TRadioGroup* RadioGroup2;
  QCheckBox* CheckBox2;
  QGroupBox* GroupBox5;
  QCheckBox* CheckBox3;
  QCheckBox* CheckBox7;
  QCheckBox* CheckBox8;
  QCheckBox* CheckBox5;
  // "Accounts"
  QLabel* Panel2;
  QTabBar* TabSet1;
  QGroupBox* GroupBox7;
  QLineEdit* Edit14;
  QListWidget* ListBox3;
  QListWidget* ListBox4;
  QLabel* Panel1;
  QLineEdit* Edit3;
  QPushButton* Button1;
  QPushButton* Button2;
  // "Channels"
  QGroupBox* GroupBox3;
  QListWidget* ListBox1;
  QGroupBox* GroupBox4;
  QListWidget* ListBox2;
  QLineEdit* Edit2;
  QToolButton* SpeedButton1;
  QToolButton* SpeedButton2;
  QLabel* Label17;
  QLineEdit* Edit36;
  // "Commands": command words Edit4..Edit13 with Label1..Label11, and CheckBox4
  QCheckBox* CheckBox4;
  // "Response": key words Edit16..Edit25 in GroupBox8, responses Edit26..Edit35 in GroupBox9
  QGroupBox* GroupBox8;
  QGroupBox* GroupBox9;
  std::array<QLineEdit*, TProfile::ResponseRows> KeyWordEdits{};
  std::array<QLineEdit*, TProfile::ResponseRows> ResponseEdits{};
  // The command words' fields, each with the word it holds.
  struct TCommandEdit {
    QLineEdit* Edit;
    std::string TCommandWords::*Word;
  };
  std::array<TCommandEdit, 10> CommandEdits{};

 public slots:
  // Only OK closes the dialog (and applies the anti-idle settings): Escape and the window
  // manager's close leave it open.
  void reject() override {}

 protected:
  void showEvent(QShowEvent* e) override;

 signals:
  // Any control that the bot reads changed (typed, ticked, chosen, added or deleted).
  void BotSettingsChanged();
  // A double click on a public or private channel, or Enter in the "Channel" field.
  void JoinChannel(const QString& Channel);

 private:
  QWidget* MakeStandardPage();
  QWidget* MakeAccountsPage();
  QWidget* MakeChannelsPage();
  QWidget* MakeCommandsPage();
  QWidget* MakeResponsePage();

  std::vector<TKnownBytes> AccountList(int Tab) const;
  void SetAccountList(int Tab, const std::vector<TKnownBytes>& Names);
  // A field's text as bytes: the bytes it was shown from while the person has not changed it.
  std::string FieldBytes(const QLineEdit* Edit) const;
  void ShowField(QLineEdit* Edit, const std::string& Bytes);
  std::string TypedName(const QString& Text) const;

  QPointer<QTimer> FTimer1;  // the main window's; gone with it at the end of the run
  int FShownAccounts = 0;     // the tab whose list ListBox3 shows
  std::vector<TKnownBytes> FOtherAccounts;  // the list of the tab not shown
  bool FQuiet = false;         // a list is being refilled as a whole
  QHash<const QLineEdit*, TKnownBytes> FShownBytes;  // what each field was last shown from
};
