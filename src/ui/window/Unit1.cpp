#include "Unit1.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QStatusBar>
#include <QTime>
#include <QToolButton>

#include <algorithm>
#include <utility>

#include "About.h"
#include "Bevel.h"
#include "ChannelBot.h"
#include "ChatLogPrint.h"
#include "Config.h"
#include "DialogLook.h"
#include "Dialogs.h"
#include "Help.h"
#include "Match.h"
#include "Setup.h"
#include "SpinEdit.h"

namespace {

const char* const NotConnectedStatus = "Status: [Not Connected]";

// Every handler bound to a control runs guarded: an error ends the handler and is shown in
// the standard error box, and the event loop goes on.
template <class F>
auto Guard(F f) {
  return [f = std::move(f)] { Guarded(f); };
}

QToolButton* SideButton(QWidget* Parent, const QString& Name, const QString& Caption, const QRect& Bounds) {
  QToolButton* button = MakeSpeedButton(Parent, Name, Caption, Bounds, true);
  button->setFont(LegacyFont(QStringLiteral("MS Sans Serif"), 11, true));
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

TBevel* MakeBevel(QWidget* Parent, const QString& Name, TBevel::TBevelStyle Style, const QRect& Bounds) {
  auto* bevel = new TBevel(TBevel::bsBox, Style, Parent);
  bevel->setObjectName(Name);
  bevel->setGeometry(Bounds);
  return bevel;
}

void SetBlackAndWhite(QWidget* Control) {
  QPalette pal = Control->palette();
  pal.setColor(QPalette::Base, Qt::black);
  pal.setColor(QPalette::Text, Qt::white);
  Control->setPalette(pal);
  Control->setFont(Verdana8());
}

void ShowModeless(QWidget* Window) {
  Window->show();
  Window->raise();
  Window->activateWindow();
}

}  // namespace

TForm1::TForm1(QWidget* Parent) : QMainWindow(Parent) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QString::fromLatin1(Caption));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setFont(SansSerif8());

  BattleChat1 = new TBattleChat(this);
  BattleChat1->SetName(QStringLiteral("BattleChat1"));
  // Disabled until the configuration dialog switches the anti-idle line on.
  Timer1.setObjectName(QStringLiteral("Timer1"));
  Timer1.setInterval(1000);
  Match1 = new TMatch(this);
  Match1->SetName(QStringLiteral("Match1"));
  Match1->SetCaseSensitive(false);
  Match1->SetSourceIsFile(false);

  CreateMenu();
  CreateControls();
  BindEvents();
  BindChatEvents();
  CreateBot();  // after the window's own handlers: the bot's run after them
  CreateLogTools();
  CreateKeyring();

  // Client area 601 x 404 below the menu bar, fixed.
  setFixedSize(601, MainMenu1->sizeHint().height() + 404);
}

TForm1::~TForm1() {
  // No handler may run while the window comes apart.
  RichEdit1->OnEnter = nullptr;
  Timer1.stop();
  WipePassword();
  FormDestroy(this);
}

void TForm1::SetWindows(TAboutBox* AAboutBox, TForm2* AForm2, TOKBottomDlg* AOKBottomDlg,
                        TOKBottomDlg3* AOKBottomDlg3) {
  AboutBox = AAboutBox;
  Form2 = AForm2;
  OKBottomDlg = AOKBottomDlg;
  OKBottomDlg3 = AOKBottomDlg3;
  OKBottomDlg->ShowProfile(FProfile);
  OKBottomDlg3->ShowProfile(FProfile);
  connect(OKBottomDlg, &TOKBottomDlg::SettingsChanged, this, Guard([this] { SetupChanged(); }));
  BattleChat1->SetAntiFlood(FProfile.AntiFlood);
  WireBot();
}

void TForm1::CreateMenu() {
  MainMenu1 = menuBar();
  MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
  auto item = [this](QMenu* Menu, const char* Name, const char* Caption) {
    QAction* action = Menu->addAction(QString::fromLatin1(Caption));
    action->setObjectName(QString::fromLatin1(Name));
    return action;
  };
  auto separator = [](QMenu* Menu, const char* Name) {
    QAction* action = Menu->addSeparator();
    action->setObjectName(QString::fromLatin1(Name));
    return action;
  };
  File1 = MainMenu1->addMenu(QStringLiteral("&File"));
  File1->setObjectName(QStringLiteral("File1"));
  Connect1 = item(File1, "Connect1", "&Connect");
  NewBot1 = item(File1, "NewBot1", "&New Bot");
  NewBot1->setShortcut(QKeySequence::New);
  Print1 = item(File1, "Print1", "&Print...");
  OpenLogsFolder1 = item(File1, "OpenLogsFolder1", "&Open Logs Folder");
  N1 = separator(File1, "N1");
  Exit1 = item(File1, "Exit1", "E&xit");
  Options1 = MainMenu1->addMenu(QStringLiteral("&Options"));
  Options1->setObjectName(QStringLiteral("Options1"));
  Configuration1 = item(Options1, "Configuration1", "Con&figuration...");
  Setup1 = item(Options1, "Setup1", "&Setup...");
  N2 = separator(Options1, "N2");
  Members1 = item(Options1, "Members1", "&Accounts...");
  Channel1 = item(Options1, "Channel1", "&Channel...");
  // "C" is the channel's: each item has a letter of its own.
  Commands1 = item(Options1, "Commands1", "Co&mmands...");
  Response1 = item(Options1, "Response1", "&Response...");
  N3 = separator(Options1, "N3");
  SaveSettings1 = item(Options1, "SaveSettings1", "Sa&ve Settings");
  ForgetSettings1 = item(Options1, "ForgetSettings1", "For&get Settings");
  N4 = separator(Options1, "N4");
  // Each switch's item is ticked as the switch stands and changes it when clicked.
  auto option = [&](const char* Name, const char* Caption, bool TWindowOptions::*Field) {
    QAction* action = item(Options1, Name, Caption);
    action->setCheckable(true);
    action->setChecked(FProfile.Options.*Field);
    connect(action, &QAction::toggled, this, [this, Field](bool On) { FProfile.Options.*Field = On; });
    return action;
  };
  ReconnectAutomatically1 =
      option("ReconnectAutomatically1", "R&econnect Automatically", &TWindowOptions::ReconnectAutomatically);
  ConnectAtStart1 = option("ConnectAtStart1", "Connect a&t Start", &TWindowOptions::ConnectAtStart);
  TimeStamps1 = option("TimeStamps1", "T&ime Stamps", &TWindowOptions::TimeStamps);
  KeepLogs1 = option("KeepLogs1", "&Keep Logs", &TWindowOptions::KeepLogs);
  Notify1 = option("Notify1", "&Notify", &TWindowOptions::Notify);
  RememberPassword1 = option("RememberPassword1", "Remember &Password", &TWindowOptions::RememberPassword);
  Help1 = MainMenu1->addMenu(QStringLiteral("&Help"));
  Help1->setObjectName(QStringLiteral("Help1"));
  Contents1 = item(Help1, "Contents1", "&Help");
  About1 = item(Help1, "About1", "&About...");
}

void TForm1::SetOptions(const TWindowOptions& Value) {
  // Through the items, so that whatever follows a switch hears of its change.
  ReconnectAutomatically1->setChecked(Value.ReconnectAutomatically);
  ConnectAtStart1->setChecked(Value.ConnectAtStart);
  TimeStamps1->setChecked(Value.TimeStamps);
  KeepLogs1->setChecked(Value.KeepLogs);
  Notify1->setChecked(Value.Notify);
  RememberPassword1->setChecked(Value.RememberPassword);
}

void TForm1::CreateControls() {
  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("ClientArea"));
  client->setFixedSize(601, 385);
  setCentralWidget(client);

  Bevel1 = MakeBevel(client, QStringLiteral("Bevel1"), TBevel::bsLowered, {0, 0, 601, 385});

  Button1 = new QPushButton(QStringLiteral("Connect"), client);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(8, 8, 96, 25);
  Bevel2 = MakeBevel(client, QStringLiteral("Bevel2"), TBevel::bsRaised, {8, 35, 96, 3});
  SpeedButton1 = SideButton(client, QStringLiteral("SpeedButton1"), QStringLiteral("Auto-Ban"), {8, 41, 96, 40});
  SpeedButton5 = SideButton(client, QStringLiteral("SpeedButton5"), QStringLiteral("Ban"), {8, 81, 96, 40});
  SpeedButton2 = SideButton(client, QStringLiteral("SpeedButton2"), QStringLiteral("Channel"), {8, 121, 96, 40});
  SpeedButton4 = SideButton(client, QStringLiteral("SpeedButton4"), QStringLiteral("Scan Allies"), {8, 161, 96, 41});
  SpeedButton6 = SideButton(client, QStringLiteral("SpeedButton6"), QStringLiteral("Squelch"), {8, 201, 96, 41});
  SpeedButton3 = SideButton(client, QStringLiteral("SpeedButton3"), QStringLiteral("User Info"), {8, 241, 96, 40});
  SpeedButton7 = SideButton(client, QStringLiteral("SpeedButton7"), QStringLiteral("Exit"), {8, 281, 96, 41});
  Bevel3 = MakeBevel(client, QStringLiteral("Bevel3"), TBevel::bsRaised, {8, 326, 96, 3});

  RichEdit1 = new TChatLog(client);
  RichEdit1->setObjectName(QStringLiteral("RichEdit1"));
  RichEdit1->setGeometry(104, 8, 353, 321);

  Panel1 = new QLabel(QStringLiteral("Blizzard Chat 1"), client);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setGeometry(456, 8, 137, 17);
  Panel1->setFrameStyle(QFrame::Box | QFrame::Plain);
  Panel1->setAlignment(Qt::AlignCenter);
  // A channel name is shown as it is, even one that looks like markup.
  Panel1->setTextFormat(Qt::PlainText);

  ListBox1 = new QListWidget(client);
  ListBox1->setObjectName(QStringLiteral("ListBox1"));
  ListBox1->setGeometry(456, 24, 137, 305);
  ListBox1->setSortingEnabled(true);
  ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
  SetBlackAndWhite(ListBox1);
  SetItemHeight(ListBox1, 13);
  ListBox1->setAccessibleName(QStringLiteral("Users in the channel"));

  Panel2 = new QWidget(client);
  Panel2->setObjectName(QStringLiteral("Panel2"));
  Panel2->setGeometry(8, 336, 585, 41);
  // Outer bevel raised, inner bevel lowered.
  MakeBevel(Panel2, QStringLiteral("Panel2Outer"), TBevel::bsRaised, {0, 0, 585, 41});
  MakeBevel(Panel2, QStringLiteral("Panel2Inner"), TBevel::bsLowered, {1, 1, 583, 39});

  Label1 = new QLabel(QStringLiteral("Send:"), Panel2);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setGeometry(8, 11, 42, 20);
  Label1->setFont(LegacyFont(QStringLiteral("MS Sans Serif"), 16));

  Edit1 = new TInputLine(Panel2);
  Edit1->setObjectName(QStringLiteral("Edit1"));
  Edit1->setGeometry(56, 10, 393, 21);
  SetBlackAndWhite(Edit1);
  Edit1->setAccessibleName(QStringLiteral("Message to send"));

  SpeedButton8 = MakeSpeedButton(Panel2, QStringLiteral("SpeedButton8"), QStringLiteral("Send"), {448, 10, 65, 21}, false);
  SpeedButton8->setFocusPolicy(Qt::NoFocus);
  SpeedButton9 =
      MakeSpeedButton(Panel2, QStringLiteral("SpeedButton9"), QStringLiteral("Whisper"), {512, 10, 65, 21}, false);
  SpeedButton9->setFocusPolicy(Qt::NoFocus);

  // The bevel frames lie under the controls.
  Bevel1->lower();

  StatusBar1 = statusBar();
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  StatusBar1->setSizeGripEnabled(false);
  StatusBar1->setFixedHeight(19);
  const char* const panelTexts[2] = {NotConnectedStatus, "Channel: [None]"};
  for (int i = 0; i < 2; ++i) {
    StatusPanels[i] = new QLabel(QString::fromLatin1(panelTexts[i]), StatusBar1);
    StatusPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    StatusPanels[i]->setFixedWidth(200);
    StatusPanels[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    StatusBar1->addWidget(StatusPanels[i]);
  }
  QueuePanel = new QLabel(StatusBar1);
  QueuePanel->setObjectName(QStringLiteral("QueuePanel"));
  QueuePanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  StatusBar1->addWidget(QueuePanel, 1);
  QueuePanel->hide();

  Edit1->installEventFilter(this);
  ListBox1->viewport()->installEventFilter(this);
}

void TForm1::BindEvents() {
  connect(Button1, &QPushButton::clicked, this, Guard([this] { Connect1Click(Button1); }));
  connect(Connect1, &QAction::triggered, this, Guard([this] { Connect1Click(Connect1); }));
  connect(Edit1, &QLineEdit::returnPressed, this, Guard([this] { Edit1KeyPress(Edit1, '\r'); }));
  connect(SpeedButton8, &QToolButton::clicked, this, Guard([this] { SpeedButton8Click(SpeedButton8); }));
  connect(SpeedButton9, &QToolButton::clicked, this, Guard([this] { SpeedButton9Click(SpeedButton9); }));
  connect(SpeedButton6, &QToolButton::clicked, this, Guard([this] { SpeedButton6Click(SpeedButton6); }));
  connect(SpeedButton5, &QToolButton::clicked, this, Guard([this] { SpeedButton5Click(SpeedButton5); }));
  connect(SpeedButton1, &QToolButton::clicked, this, Guard([this] { SpeedButton1Click(SpeedButton1); }));
  connect(SpeedButton2, &QToolButton::clicked, this, Guard([this] { Channel1Click(SpeedButton2); }));
  connect(SpeedButton4, &QToolButton::clicked, this, Guard([this] { SpeedButton4Click(SpeedButton4); }));
  connect(SpeedButton3, &QToolButton::clicked, this, Guard([this] { SpeedButton3Click(SpeedButton3); }));
  connect(SaveSettings1, &QAction::triggered, this, Guard([this] { SaveSettings1Click(SaveSettings1); }));
  connect(ForgetSettings1, &QAction::triggered, this, Guard([this] { ForgetSettings1Click(ForgetSettings1); }));
  connect(SpeedButton7, &QToolButton::clicked, this, Guard([this] { SpeedButton7Click(SpeedButton7); }));
  connect(&Timer1, &QTimer::timeout, this, Guard([this] { Timer1Timer(&Timer1); }));
  // The chat client follows the switch, also when saved settings set it.
  BattleChat1->SetReconnectAutomatically(ReconnectAutomatically1->isChecked());
  connect(ReconnectAutomatically1, &QAction::toggled, this,
          Guard([this] { BattleChat1->SetReconnectAutomatically(ReconnectAutomatically1->isChecked()); }));
  connect(Print1, &QAction::triggered, this, Guard([this] { Print1Click(Print1); }));
  connect(Exit1, &QAction::triggered, this, Guard([this] { Exit1Click(Exit1); }));
  connect(NewBot1, &QAction::triggered, this, Guard([this] {
            if (OnNewBot) OnNewBot(NewBot1);
          }));
  connect(Configuration1, &QAction::triggered, this, Guard([this] { Configuration1Click(Configuration1); }));
  connect(Setup1, &QAction::triggered, this, Guard([this] { Setup1Click(Setup1); }));
  connect(Members1, &QAction::triggered, this, Guard([this] { Members1Click(Members1); }));
  connect(Channel1, &QAction::triggered, this, Guard([this] { Channel1Click(Channel1); }));
  connect(Commands1, &QAction::triggered, this, Guard([this] { Commands1Click(Commands1); }));
  connect(Response1, &QAction::triggered, this, Guard([this] { Response1Click(Response1); }));
  connect(Contents1, &QAction::triggered, this, Guard([this] { Contents1Click(Contents1); }));
  connect(About1, &QAction::triggered, this, Guard([this] { About1Click(About1); }));
  RichEdit1->OnEnter = [this](TObject* Sender) { Guarded([&] { RichEdit1Enter(Sender); }); };
  Edit1->OnPasteLines = [this](TObject* Sender, QStringList Lines) {
    Guarded([&] { Edit1PasteLines(Sender, std::move(Lines)); });
  };
}

bool TForm1::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == ListBox1->viewport() && Event->type() == QEvent::MouseButtonDblClick) {
    Guarded([this] { ListBox1DblClick(ListBox1); });
    return false;
  }
  if (Watched == Edit1 && Event->type() == QEvent::KeyPress) {
    // The log never keeps the focus, so Ctrl+C in the input line copies the log's selection
    // when the input line has none of its own.
    auto* key = static_cast<QKeyEvent*>(Event);
    if (key->matches(QKeySequence::Copy) && !Edit1->hasSelectedText() && RichEdit1->HasSelection()) {
      RichEdit1->Copy();
      return true;
    }
  }
  return QMainWindow::eventFilter(Watched, Event);
}

void TForm1::ShowLinkState() {
  if (!BattleChat1) return;
  const TLinkState state = BattleChat1->LinkState();
  QString status;
  switch (state) {
    case TLinkState::NotConnected: status = QString::fromLatin1(NotConnectedStatus); break;
    case TLinkState::Connecting: status = QStringLiteral("Status: Connecting..."); break;
    case TLinkState::LoggingIn: status = QStringLiteral("Status: Logging in..."); break;
    case TLinkState::Connected: status = QStringLiteral("Status: Connected"); break;
    case TLinkState::WaitingToReconnect:
      // The time of the next attempt rather than a countdown: nothing needs to tick meanwhile.
      status = QStringLiteral("Status: Reconnecting at %1")
                   .arg(QTime::currentTime().addMSecs(static_cast<int>(BattleChat1->ReconnectDelay())).toString(
                       QStringLiteral("HH:mm:ss")));
      break;
  }
  StatusPanels[0]->setText(status);
  // Whatever runs, the toggle ends it.
  const bool running = state != TLinkState::NotConnected;
  Connect1->setText(QString::fromLatin1(running ? "&Disconect" : "&Connect"));
  Button1->setText(QString::fromLatin1(running ? "Disconnect" : "Connect"));
  ShowCaption();
}

void TForm1::ShowCaption() {
  QString caption = QString::fromLatin1(Caption);
  if (BattleChat1 && BattleChat1->Connected() && !BattleChat1->UniqueName().empty())
    caption += QStringLiteral(" - ") + FromBytes(BattleChat1->UniqueName());
  else if (!FProfile.Id.isEmpty())
    caption += QStringLiteral(" - ") + FProfile.ProfileName();
  setWindowTitle(caption);
}

void TForm1::Connect1Click(TObject*) {
  // The log is cleared first, so that what the click itself reports (lines not sent, an attempt
  // that fails at once) stays in it.
  RichEdit1->Clear();
  const TLinkState state = BattleChat1->LinkState();
  if (state != TLinkState::NotConnected) {
    BattleChat1->Disconnect();
    if (state == TLinkState::Connecting) AddLine(clBlue, {"<<< Connection attempt cancelled >>>"});
    if (state == TLinkState::WaitingToReconnect) AddLine(clBlue, {"<<< Reconnecting stopped >>>"});
    ShowLinkState();
    return;
  }
  if (WaitForPassword()) return;
  // A line break or NUL in the login would end the login line early and send the rest as
  // lines of their own (the password among them, as talk): such a login is never sent.
  const auto unsafe = [](const QString& Text) {
    return Text.contains(QLatin1Char('\r')) || Text.contains(QLatin1Char('\n')) || Text.contains(QChar(0));
  };
  const QString password = FProfile.Password.Text();
  for (const auto& [field, name] :
       {std::pair{&std::as_const(FProfile.LoginName), "username"}, std::pair{&password, "password"}}) {
    if (!unsafe(*field)) continue;
    AddLine(clRed, {"<<< Cannot connect: the ", name,
                    " holds a line break or a NUL character; correct it in Options, Setup... >>>"});
    return;
  }
  // One copy of a profile runs: connecting one that another program runs is asked first.
  if (!MayConnectHere()) return;
  // The kept log's folder is this connection's account from now on, whatever Setup says.
  FAccountName = FProfile.LoginName.trimmed();
  BattleChat1->SetUserName(ToBytes(FProfile.LoginName));
  BattleChat1->SetPassword(ToBytes(password));
  BattleChat1->SetServer(ToBytes(FProfile.Server));
  BattleChat1->SetPort(FProfile.Port);
  BattleChat1->SetCredentialsAccepted(FProfile.LoggedInBefore);
  FAttemptFailureShown = false;
  std::string reason;
  switch (BattleChat1->Connect()) {
    case 0:
      break;
    case 1:
      reason = "enter a username in Options, Setup...";
      break;
    case 2:
      reason = "enter a server in Options, Setup...";
      break;
    case 3:
      reason = "enter a port in Options, Setup...";
      break;
    case 4:
      reason = "the port must be a number from 1 to 65535";
      break;
    case 7:
      reason = "the server name is longer than 255 characters";
      break;
    case 8:
      reason = BattleChat1->ConnectRefusal();
      break;
    default:
      reason = "the connection could not be started";
      break;
  }
  ShowLinkState();
  // An attempt that did not start, or failed at once, must not read as connected.
  if (BattleChat1->LinkState() != TLinkState::NotConnected || FAttemptFailureShown) return;
  AddLine(clRed, {"<<< Cannot connect: ", reason, " >>>"});
}

void TForm1::Edit1KeyPress(TObject*, char Key) {
  if (Key != '\r' || !TakesTypedLines()) return;
  BattleChat1->SendLine(InputBytes());
  ChannelBot1->PersonSpoke();  // the idle count starts again
  ClearInput();
}

void TForm1::Edit1PasteLines(TObject*, QStringList Lines) {
  const std::string count = std::to_string(Lines.size());
  if (!TakesTypedLines()) {
    AddLine(clRed, {"<<< Not connected: the ", count, " pasted lines were not sent >>>"});
    return;
  }
  if (Lines.size() > PasteLinesWithoutAsking &&
      ShowMessageBox("Send the " + count + " pasted lines, each as its own chat line?", ApplicationTitle(),
                     MB_OKCANCEL) != IDOK)
    return;
  // The box's own loop may have seen the connection end.
  if (!BattleChat1 || !TakesTypedLines()) {
    AddLine(clRed, {"<<< Not connected: the ", count, " pasted lines were not sent >>>"});
    return;
  }
  for (const QString& line : Lines) BattleChat1->SendLine(ToBytes(line));
}

void TForm1::SpeedButton8Click(TObject*) {
  if (!TakesTypedLines()) return;
  BattleChat1->SendLine(InputBytes());
  ChannelBot1->PersonSpoke();  // the idle count starts again
  ClearInput();
}

std::string TForm1::SelectedUser() const {
  const int index = SelectedIndex(ListBox1);
  if (index < 0 || index >= ListBox1->count())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  const QListWidgetItem* item = ListBox1->item(index);
  const QVariant bytes = item->data(NameBytesRole);
  if (!bytes.isValid()) return ToBytes(item->text());
  const QByteArray name = bytes.toByteArray();
  return std::string(name.constData(), static_cast<std::size_t>(name.size()));
}

std::string TForm1::InputBytes() const { return ToBytes(Edit1->text(), FPickedNames); }

void TForm1::ClearInput() {
  Edit1->clear();
  FPickedNames.clear();
}

void TForm1::SpeedButton9Click(TObject*) {
  if (!BattleChat1->Connected()) return;
  const std::string name = SelectedUser();
  BattleChat1->SendLine("/w " + name + " " + InputBytes());
  ChannelBot1->PersonSpoke();
  ClearInput();
}

void TForm1::SpeedButton6Click(TObject*) {
  // Over the chat API nothing is sent, and the input line keeps what was typed.
  if (!BattleChat1->Connected() || ApiCannot(TApiLack::Squelch)) return;
  const std::string name = SelectedUser();
  BattleChat1->SendLine("/squelch " + name);
  ClearInput();
}

void TForm1::SpeedButton5Click(TObject*) {
  if (!BattleChat1->Connected()) return;
  const std::string name = SelectedUser();
  BattleChat1->SendLine("/ban " + name);
  ClearInput();
}

void TForm1::ListBox1DblClick(TObject*) {
  const std::string name = SelectedUser();
  const QString shown = FromBytes(name);
  Edit1->setText(Edit1->text() + shown);
  // The name goes out as the gateway sent it, whatever the screen made of its bytes.
  if (std::none_of(FPickedNames.begin(), FPickedNames.end(), [&](const TKnownBytes& k) { return k.Bytes == name; }))
    FPickedNames.push_back({shown, name});
}

void TForm1::Print1Click(TObject*) {
  const QPrinterInfo printer = QPrinterInfo::defaultPrinter();
  if (printer.isNull()) throw Exception("There is no default printer currently selected");
  QPrinter job(printer, QPrinter::HighResolution);
  PrintLog(job);
}

void TForm1::PrintLog(QPrinter& Printer) {
  PrintChatLog(*RichEdit1, Printer, QString::fromLatin1(PrintTitle), this);
}

void TForm1::Setup1Click(TObject*) { ShowModeless(OKBottomDlg); }
void TForm1::Configuration1Click(TObject*) { OKBottomDlg3->ShowPage(QStringLiteral("Standard")); }
void TForm1::Members1Click(TObject*) { OKBottomDlg3->ShowPage(QStringLiteral("Accounts")); }
void TForm1::Channel1Click(TObject*) { OKBottomDlg3->ShowPage(QStringLiteral("Channels")); }
void TForm1::Commands1Click(TObject*) { OKBottomDlg3->ShowPage(QStringLiteral("Commands")); }
void TForm1::Response1Click(TObject*) { OKBottomDlg3->ShowPage(QStringLiteral("Response")); }
void TForm1::Contents1Click(TObject*) { ShowModeless(Form2); }
void TForm1::About1Click(TObject*) { ShowModeless(AboutBox); }

void TForm1::FormShow(TObject*) { Edit1->setFocus(); }
void TForm1::RichEdit1Enter(TObject*) { Edit1->setFocus(); }

void TForm1::Exit1Click(TObject*) {
  if (OnExitProgram)
    OnExitProgram(this);
  else
    close();
}
void TForm1::SpeedButton7Click(TObject*) { close(); }

void TForm1::FormDestroy(TObject*) {
  if (!BattleChat1) return;
  BattleChat1->Disconnect();
  delete BattleChat1;
  BattleChat1 = nullptr;
}

void TForm1::showEvent(QShowEvent* Event) {
  QMainWindow::showEvent(Event);
  if (!FPlaced) {
    FPlaced = true;
    CenterOnScreen(this);
  }
  Guarded([this] { FormShow(this); });
}

void TForm1::closeEvent(QCloseEvent* Event) {
  Event->accept();
  // What the window typed or was given goes with it: the setup dialog's field too.
  WipePassword();
  if (OKBottomDlg) OKBottomDlg->Edit2->clear();
  if (!OnClosed) {
    // A window on its own: closing it ends the program, whatever other windows are open.
    QCoreApplication::quit();
    return;
  }
  // One of several: its connection ends now, the program that holds it lets it go afterwards.
  Timer1.stop();
  if (BattleChat1) BattleChat1->Disconnect();
  ShowLinkState();
  OnClosed(this);
}
