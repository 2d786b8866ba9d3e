#pragma once
// The main window: chat log, user list, input line, side buttons, menu and status bar. It owns
// the chat client and the anti-idle timer; the setup dialog holds the settings it connects with.

#include <QHash>
#include <QMainWindow>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "ApiLacks.h"
#include "BattleChat.h"
#include "ChatLog.h"
#include "CodePage.h"
#include "InputLine.h"
#include "Keyring.h"
#include "LogFile.h"
#include "Notifier.h"
#include "Profile.h"
#include "ProfileLock.h"
#include "WindowOptions.h"

class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPushButton;
class QToolButton;
class QPrinter;
class TAboutBox;
class TChannelBot;
struct TBotSettings;
class TBevel;
class TFindBar;
class TForm2;
class TMatch;
class TOKBottomDlg;
class TOKBottomDlg3;

class TForm1 : public QMainWindow {
  Q_OBJECT
 public:
  explicit TForm1(QWidget* Parent = nullptr);
  // Closes and frees the chat client before the rest of the window goes (FormDestroy).
  ~TForm1() override;

  // The secondary windows that the menu and the side buttons open; the setup and configuration
  // dialogs are shown the window's profile and edit it. None of them is owned here.
  void SetWindows(TAboutBox* AAboutBox, TForm2* AForm2, TOKBottomDlg* AOKBottomDlg, TOKBottomDlg3* AOKBottomDlg3);

  // The job title of the printed log.
  static constexpr const char* PrintTitle = ">>Quennet v1.00 - Battle.Net Channel Text";
  // The window's caption; while connected, " - " and the unique name follow it, so that the
  // task bar tells several bots apart.
  static constexpr const char* Caption = "Korvane v1.00 (Alpha Release 2)";
  // The channel caption while we are in no channel: after a kick, and when the link has ended.
  static constexpr const char* NoChannelCaption = "(in no channel)";

  // What the program that holds several bot windows hears of this one (each may be empty: a
  // window on its own ends the program when it closes, as E&xit does):
  TNotifyEvent OnNewBot;       // "New Bot" asks for another bot window
  TNotifyEvent OnExitProgram;  // E&xit and the owner's !shutdown ask for every window to close
  TNotifyEvent OnClosed;       // this window has closed, its connection already ended
  // The link ended and nothing will try it again (a refusal that is final, or an ending while
  // reconnecting is off), Disconnect aside: Why says what ended it.
  std::function<void(TObject* Sender, std::string Why)> OnEndedForGood;
  // Every line added to the log, as its bytes, after it is in the log.
  std::function<void(TObject* Sender, std::string_view Line)> OnLogLine;

  // Controls
  TBevel* Bevel1;
  QPushButton* Button1;
  TBevel* Bevel2;
  QToolButton* SpeedButton1;
  QToolButton* SpeedButton5;
  QToolButton* SpeedButton2;
  QToolButton* SpeedButton4;
  QToolButton* SpeedButton6;
  QToolButton* SpeedButton3;
  QToolButton* SpeedButton7;
  TBevel* Bevel3;
  TChatLog* RichEdit1;
  QLabel* Panel1;
  QListWidget* ListBox1;
  QWidget* Panel2;
  QLabel* Label1;
  TInputLine* Edit1;
  QToolButton* SpeedButton8;
  QToolButton* SpeedButton9;
  QStatusBar* StatusBar1;
  QLabel* StatusPanels[2];
  // Beside the two panels: how many lines wait for the gateway's flood quota; hidden when none.
  QLabel* QueuePanel;
  // Why Remember Password cannot be used, while the keyring cannot serve; hidden otherwise.
  QLabel* KeyringPanel;

  // Main menu
  QMenuBar* MainMenu1;
  QMenu* File1;
  QAction* Connect1;
  QAction* NewBot1;          // "New Bot": another main window with everything of its own
  QAction* Print1;
  QAction* OpenLogsFolder1;  // the folder of the kept logs, in the desktop's file manager
  QAction* N1;
  QAction* Exit1;
  QMenu* Options1;
  QAction* Configuration1;
  QAction* Setup1;
  QAction* N2;
  QAction* Members1;
  QAction* Channel1;
  QAction* Commands1;
  QAction* Response1;
  QAction* N3;
  QAction* SaveSettings1;
  QAction* ForgetSettings1;  // removes this window's saved profile, after asking
  QAction* N4;
  // Checkable; each follows one switch of Options.
  QAction* ReconnectAutomatically1;
  QAction* ConnectAtStart1;
  QAction* TimeStamps1;
  QAction* KeepLogs1;
  QAction* Notify1;
  // Save Settings keeps the password in the desktop's keyring; greyed while none can serve.
  QAction* RememberPassword1;
  QMenu* Help1;
  QAction* Contents1;
  QAction* About1;

  // Non-visual members
  TBattleChat* BattleChat1;
  QTimer Timer1;
  // Holds each key word (with its stars) and the line it is matched against, for the bot.
  TMatch* Match1;
  // Guards and answers in the channel with the configuration dialog's settings.
  TChannelBot* ChannelBot1 = nullptr;
  // The window's profile: the setup and configuration dialogs show and edit it, the chat client
  // and the bot work with it, Save Settings keeps it. Setting it shows it in the dialogs and
  // hands it to the chat client, the bot, the anti-idle timer and the Options menu.
  const TProfile& Profile() const { return FProfile; }
  void SetProfile(const TProfile& Value);
  // One running copy of a profile (Unit1Profile.cpp): a window with a saved profile holds its
  // lock. When another program runs it, the log says which, the window does not connect by
  // itself, and Connect asks first.
  bool ProfileHeldElsewhere() const;
  // Takes a lock of the profile that is about to be set, already tried.
  void AdoptProfileLock(std::unique_ptr<TProfileLock> Lock) { FProfileLock = std::move(Lock); }
  // The window's own switches; the Options menu's checkable items show and change them.
  const TWindowOptions& Options() const { return FProfile.Options; }
  void SetOptions(const TWindowOptions& Value);
  // Opens the window at this place instead of the screen's centre.
  void PlaceAt(const QPoint& Place) {
    FPlaced = true;
    move(Place);
  }
  // The home channel is asked for once per run, on the first channel event (never over the
  // chat API, which stays in the channel its gateway chose).
  bool HomeChannelJoined = false;

  // The log's tools (Unit1Log.cpp): the time each line arrived, the log kept on disk, the find
  // bar (Ctrl+F) and the call when someone says your name.
  TFindBar* FindBar1;
  // Where the time of a line comes from (local time); tests drive it.
  std::function<QDateTime()> Clock;
  // Opens a folder in the desktop's file manager; tests replace it.
  std::function<bool(const QUrl&)> OpenUrl;
  // Makes the disk side of the kept log when Keep Logs is ticked; tests put in one that fails.
  std::function<std::unique_ptr<TLogDisk>()> MakeLogDisk = MakePosixLogDisk;
  // What the kept log's writer waits by (its gathering, its tries again, its closing); tests
  // drive it.
  std::shared_ptr<TLogClock> LogClock = SteadyLogClock();
  // The kept log while Keep Logs is ticked, else null.
  TLogFile* LogFile() const { return FLogFile.get(); }
  // The folder the window's logs go to: that of the account the gateway accepted at the
  // window's last login (fixed until the next), or of the name it logs in with while it does;
  // before its first connection, that of the profile's login name.
  QString LogsFolderName() const;
  // Replaces what the window calls the person with; the window keeps it.
  void SetNotifier(std::unique_ptr<TNotifier> Notifier);
  TNotifyGroup& Notifications() { return *FNotifyGroup; }
  void OpenLogsFolder1Click(TObject* Sender);

  // Commands of the window
  void Connect1Click(TObject* Sender);
  void Edit1KeyPress(TObject* Sender, char Key);
  // A paste of several lines: each line goes out as its own chat line, in order.
  void Edit1PasteLines(TObject* Sender, QStringList Lines);
  void SpeedButton8Click(TObject* Sender);
  void SpeedButton9Click(TObject* Sender);
  void SpeedButton6Click(TObject* Sender);
  void SpeedButton5Click(TObject* Sender);
  void SpeedButton1Click(TObject* Sender);
  void SpeedButton4Click(TObject* Sender);   // "Scan Allies"
  void SpeedButton3Click(TObject* Sender);   // "User Info"
  void SaveSettings1Click(TObject* Sender);  // keeps the window's profile for the next run
  void ForgetSettings1Click(TObject* Sender);  // removes the window's saved profile, after asking
  // Takes the first saved profile at start, when there is one.
  void LoadSavedSettings();
  // The window has opened with its profile, at start: a profile that remembers its password
  // asks the keyring for it, and Connect (Connect at Start, or a window without a screen)
  // connects once the password is there (at once when there is nothing to wait for). The
  // window goes on meanwhile.
  void Start(bool Connect);
  // Replaces the keyring the window keeps its password in; the window keeps it.
  void SetKeyring(std::unique_ptr<TKeyring> Keyring);
  void ListBox1DblClick(TObject* Sender);
  void Timer1Timer(TObject* Sender);
  void Print1Click(TObject* Sender);
  void Setup1Click(TObject* Sender);
  void Configuration1Click(TObject* Sender);
  void Members1Click(TObject* Sender);
  void Channel1Click(TObject* Sender);
  void Commands1Click(TObject* Sender);
  void Response1Click(TObject* Sender);
  void Contents1Click(TObject* Sender);
  void About1Click(TObject* Sender);
  void FormShow(TObject* Sender);
  void RichEdit1Enter(TObject* Sender);
  void Exit1Click(TObject* Sender);
  void SpeedButton7Click(TObject* Sender);
  void FormDestroy(TObject* Sender);

  // Prints the whole log as one job on the given printer (Print1Click uses the default one).
  void PrintLog(QPrinter& Printer);

  // The chat client's events: the log and the user list
  void BattleChat1Connect(TObject* Sender);
  void BattleChat1ShowUser(TObject* Sender, std::string Speaker, std::string Flags, std::string EventText);
  void BattleChat1Join(TObject* Sender, std::string Speaker, std::string Flags, std::string EventText);
  void BattleChat1Leave(TObject* Sender, std::string Speaker, std::string Flags, std::string EventText);
  void BattleChat1Whisper(TObject* Sender, std::string Speaker, std::string Flags, std::string EventText);
  void BattleChat1Talk(TObject* Sender, std::string Speaker, std::string Flags, std::string EventText);
  void BattleChat1Broadcast(TObject* Sender, std::string Speaker, std::string Flags, std::string EventText);
  void BattleChat1Channel(TObject* Sender, std::string Speaker, std::string Flags, std::string EventText);
  void BattleChat1UserFlags(TObject* Sender, std::string Speaker, std::string Flags, std::string EventText);
  void BattleChat1WhisperSent(TObject* Sender, std::string Speaker, std::string Flags, std::string EventText);
  void BattleChat1Info(TObject* Sender, std::string Speaker, std::string Flags, std::string EventText);
  void BattleChat1Emote(TObject* Sender, std::string Speaker, std::string Flags, std::string EventText);
  void BattleChat1Error(TObject* Sender, std::string EventID, std::string Event, std::string Speaker,
                        std::string Flags, std::string EventText);
  void BattleChat1UniqueName(TObject* Sender, std::string Event, std::string Speaker, std::string Flags,
                             std::string EventText);
  void BattleChat1ServerMsg(TObject* Sender, std::string EventID, std::string Event, std::string Speaker,
                            std::string Flags, std::string EventText);
  // A failed attempt and a lost connection are shown, and the captions go back to "Connect".
  void BattleChat1Disconnect(TObject* Sender);
  void BattleChat1SockError(TObject* Sender, int Socket, int Error, std::string Msg);
  // Captions, status and the wait before reconnecting.
  void BattleChat1LinkChanged(TObject* Sender);
  // Kicked or banned: the channel caption, the list and the plan to go back.
  void BattleChat1Removed(TObject* Sender, TRemoval Removal);
  // The outgoing queue: your own talk as it leaves, lines not sent, and how many wait.
  void BattleChat1LineSent(TObject* Sender, std::string Text);
  void BattleChat1LinesDropped(TObject* Sender, int Count);
  void BattleChat1LongLine(TObject* Sender, std::size_t Dropped);
  void BattleChat1LineRefused(TObject* Sender, std::string Text, std::string Reason);
  void BattleChat1LinkNotice(TObject* Sender, std::string Text);
  void BattleChat1RateLimited(TObject* Sender, int Count);
  void BattleChat1QueueChanged(TObject* Sender, int Waiting);

 protected:
  void showEvent(QShowEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void CreateControls();
  void CreateMenu();
  void BindEvents();
  void BindChatEvents();
  // Captions and status follow the chat client's link state.
  void ShowLinkState();
  // From the start of an attempt, what is typed is taken: it waits in the queue until the
  // gateway has accepted the login.
  bool TakesTypedLines() const { return BattleChat1->Connected() || BattleChat1->AttemptPending(); }
  // The caption, with the unique name after it while connected; before, a saved profile's
  // name, so that the windows of several bots can be told apart.
  void ShowCaption();
  // The channel bot (Unit1Bot.cpp).
  void CreateBot();
  void WireBot();
  TBotSettings BotSettings() const;
  void HandBotSettings();
  // A dialog's field changed: the profile takes it, and whatever follows it hears of it.
  void SetupChanged();
  void ConfigChanged();
  void ShowAutoBan(bool On);
  void ShowSeenUsers();
  // Brings the accounts list up to the bot's sightings since it was last brought up.
  void FlushSeenUsers();
  void JoinChannel(const QString& Channel);
  bool DisplayJoinLeave() const;
  // The chat client's server is the chat API's URL.
  bool OverApi() const;
  // Over the chat API, says in red that it cannot do What and is true: the caller sends nothing.
  bool ApiCannot(TApiLack What);
  // Appends one line, joined from its parts, in one colour.
  void AddLine(TColor Color, std::initializer_list<std::string_view> Parts);
  // The log's tools (Unit1Log.cpp).
  void CreateLogTools();
  // Appends one line: with the time it arrived when Time Stamps is ticked, to the kept log when
  // Keep Logs is; Called marks a line that says your name.
  void AppendLine(TColor Color, std::initializer_list<std::string_view> Parts, bool Called);
  // A line of talk, emote or whisper that Speaker said: marked when it says your name, and
  // then, or for any whisper received (Whisper), the person is called while the window is
  // not active.
  void AddSpokenLine(TColor Color, std::initializer_list<std::string_view> Parts, std::string_view Speaker,
                     std::string_view Said, bool Whisper);
  void KeepLogsChanged(bool On);
  // The name the kept log's folder is made from (see LogsFolderName).
  const QString& LogName() const { return FAccountName.isEmpty() ? FProfile.LoginName : FAccountName; }
  // The running copy's lock follows the profile's identity (Unit1Profile.cpp).
  void HoldProfile();
  // Connecting a profile that another program runs: true when it may go ahead.
  bool MayConnectHere();
  // A change the owner commanded goes into the saved profile at once.
  void KeepOwnerChange(const TBotSettings& Before);
  void ShowFindBar(bool Show);
  // The bytes of the selected entry of the user list, as the gateway sent the name; the
  // list's index error when none is selected.
  std::string SelectedUser() const;
  // The input line's text as bytes; names put there from the user list keep their bytes.
  std::string InputBytes() const;
  void ClearInput();

  TProfile FProfile;
  TAboutBox* AboutBox = nullptr;
  TForm2* Form2 = nullptr;
  TOKBottomDlg* OKBottomDlg = nullptr;
  TOKBottomDlg3* OKBottomDlg3 = nullptr;
  // The connect toggle's attempt has already said in the log why it failed.
  bool FAttemptFailureShown = false;
  bool FPlaced = false;
  // The accounts list's rows by the lowered name they show.
  QHash<QByteArray, QListWidgetItem*> FSeenRows;
  std::uint64_t FSeenShown = 0;  // the bot's last sighting that the accounts list shows
  // Sightings are shown in batches: in a busy channel a user is seen many times a second, and
  // moving a row each time would cost more than the line it came with.
  QTimer FSeenTimer;
  std::string FLine;  // reused for every log line, so that a line costs no allocation
  // Names that a double click put into the input line, with their bytes.
  std::vector<TKnownBytes> FPickedNames;
  std::unique_ptr<TLogFile> FLogFile;
  QString FLogName;      // the name the kept log's folder was made from
  QString FAccountName;  // the account of the window's connection; empty before the first
  std::unique_ptr<TProfileLock> FProfileLock;  // the lock of FProfile.Id, when it has one
  std::unique_ptr<TNotifier> FNotifier;
  std::unique_ptr<TNotifyGroup> FNotifyGroup;  // after FNotifier, which it calls
  // The keyring (Unit1Keyring.cpp).
  void CreateKeyring();
  void ConnectAtStartNow();
  void AskForPassword(bool ConnectAfter);
  void PasswordAnswered(const QString& Key, TKeyring::TAnswer& Answer);
  // A connect while the keyring's answer is awaited waits for it (a second one stops waiting):
  // true when the click was taken so.
  bool WaitForPassword();
  void ProbeKeyring();
  void KeyringAvailable();
  // Greys Remember Password and shows why; the log says it once.
  void KeyringUnavailable(const QString& Reason);
  // Whether the saved profile of this name remembers its password.
  bool SavedWithPassword() const;
  // After Save Settings: the password into the keyring, or out of it when Remember Password was
  // unticked since it was saved.
  void KeepPassword(bool WasRemembered);
  void RemovePassword();
  // Overwrites every copy of the password the window holds.
  void WipePassword();
  enum class TKeyringState { Unknown, Available, Unavailable };
  std::unique_ptr<TKeyring> FKeyring;
  TKeyringState FKeyringState = TKeyringState::Unknown;
  bool FKeyringSaid = false;         // the log has said why the keyring cannot serve
  bool FProbing = false;             // asked whether a keyring serves
  bool FPasswordAsked = false;       // asked the keyring for the profile's password
  bool FConnectWhenAnswered = false;  // and connects when it has answered
};

// A paste of more lines than this asks before it sends them.
inline constexpr int PasteLinesWithoutAsking = 5;
// The accounts list follows the bot's sightings this long after the first one it does not show.
inline constexpr int SeenListDelayMs = 200;
// The role of a user list entry that holds the name's bytes as the gateway sent them.
inline constexpr int NameBytesRole = Qt::UserRole;
