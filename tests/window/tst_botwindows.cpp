// Several bot windows in one program, against the in-process gateway: a window per saved profile
// at start, New Bot gives a window with everything of its own, two windows on two accounts never
// mix, closing one keeps the other connected, E&xit and the owner's !shutdown close all, Forget
// Settings, Connect at Start, captions name each bot, and the log's lines as they go to standard
// output without a screen.

#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

#include "BotWindows.h"
#include "CommandLine.h"
#include "InProcessGateway.h"
#include "LogOutput.h"
#include "RadioGroup.h"
#include "Settings.h"
#include "UiFixture.h"

namespace {

constexpr int Timeout = 20000;

// Points a bot's setup at the gateway with its own account and home channel.
void PointAt(TBotWindow& W, quint16 Port, const QString& Name, const QString& Home) {
  W.OKBottomDlg()->Edit1->setText(Name);
  W.OKBottomDlg()->Edit2->setText(QStringLiteral("pw"));
  W.OKBottomDlg()->Edit3->setText(Home);
  W.OKBottomDlg()->ComboBox1->setEditText(QStringLiteral("127.0.0.1"));
  W.OKBottomDlg()->SpinEdit1->SetText(QString::number(Port));
}

TProfile Named(const QString& Name, quint16 Port = 6112, bool ConnectAtStart = false) {
  TProfile p;
  p.LoginName = Name;
  p.Password = QStringLiteral("pw");
  p.Server = QStringLiteral("127.0.0.1");
  p.Port = Port;
  p.HomeChannel = QStringLiteral("Home of ") + Name;
  p.Options.ConnectAtStart = ConnectAtStart;
  return p;
}

// The in-process gateway on a port a profile can hold (the setup's port field goes up to 9999),
// the first free one from a place that differs between runs.
class TLowPortGateway {
 public:
  TLowPortGateway() : FGateway(quietConfig()) {
    const int start = 2000 + static_cast<int>(QCoreApplication::applicationPid() % 7000);
    for (int i = 0; i < 7000 && !FPort; ++i) {
      const auto port = static_cast<quint16>(2000 + (start - 2000 + i) % 7999);
      if (FGateway.listen(QHostAddress(QHostAddress::LocalHost), port)) FPort = port;
    }
  }
  quint16 Port() const { return FPort; }

 private:
  gateway::TcpGateway FGateway;
  quint16 FPort = 0;
};

// Saves a profile made for the test (SaveProfile gives the one it is handed its identity).
bool Save(TProfile Profile) { return SaveProfile(Profile); }

QStringList Names(const TBotWindows& Windows) {
  QStringList names;
  for (const TForm1* form : Windows.Forms()) names << form->Profile().ProfileName();
  return names;
}

// Answers every box with the given button, and keeps them.
class TBoxAnswer {
 public:
  explicit TBoxAnswer(int Answer)
      : FOld(SetMessageBoxHook([this, Answer](const MessageBoxRequest& Box) {
          Boxes.push_back(Box);
          return Answer;
        })) {}
  ~TBoxAnswer() { SetMessageBoxHook(FOld); }
  TBoxAnswer(const TBoxAnswer&) = delete;
  TBoxAnswer& operator=(const TBoxAnswer&) = delete;
  std::vector<MessageBoxRequest> Boxes;

 private:
  MessageBoxHook FOld;
};

bool LogHas(const TForm1* F, const QString& Piece) {
  for (std::size_t i = 0; i < F->RichEdit1->Count(); ++i)
    if (F->RichEdit1->LineText(i).contains(Piece)) return true;
  return false;
}

// Connects with the button and waits until the bot is in its home channel.
bool ConnectInto(TForm1* F, const QString& Home) {
  QTest::mouseClick(F->Button1, Qt::LeftButton);
  return QTest::qWaitFor([&] { return F->BattleChat1->Connected() && F->BattleChat1->CurrentChannel() == Home.toStdString(); },
                         Timeout);
}

}  // namespace

class tst_BotWindows : public QObject {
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

  void windowsAtStart_data();
  void windowsAtStart();
  void serverForRun_data();
  void serverForRun();
  void oneWindowFileAtStart();
  void damagedFileAtStart();
  void forgetSettings();
  void forgetAfterRename();
  void sameLoginNameAtStart();
  void profileRunElsewhere();
  void profileRunElsewhereWithoutScreen();
  void connectAtStart();
  void newBotHasItsOwn();
  void accountsDoNotMix();
  void closingOneKeepsTheOther_data();
  void closingOneKeepsTheOther();
  void everyWindowCloses_data();
  void everyWindowCloses();
  void captionNamesTheBot();
  void windowsCanBeToldApart();
  void logLinesNameTheWindow();
  void logOutput_data();
  void logOutput();
  void logOutputBatches();
  void logOutputStopsOnFailure();
};

void tst_BotWindows::windowsAtStart_data() {
  QTest::addColumn<QStringList>("saved");
  QTest::addColumn<QString>("only");
  QTest::addColumn<bool>("opened");
  QTest::addColumn<QStringList>("windows");
  QTest::newRow("none saved") << QStringList{} << "" << true << QStringList{"Guest"};
  QTest::newRow("one") << QStringList{"amy"} << "" << true << QStringList{"amy"};
  QTest::newRow("three, in the order saved") << QStringList{"cy", "amy", "bob"} << "" << true
                                             << QStringList{"cy", "amy", "bob"};
  QTest::newRow("only one of three") << QStringList{"cy", "amy", "bob"} << "amy" << true << QStringList{"amy"};
  QTest::newRow("only, case ignored") << QStringList{"cy", "amy"} << "AMY" << true << QStringList{"amy"};
  QTest::newRow("only, not saved") << QStringList{"cy", "amy"} << "zed" << false << QStringList{};
  QTest::newRow("only, none saved") << QStringList{} << "zed" << false << QStringList{};
}

void tst_BotWindows::windowsAtStart() {
  QFETCH(QStringList, saved);
  QFETCH(QString, only);
  QFETCH(bool, opened);
  QFETCH(QStringList, windows);
  for (const QString& name : saved) QVERIFY(Save(Named(name)));
  TBoxRecorder boxes;
  TBotWindows start;
  QString error;
  QCOMPARE(start.OpenAtStart(only, nullptr, &error), opened);
  QCOMPARE(Names(start), windows);
  for (TForm1* form : start.Forms()) {
    QVERIFY(form->isVisible());
    // Each window shows its own profile in its own dialogs.
    QCOMPARE(start.Find(form)->OKBottomDlg()->Edit1->text(), form->Profile().LoginName);
    if (form->Profile().LoginName != QLatin1String("Guest"))
      QCOMPARE(form->Profile().HomeChannel, QStringLiteral("Home of ") + form->Profile().LoginName);
  }
  if (!opened) {
    QVERIFY2(error.contains(QStringLiteral("no saved profile named '%1'").arg(only)), qPrintable(error));
    for (const QString& name : saved) QVERIFY2(error.contains(name), qPrintable(error));
  }
  QVERIFY(boxes.Boxes.empty());
}

void tst_BotWindows::serverForRun_data() {
  QTest::addColumn<QStringList>("saved");
  QTest::newRow("none saved") << QStringList{};
  QTest::newRow("two saved") << QStringList{"amy", "bob"};
}

// The server given for one run (the local gateway of a first run) is what every window shows
// and connects to; the saved profiles keep their own.
void tst_BotWindows::serverForRun() {
  QFETCH(QStringList, saved);
  for (const QString& name : saved) {
    TProfile p = Named(name);
    p.Server = QStringLiteral("saved.example");
    QVERIFY(SaveProfile(p));
  }
  TBoxRecorder boxes;
  TBotWindows start;
  start.SetServerForRun(QStringLiteral("127.0.0.9"));
  QVERIFY(start.OpenAtStart({}));
  QCOMPARE(start.Count(), std::size_t(std::max<qsizetype>(saved.size(), 1)));
  for (TForm1* form : start.Forms()) {
    QCOMPARE(form->Profile().Server, QStringLiteral("127.0.0.9"));
    QCOMPARE(start.Find(form)->OKBottomDlg()->ComboBox1->currentText(), QStringLiteral("127.0.0.9"));
  }
  // A window opened later in the run (New Bot) is pointed there too.
  QCOMPARE(start.Open()->Profile().Server, QStringLiteral("127.0.0.9"));
  QCOMPARE(SavedProfiles(), saved);
  for (const QString& name : saved) QCOMPARE(LoadProfile(name)->Server, QStringLiteral("saved.example"));
  QVERIFY(boxes.Boxes.empty());
}

void tst_BotWindows::oneWindowFileAtStart() {
  // A file saved by the one-window program.
  QDir().mkpath(QFileInfo(SettingsFileName()).path());
  QFile file(SettingsFileName());
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write("Format=1\n[Setup]\nName=Keeper\nServer=127.0.0.1\nPort=6200\nHomeChannel=Home\n"
             "[Configuration]\nEdit14=Boss\n[Options]\nConnectAtStart=false\n");
  file.close();
  TBoxRecorder boxes;
  TBotWindows start;
  QVERIFY(start.OpenAtStart({}));
  QCOMPARE(Names(start), QStringList{"Keeper"});
  const TProfile& p = start.Forms()[0]->Profile();
  QCOMPARE(p.Port, 6200);
  QCOMPARE(p.Bot.Owner, std::string("Boss"));
  TBotWindows only;
  QVERIFY(only.OpenAtStart(QStringLiteral("Keeper")));
  QCOMPARE(Names(only), QStringList{"Keeper"});
  QVERIFY(boxes.Boxes.empty());
}

void tst_BotWindows::damagedFileAtStart() {
  QDir().mkpath(QFileInfo(SettingsFileName()).path());
  QFile file(SettingsFileName());
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write("this is no settings file\n\x01\x02");
  file.close();
  TBoxRecorder boxes;
  TBotWindows start;
  QVERIFY(start.OpenAtStart({}));
  // Still a window to work in, and the person is told once.
  QCOMPARE(Names(start), QStringList{"Guest"});
  QCOMPARE(boxes.Boxes.size(), std::size_t(1));
  QVERIFY(boxes.Boxes[0].Flags & MB_ICONERROR);
  // Asked for by name, the profile cannot be found: said on standard error by the program.
  TBotWindows only;
  QString error;
  QVERIFY(!only.OpenAtStart(QStringLiteral("amy"), nullptr, &error));
  QVERIFY(!error.isEmpty());
  QCOMPARE(only.Count(), std::size_t(0));
}

void tst_BotWindows::forgetSettings() {
  QVERIFY(Save(Named("amy")));
  QVERIFY(Save(Named("bob")));
  TBotWindows windows;
  QVERIFY(windows.OpenAtStart({}));
  TForm1* amy = windows.Forms()[0];
  {
    TBoxAnswer cancel(IDCANCEL);
    amy->ForgetSettings1->trigger();
    QCOMPARE(cancel.Boxes.size(), std::size_t(1));
    QVERIFY(cancel.Boxes[0].Text.find("Forget the saved settings of amy?") == 0);
    QCOMPARE(cancel.Boxes[0].Flags, unsigned(MB_OKCANCEL));
  }
  QCOMPARE(SavedProfiles(), QStringList({"amy", "bob"}));
  {
    TBoxAnswer ok(IDOK);
    amy->ForgetSettings1->trigger();
    QCOMPARE(ok.Boxes.size(), std::size_t(1));
  }
  QCOMPARE(SavedProfiles(), QStringList({"bob"}));
  QVERIFY(LogHas(amy, QStringLiteral("Saved settings of amy forgotten")));
  // The window keeps its settings; a second time there is nothing to forget, and no question.
  QCOMPARE(amy->Profile().LoginName, QStringLiteral("amy"));
  {
    TBoxAnswer ok(IDOK);
    amy->ForgetSettings1->trigger();
    QVERIFY(ok.Boxes.empty());
  }
  QVERIFY(LogHas(amy, QStringLiteral("No settings are saved for amy")));
  // Saved again from the window, it is back.
  amy->SaveSettings1->trigger();
  QCOMPARE(SavedProfiles(), QStringList({"bob", "amy"}));
}

// Forget Settings finds the window's saved profile by its identity, whatever Setup's login name
// says now, and names it as it was saved.
void tst_BotWindows::forgetAfterRename() {
  QVERIFY(Save(Named("amy")));
  QVERIFY(Save(Named("bob")));
  TBotWindows windows;
  QVERIFY(windows.OpenAtStart({}));
  TForm1* amy = windows.Forms()[0];
  windows.Find(amy)->OKBottomDlg()->Edit1->setText(QStringLiteral("amelia"));
  {
    TBoxAnswer ok(IDOK);
    amy->ForgetSettings1->trigger();
    QCOMPARE(ok.Boxes.size(), std::size_t(1));
    QVERIFY(ok.Boxes[0].Text.find("Forget the saved settings of amy?") == 0);
  }
  QCOMPARE(SavedProfiles(), QStringList({"bob"}));
  QVERIFY(LogHas(amy, QStringLiteral("Saved settings of amy forgotten")));
  QCOMPARE(amy->Profile().LoginName, QStringLiteral("amelia"));
}

// Two saved profiles with one login name each get their window at start; --profile with that
// name is refused, naming their identities, and each identity opens its own.
void tst_BotWindows::sameLoginNameAtStart() {
  TProfile first = Named("amy"), second = Named("amy");
  first.Bot.Owner = "Ann";
  second.Bot.Owner = "Bea";
  QVERIFY(SaveProfile(first));
  QVERIFY(SaveProfile(second));
  TBoxRecorder boxes;
  {
    TBotWindows windows;
    QVERIFY(windows.OpenAtStart({}));
    QCOMPARE(Names(windows), QStringList({"amy", "amy"}));
    QCOMPARE(windows.Forms()[0]->Profile().Bot.Owner, std::string("Ann"));
    QCOMPARE(windows.Forms()[1]->Profile().Bot.Owner, std::string("Bea"));
  }
  TBotWindows refused;
  QString error;
  int status = 0;
  QVERIFY(!refused.OpenAtStart(QStringLiteral("AMY"), nullptr, &error, &status));
  QCOMPARE(status, UsageErrorStatus);
  QVERIFY2(error.contains(QStringLiteral("2 saved profiles have the login name 'AMY'; give one of %1, %2")
                              .arg(first.Id, second.Id)),
           qPrintable(error));
  QCOMPARE(refused.Count(), std::size_t(0));
  TBotWindows only;
  QVERIFY(only.OpenAtStart(second.Id));
  QCOMPARE(only.Forms()[0]->Profile().Bot.Owner, std::string("Bea"));
  QVERIFY(boxes.Boxes.empty());
}

// A profile that another program runs opens with a line that says which process runs it; it
// does not connect by itself (Connect at Start), and Connect asks first. Once the other has
// let it go, Connect takes it without asking.
void tst_BotWindows::profileRunElsewhere() {
  TLowPortGateway gateway;
  QVERIFY(gateway.Port());
  QVERIFY(Save(Named("amy", gateway.Port(), true)));
  QVERIFY(Save(Named("bob", gateway.Port(), true)));
  auto elsewhere = std::make_unique<TProfileLock>(SavedProfileIds()[0]);
  QCOMPARE(elsewhere->TryLock(), TProfileLock::TResult::Taken);
  TBotWindows windows;
  QVERIFY(windows.OpenAtStart({}));
  TForm1* amy = windows.Forms()[0];
  TForm1* bob = windows.Forms()[1];
  const QString process = QStringLiteral("process %1").arg(QCoreApplication::applicationPid());
  QVERIFY(LogHas(amy, QStringLiteral("Profile amy is already running in ") + process));
  QVERIFY(amy->ProfileHeldElsewhere());
  QVERIFY(!bob->ProfileHeldElsewhere());
  QVERIFY(!LogHas(bob, QStringLiteral("already running")));
  // Bob connects at start; Amy does not.
  QVERIFY(QTest::qWaitFor([&] { return bob->BattleChat1->Connected(); }, Timeout));
  QVERIFY(!amy->BattleChat1->Connected() && !amy->BattleChat1->AttemptPending());
  {
    TBoxAnswer cancel(IDCANCEL);
    QTest::mouseClick(amy->Button1, Qt::LeftButton);
    QCOMPARE(cancel.Boxes.size(), std::size_t(1));
    const QString asked = QString::fromStdString(cancel.Boxes[0].Text);
    QVERIFY2(asked.startsWith(QStringLiteral("Profile amy is already running in ") + process), qPrintable(asked));
    QVERIFY(asked.contains(QStringLiteral("Connect this window as well?")));
    QCOMPARE(cancel.Boxes[0].Flags, unsigned(MB_OKCANCEL));
  }
  QVERIFY(!amy->BattleChat1->Connected() && !amy->BattleChat1->AttemptPending());
  QVERIFY(LogHas(amy, QStringLiteral("Not connected: profile amy is running in ") + process));
  {
    TBoxAnswer ok(IDOK);
    QTest::mouseClick(amy->Button1, Qt::LeftButton);
    QCOMPARE(ok.Boxes.size(), std::size_t(1));
  }
  QVERIFY(QTest::qWaitFor([&] { return amy->BattleChat1->Connected(); }, Timeout));
  QTest::mouseClick(amy->Button1, Qt::LeftButton);  // disconnect
  // The other program has ended: the window runs the profile now, and asks nothing.
  elsewhere.reset();
  {
    TBoxAnswer ok(IDOK);
    QTest::mouseClick(amy->Button1, Qt::LeftButton);
    QVERIFY(ok.Boxes.empty());
  }
  QVERIFY(!amy->ProfileHeldElsewhere());
  QCOMPARE(TProfileLock(amy->Profile().Id).TryLock(), TProfileLock::TResult::HeldElsewhere);
  QVERIFY(QTest::qWaitFor([&] { return amy->BattleChat1->Connected(); }, Timeout));
}

// Without a screen nobody could be asked: a profile that another program runs keeps every
// window from opening, with the exit status that the service does not restart on.
void tst_BotWindows::profileRunElsewhereWithoutScreen() {
  QVERIFY(Save(Named("amy")));
  QVERIFY(Save(Named("bob")));
  TProfileLock elsewhere(SavedProfileIds()[1]);
  QCOMPARE(elsewhere.TryLock(), TProfileLock::TResult::Taken);
  const QString said = QStringLiteral("korvane: profile bob is already running in process %1")
                           .arg(QCoreApplication::applicationPid());
  for (const QString& only : {QString(), QStringLiteral("bob")}) {
    TBotWindows windows;
    windows.SetWithoutScreen(true);
    QString error;
    int status = 0;
    QVERIFY(!windows.OpenAtStart(only, nullptr, &error, &status));
    QCOMPARE(status, ProfileHeldStatus);
    QVERIFY2(error.startsWith(said), qPrintable(error));
    QCOMPARE(windows.Count(), std::size_t(0));
  }
  // Amy alone is run by nobody else.
  TBotWindows amy;
  amy.SetWithoutScreen(true);
  QVERIFY(amy.OpenAtStart(QStringLiteral("amy")));
  QCOMPARE(Names(amy), QStringList({"amy"}));
}

void tst_BotWindows::connectAtStart() {
  TLowPortGateway gateway;
  QVERIFY(gateway.Port());
  TBoxRecorder boxes;
  QVERIFY(Save(Named("amy", gateway.Port(), true)));
  QVERIFY(Save(Named("bob", gateway.Port(), false)));
  {
    TBotWindows windows;
    QVERIFY(windows.OpenAtStart({}));
    TForm1* amy = windows.Forms()[0];
    TForm1* bob = windows.Forms()[1];
    QVERIFY(amy->ConnectAtStart1->isChecked());
    QVERIFY(!bob->ConnectAtStart1->isChecked());
    // Amy's window starts connecting by itself once it is open; Bob's waits for a click.
    QVERIFY(QTest::qWaitFor([&] { return amy->BattleChat1->AttemptPending() || amy->BattleChat1->Connected(); },
                            Timeout));
    QTest::qWait(50);
    QVERIFY(!bob->BattleChat1->Connected() && !bob->BattleChat1->AttemptPending());
  }
  // The password is never saved: a guard started for one profile is handed it, and logs in.
  QVERIFY(Save(Named("cy", gateway.Port(), true)));
  TBotWindows guard;
  const QString password = QStringLiteral("pw");
  QVERIFY(guard.OpenAtStart(QStringLiteral("cy"), &password));
  TForm1* cy = guard.Forms()[0];
  QCOMPARE(cy->Profile().Password, password);
  QVERIFY(QTest::qWaitFor([&] { return cy->BattleChat1->CurrentChannel() == "Home of cy"; }, Timeout));
  QVERIFY(cy->BattleChat1->Connected());
  QVERIFY(boxes.Boxes.empty());
}

void tst_BotWindows::newBotHasItsOwn() {
  TBotWindows windows;
  TForm1* first = windows.Open();
  QVERIFY(first->isVisible());
  first->NewBot1->trigger();
  QCOMPARE(windows.Count(), std::size_t(2));
  QCOMPARE(first->NewBot1->shortcut(), QKeySequence(QKeySequence::New));
  TBotWindow* a = windows.Find(first);
  TBotWindow* b = windows.Find(windows.Forms()[1]);
  QVERIFY(a && b && a != b);
  TForm1* second = b->Form1();
  QVERIFY(second->isVisible());
  // Nothing shared: chat client, bot, dialogs, anti-idle timer.
  QVERIFY(first->BattleChat1 != second->BattleChat1);
  QVERIFY(first->ChannelBot1 != second->ChannelBot1);
  QVERIFY(a->OKBottomDlg() != b->OKBottomDlg() && a->OKBottomDlg3() != b->OKBottomDlg3());
  QVERIFY(a->AboutBox() != b->AboutBox() && a->Form2() != b->Form2());
  // A setting changed in one window stays there.
  a->OKBottomDlg()->Edit1->setText(QStringLiteral("Amy"));
  a->OKBottomDlg3()->RadioGroup2->SetItemIndex(1);
  a->OKBottomDlg3()->CheckBox1->setChecked(true);
  a->OKBottomDlg3()->RadioGroup1->SetItemIndex(0);
  a->OKBottomDlg3()->SpeedButton5Click(nullptr);
  QVERIFY(first->Timer1.isActive());
  QVERIFY(!second->Timer1.isActive());
  QCOMPARE(b->OKBottomDlg()->Edit1->text(), QStringLiteral("Guest"));
  QCOMPARE(b->OKBottomDlg3()->RadioGroup2->ItemIndex(), 0);
  QCOMPARE(first->SpeedButton1->text(), QStringLiteral("No Auto-Ban"));
  QCOMPARE(second->SpeedButton1->text(), QStringLiteral("Auto-Ban"));
  // The second window's menu opens its own dialogs.
  second->Setup1->trigger();
  QVERIFY(b->OKBottomDlg()->isVisible());
  QVERIFY(!a->OKBottomDlg()->isVisible());
}

void tst_BotWindows::accountsDoNotMix() {
  // Amy may ban: the one who makes a channel is only its tempOP.
  gateway::GatewayConfig config = quietConfig();
  config.admins = {"amy"};
  InProcessGateway gateway(config);
  QVERIFY(gateway.isListening());
  TBoxRecorder boxes;
  TBotWindows windows;
  TForm1* amy = windows.Open();
  TForm1* bob = windows.Open();
  PointAt(*windows.Find(amy), gateway.port(), QStringLiteral("amy"), QStringLiteral("Amy Home"));
  PointAt(*windows.Find(bob), gateway.port(), QStringLiteral("bob"), QStringLiteral("Bob Home"));
  // Amy guards her channel; Bob's bot does nothing.
  windows.Find(amy)->OKBottomDlg3()->RadioGroup2->SetItemIndex(1);
  QVERIFY(ConnectInto(amy, QStringLiteral("Amy Home")));
  QVERIFY(ConnectInto(bob, QStringLiteral("Bob Home")));

  auto carl = gateway.logIn("carl");
  carl->send("/join Amy Home\r\n");
  // Amy's guard bans Carl in her channel; Bob hears nothing of it, and his bot bans nobody.
  QVERIFY(QTest::qWaitFor([&] { return LogHas(amy, QStringLiteral("carl has been banned by amy")); }, Timeout));
  carl->send("/join Bob Home\r\nhello bob\r\n");
  QVERIFY(QTest::qWaitFor([&] { return LogHas(bob, QStringLiteral("<carl> hello bob")); }, Timeout));
  QVERIFY(!LogHas(bob, QStringLiteral("banned")));
  QVERIFY(!LogHas(amy, QStringLiteral("hello bob")));
  QVERIFY(!LogHas(bob, QStringLiteral("Amy Home")));
  QCOMPARE(amy->BattleChat1->UniqueName(), std::string("amy"));
  QCOMPARE(bob->BattleChat1->UniqueName(), std::string("bob"));
  // Typed lines leave from their own window only.
  amy->Edit1->setText(QStringLiteral("from amy"));
  QTest::keyClick(amy->Edit1, Qt::Key_Return);
  QVERIFY(QTest::qWaitFor([&] { return LogHas(amy, QStringLiteral("<amy> from amy")); }, Timeout));
  QVERIFY(!LogHas(bob, QStringLiteral("from amy")));
  QVERIFY(boxes.Boxes.empty());
}

void tst_BotWindows::closingOneKeepsTheOther_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("close box") << "close";
  QTest::newRow("side button Exit") << "SpeedButton7";
}

void tst_BotWindows::closingOneKeepsTheOther() {
  QFETCH(QString, how);
  InProcessGateway gateway;
  TBoxRecorder boxes;
  TBotWindows windows;
  QSignalSpy last(&windows, &TBotWindows::LastClosed);
  TForm1* amy = windows.Open();
  TForm1* bob = windows.Open();
  PointAt(*windows.Find(amy), gateway.port(), QStringLiteral("amy"), QStringLiteral("Home"));
  PointAt(*windows.Find(bob), gateway.port(), QStringLiteral("bob"), QStringLiteral("Home"));
  QVERIFY(ConnectInto(amy, QStringLiteral("Home")));
  QVERIFY(ConnectInto(bob, QStringLiteral("Home")));
  auto carl = gateway.logIn("carl");
  carl->send("/join Home\r\n");
  QVERIFY(QTest::qWaitFor([&] { return LogHas(bob, QStringLiteral("carl")); }, Timeout));

  if (how == QLatin1String("close"))
    amy->close();
  else
    QTest::mouseClick(amy->SpeedButton7, Qt::LeftButton);
  // Amy's connection is closed at once; her windows go on the next turn of the loop.
  QVERIFY(carl->waitForLineStarting("1003 LEAVE amy", Timeout));
  QCOMPARE(windows.Count(), std::size_t(1));
  QCOMPARE(windows.Forms()[0], bob);
  QTRY_VERIFY(windows.Find(amy) == nullptr);
  QVERIFY(bob->isVisible());
  QVERIFY(bob->BattleChat1->Connected());
  carl->send("still here?\r\n");
  QVERIFY(QTest::qWaitFor([&] { return LogHas(bob, QStringLiteral("<carl> still here?")); }, Timeout));
  QCOMPARE(last.count(), 0);
}

void tst_BotWindows::everyWindowCloses_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("File, E&xit") << "Exit1";
  QTest::newRow("!shutdown from the owner") << "shutdown";
}

void tst_BotWindows::everyWindowCloses() {
  QFETCH(QString, how);
  InProcessGateway gateway;
  TBoxRecorder boxes;
  TBotWindows windows;
  QSignalSpy last(&windows, &TBotWindows::LastClosed);
  TForm1* amy = windows.Open();
  TForm1* bob = windows.Open();
  PointAt(*windows.Find(amy), gateway.port(), QStringLiteral("amy"), QStringLiteral("Home"));
  PointAt(*windows.Find(bob), gateway.port(), QStringLiteral("bob"), QStringLiteral("Home"));
  windows.Find(bob)->OKBottomDlg3()->Edit14->setText(QStringLiteral("carl"));  // Bob's owner
  QVERIFY(ConnectInto(amy, QStringLiteral("Home")));
  QVERIFY(ConnectInto(bob, QStringLiteral("Home")));
  auto carl = gateway.logIn("carl");
  carl->send("/join Home\r\n");
  QVERIFY(QTest::qWaitFor([&] { return LogHas(bob, QStringLiteral("carl")); }, Timeout));

  if (how == QLatin1String("Exit1"))
    bob->Exit1->trigger();
  else
    carl->send("/w bob !shutdown\r\n");
  QTRY_COMPARE_WITH_TIMEOUT(last.count(), 1, Timeout);
  QCOMPARE(windows.Count(), std::size_t(0));
  // Both connections ended.
  const auto left = [&](const QByteArray& Name) {
    return QTest::qWaitFor(
        [&] {
          const QList<QByteArray>& lines = carl->allLines();
          return std::any_of(lines.begin(), lines.end(),
                             [&](const QByteArray& l) { return l.startsWith("1003 LEAVE " + Name); });
        },
        Timeout);
  };
  QVERIFY(left("amy"));
  QVERIFY(left("bob"));
  // Said once, however many windows closed.
  QTest::qWait(50);
  QCOMPARE(last.count(), 1);
}

// Windows of saved profiles name their profile from the start; every new window opens down and
// right of the last, so that none hides another.
void tst_BotWindows::windowsCanBeToldApart() {
  for (const char* name : {"amy", "bob"}) {
    TProfile p = Named(name);
    QVERIFY(SaveProfile(p));
  }
  TBoxRecorder boxes;
  TBotWindows windows;
  QVERIFY(windows.OpenAtStart({}));
  TForm1* fresh = windows.Open();
  const std::vector<TForm1*> forms = windows.Forms();
  QCOMPARE(forms.size(), std::size_t(3));
  const QString plain = QString::fromLatin1(TForm1::Caption);
  QCOMPARE(forms[0]->windowTitle(), plain + QStringLiteral(" - amy"));
  QCOMPARE(forms[1]->windowTitle(), plain + QStringLiteral(" - bob"));
  QCOMPARE(fresh->windowTitle(), plain);
  const QPoint step(TBotWindows::CascadeStep, TBotWindows::CascadeStep);
  QCOMPARE(forms[1]->pos(), forms[0]->pos() + step);
  QCOMPARE(fresh->pos(), forms[1]->pos() + step);
  // Once saved, the new window is named too; forgotten, it is not.
  TProfile profile = fresh->Profile();
  profile.LoginName = QStringLiteral("cy");
  fresh->SetProfile(profile);
  fresh->SaveSettings1->trigger();
  QCOMPARE(fresh->windowTitle(), plain + QStringLiteral(" - cy"));
  fresh->ForgetSettings1->trigger();
  QCOMPARE(boxes.Boxes.size(), std::size_t(1));  // the question before forgetting
  QCOMPARE(fresh->windowTitle(), plain);
}

void tst_BotWindows::captionNamesTheBot() {
  InProcessGateway gateway;
  TBoxRecorder boxes;
  TBotWindows windows;
  TForm1* first = windows.Open();
  TForm1* second = windows.Open();
  // The same account twice: the gateway gives the second its own unique name.
  PointAt(*windows.Find(first), gateway.port(), QStringLiteral("amy"), QStringLiteral("Home"));
  PointAt(*windows.Find(second), gateway.port(), QStringLiteral("amy"), QStringLiteral("Home"));
  const QString plain = QString::fromLatin1(TForm1::Caption);
  QCOMPARE(first->windowTitle(), plain);
  QVERIFY(ConnectInto(first, QStringLiteral("Home")));
  QVERIFY(ConnectInto(second, QStringLiteral("Home")));
  const QString firstName = QString::fromStdString(first->BattleChat1->UniqueName());
  const QString secondName = QString::fromStdString(second->BattleChat1->UniqueName());
  QVERIFY(firstName != secondName);
  QCOMPARE(first->windowTitle(), plain + QStringLiteral(" - ") + firstName);
  QCOMPARE(second->windowTitle(), plain + QStringLiteral(" - ") + secondName);
  // Not connected: the caption alone.
  QTest::mouseClick(first->Button1, Qt::LeftButton);
  QTRY_COMPARE(first->windowTitle(), plain);
  QCOMPARE(second->windowTitle(), plain + QStringLiteral(" - ") + secondName);
}

void tst_BotWindows::logLinesNameTheWindow() {
  TBotWindows windows;
  std::vector<std::pair<std::string, std::string>> lines;
  windows.OnLogLine = [&](std::string_view Prefix, std::string_view Line) { lines.emplace_back(Prefix, Line); };
  TForm1* amy = windows.Open();
  windows.Find(amy)->OKBottomDlg()->Edit1->setText(QStringLiteral("amy"));
  amy->BattleChat1Talk(nullptr, "carl", "0010", "one window");
  QCOMPARE(lines.size(), std::size_t(1));
  QCOMPARE(lines[0], std::make_pair(std::string(), std::string("<carl> one window")));
  TForm1* bob = windows.Open();
  windows.Find(bob)->OKBottomDlg()->Edit1->setText(QStringLiteral("bob"));
  amy->BattleChat1Talk(nullptr, "carl", "0010", "to amy");
  bob->BattleChat1Talk(nullptr, "carl", "0010", "to bob");
  QCOMPARE(lines.size(), std::size_t(3));
  QCOMPARE(lines[1], std::make_pair(std::string("amy: "), std::string("<carl> to amy")));
  QCOMPARE(lines[2], std::make_pair(std::string("bob: "), std::string("<carl> to bob")));
}

void tst_BotWindows::logOutput_data() {
  QTest::addColumn<QByteArray>("prefix");
  QTest::addColumn<QByteArray>("line");
  QTest::addColumn<QByteArray>("written");
  QTest::newRow("plain") << QByteArray() << QByteArray("<carl> hi") << QByteArray("<carl> hi\n");
  QTest::newRow("prefix") << QByteArray("amy: ") << QByteArray("<carl> hi") << QByteArray("amy: <carl> hi\n");
  QTest::newRow("Windows-1252 as UTF-8") << QByteArray() << QByteArray("Bj\xF6rn") << QByteArray("Bj\xC3\xB6rn\n");
  QTest::newRow("UTF-8 kept") << QByteArray() << QByteArray("Bj\xC3\xB6rn") << QByteArray("Bj\xC3\xB6rn\n");
  // A terminal reading the output never gets a command from the channel.
  QTest::newRow("escape") << QByteArray() << QByteArray("a\x1B]0;owned\x07" "b") << QByteArray("a?]0;owned?b\n");
  QTest::newRow("C1 control as UTF-8") << QByteArray() << QByteArray("a\xC2\x9B" "2Jb") << QByteArray("a?2Jb\n");
  QTest::newRow("tab kept") << QByteArray() << QByteArray("a\tb") << QByteArray("a\tb\n");
  // A CR shows as the screen shows it: a mark, never a return to the start of the line.
  QTest::newRow("CR as the screen's mark") << QByteArray() << QByteArray("hi\r1004 WHISPER Owner")
                                           << QByteArray("hi\xEF\xBF\xBD" "1004 WHISPER Owner\n");
  QTest::newRow("empty") << QByteArray() << QByteArray() << QByteArray("\n");
}

void tst_BotWindows::logOutput() {
  QFETCH(QByteArray, prefix);
  QFETCH(QByteArray, line);
  QFETCH(QByteArray, written);
  QBuffer out;
  out.open(QIODevice::WriteOnly);
  {
    TLogOutput log(&out);
    log.Add(std::string_view(prefix.constData(), prefix.size()), std::string_view(line.constData(), line.size()));
  }
  QCOMPARE(out.data(), written);
}

void tst_BotWindows::logOutputBatches() {
  // Counts the writes that reach it.
  struct TCounting : QBuffer {
    int Writes = 0;
    qint64 writeData(const char* Data, qint64 Size) override {
      ++Writes;
      return QBuffer::writeData(Data, Size);
    }
  } out;
  out.open(QIODevice::WriteOnly);
  TLogOutput log(&out);
  for (int i = 0; i < 1000; ++i) log.Add({}, "line " + std::to_string(i));
  // Written on the next turn of the loop, in one piece and in order.
  QCOMPARE(out.data().size(), 0);
  QTRY_VERIFY(out.data().size() > 0);
  QCOMPARE(out.Writes, 1);
  const QList<QByteArray> lines = out.data().split('\n');
  QCOMPARE(lines.size(), 1001);
  QCOMPARE(lines[0], QByteArray("line 0"));
  QCOMPARE(lines[999], QByteArray("line 999"));
  // A flood is not held back until the loop turns: each batch goes when it is full.
  const std::string big(1000, 'x');
  for (int i = 0; i < 100; ++i) log.Add({}, big);
  QVERIFY(out.data().size() > 1000 * 64);
}

void tst_BotWindows::logOutputStopsOnFailure() {
  QBuffer out;  // not open for writing: every write fails, as on a closed pipe
  QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QBuffer): device not open");
  TLogOutput log(&out);
  log.Add({}, "one");
  log.Flush();
  log.Add({}, "two");
  log.Flush();
  // Tried once only: the second line is not offered to the stream.
  QCOMPARE(out.data().size(), 0);
}

QTEST_MAIN(tst_BotWindows)
#include "tst_botwindows.moc"
