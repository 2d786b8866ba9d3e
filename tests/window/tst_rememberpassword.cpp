// Options, Remember Password against a keyring the test answers: the switch kept with the
// profile; Save Settings keeps the password in the keyring, unticking it and saving or Forget
// Settings removes it, and nobody who never ticked it touches the keyring; at start a profile
// that remembers its password asks for it and Connect at Start waits for the answer; a keyring
// that cannot serve greys the item and says why once; the password is wiped when the window
// closes; and no file under the test's home and no log line ever holds it.

#include <QAction>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

#include "BotWindows.h"
#include "FakeKeyring.h"
#include "Settings.h"
#include "UiFixture.h"

namespace {

constexpr int Timeout = 20000;
const QString Secret = QStringLiteral("k3yr1ng-S3cret");

// A gateway stand-in on a port a saved profile can hold (the setup's port field goes up to
// 9999): keeps what each connection sent.
class TLowPortPeer : public QObject {
 public:
  TLowPortPeer() {
    const int start = static_cast<int>(QCoreApplication::applicationPid() % 7000);
    for (int i = 0; i < 7000 && !FServer.isListening(); ++i)
      FServer.listen(QHostAddress::LocalHost, static_cast<quint16>(2000 + (start + i) % 7000));
    QObject::connect(&FServer, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = FServer.nextPendingConnection()) {
        ++Connections;
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Received += socket->readAll(); });
      }
    });
  }
  quint16 Port() const { return FServer.serverPort(); }
  int Connections = 0;
  QByteArray Received;

 private:
  QTcpServer FServer;
};

QByteArray Login(const QString& Name, const QString& Password) {
  return "\x03\x04" + Name.toUtf8() + "\n\r" + Password.toUtf8() + "\n\r";
}

TProfile Remembering(const QString& Name, quint16 Port, bool ConnectAtStart) {
  TProfile p;
  p.LoginName = Name;
  p.Server = QStringLiteral("127.0.0.1");
  p.Port = Port;
  p.Options.RememberPassword = true;
  p.Options.ConnectAtStart = ConnectAtStart;
  return p;
}

QStringList LogLines(const TForm1* F) {
  QStringList lines;
  for (std::size_t i = 0; i < F->RichEdit1->Count(); ++i) lines << F->RichEdit1->LineText(i);
  return lines;
}

int LinesWith(const TForm1* F, const QString& Piece) {
  const QStringList lines = LogLines(F);
  return static_cast<int>(
      std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(Piece); }));
}

}  // namespace

class tst_RememberPassword : public QObject {
  Q_OBJECT
  QTemporaryDir FHome;
  TFakeKeyringStore FStore;

  // Every file under the test's home, where the settings, logs and anything else the program
  // writes go: none may hold the password, in UTF-8 or in UTF-16.
  void NoFileHoldsThePassword(const QString& Password = Secret) {
    int files = 0;
    QDirIterator it(FHome.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      QFile file(it.next());
      QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
      const QByteArray bytes = file.readAll();
      ++files;
      QVERIFY2(!bytes.contains(Password.toUtf8()), qPrintable(file.fileName()));
      const QByteArray wide(reinterpret_cast<const char*>(Password.utf16()), Password.size() * 2);
      QVERIFY2(!bytes.contains(wide), qPrintable(file.fileName()));
    }
    QVERIFY(files > 0);  // the settings file at least was looked at
  }
  // The window with the test's keyring.
  void UseFake(TWindows& W) { W.Form1.SetKeyring(std::make_unique<TFakeKeyring>(FStore)); }
  TBotWindows& Windows(TBotWindows& B) {
    B.MakeKeyring = [this] { return std::make_unique<TFakeKeyring>(FStore); };
    return B;
  }
  static void Save(TWindows& W) { W.Form1.SaveSettings1->trigger(); }
  // Waits until the keyring has had every answer it was asked for.
  static bool Settled(TWindows& W, const QString& LogPiece) {
    return QTest::qWaitFor([&] { return LinesWith(&W.Form1, LogPiece) > 0; }, Timeout);
  }

 private slots:
  void initTestCase() {
    QVERIFY(FHome.isValid());
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, FHome.filePath(QStringLiteral(".config")));
    QVERIFY(SettingsFileName().startsWith(FHome.path()));
  }
  void init() {
    QFile::remove(SettingsFileName());
    FStore = TFakeKeyringStore();
  }

  void switchKeptWithProfile();
  void saveKeepsPassword();
  void oneProfileOneItem();
  void twoOfOneName();
  void renamedKeepsPassword();
  void untickAndSaveRemoves();
  void forgetRemoves();
  void notUsedNotTouched();
  void emptyPasswordKeepsWhatIsKept();
  void startWaitsForTheAnswer_data();
  void startWaitsForTheAnswer();
  void connectWhileWaiting();
  void typedWhileWaiting();
  void withoutPasswordSaysSo();
  void unavailable();
  void unavailableAtStart();
  void keyringBack();
  void wipedWhenClosed();
  void lateAnswerAfterClose();
  void neverInLog();
};

// Unticked at start, kept by Save Settings with the other switches, and back at the next start;
// never the password itself.
void tst_RememberPassword::switchKeptWithProfile() {
  {
    TWindows w;
    UseFake(w);
    QVERIFY(!w.Form1.RememberPassword1->isChecked());
    QVERIFY(w.Form1.RememberPassword1->isCheckable());
    QVERIFY(!w.Form1.Options().RememberPassword);
    w.Form1.RememberPassword1->trigger();
    QVERIFY(w.Form1.Options().RememberPassword);
    w.OKBottomDlg.Edit2->setText(Secret);
    Save(w);
    QVERIFY(Settled(w, QStringLiteral("kept in the keyring")));
  }
  QVERIFY(LoadProfile(QStringLiteral("Guest"))->Options.RememberPassword);
  QCOMPARE(QSettings(SettingsFileName(), QSettings::IniFormat).value("Profile1/Options/RememberPassword").toString(),
           QStringLiteral("true"));
  NoFileHoldsThePassword();
  TWindows w;
  UseFake(w);
  w.Form1.LoadSavedSettings();
  QVERIFY(w.Form1.RememberPassword1->isChecked());
  QVERIFY(w.Form1.Profile().Password.isEmpty());
}

void tst_RememberPassword::saveKeepsPassword() {
  TWindows w;
  UseFake(w);
  w.OKBottomDlg.Edit1->setText(QStringLiteral("Amy"));
  w.OKBottomDlg.Edit2->setText(Secret);
  w.Form1.RememberPassword1->trigger();
  Save(w);
  NoFileHoldsThePassword();
  QVERIFY(Settled(w, QStringLiteral("The password of Amy is kept in the keyring")));
  // Under the profile's key, as the keyring's only item.
  QCOMPARE(FStore.Items.size(), std::size_t(1));
  QCOMPARE(FStore.Items.begin()->first, SecretKey(w.Form1.Profile()));
  QCOMPARE(FStore.Items.begin()->second, Secret);
  QCOMPARE(FStore.Calls, QStringList{"write " + SecretKey(w.Form1.Profile())});
  // A new password replaces the kept one.
  w.OKBottomDlg.Edit2->setText(QStringLiteral("another-one"));
  Save(w);
  QTRY_COMPARE(FStore.Items.begin()->second, QStringLiteral("another-one"));
  QCOMPARE(FStore.Items.size(), std::size_t(1));
  NoFileHoldsThePassword(QStringLiteral("another-one"));
}

// The window's saved profile stays one profile when saved again under its name spelt otherwise
// ("Amy", then "amy"): the keyring keeps one password for it.
void tst_RememberPassword::oneProfileOneItem() {
  TWindows w;
  UseFake(w);
  w.OKBottomDlg.Edit1->setText(QStringLiteral("Amy"));
  w.OKBottomDlg.Edit2->setText(Secret);
  w.Form1.RememberPassword1->trigger();
  Save(w);
  QTRY_COMPARE(FStore.Items.size(), std::size_t(1));
  w.OKBottomDlg.Edit1->setText(QStringLiteral("amy"));
  w.OKBottomDlg.Edit2->setText(QStringLiteral("newer"));
  Save(w);
  QCOMPARE(SavedProfiles(), QStringList{"amy"});
  QTRY_COMPARE(FStore.Items.begin()->second, QStringLiteral("newer"));
  QCOMPARE(FStore.Items.size(), std::size_t(1));
}

// Two profiles of one login name (at two servers) keep a password each, under their own
// identities: at start each window logs in with its own, and forgetting one leaves the other's.
void tst_RememberPassword::twoOfOneName() {
  TBoxRecorder boxes;  // Forget asks first; the recorder says OK
  TLowPortPeer first;
  TLowPortPeer second;
  const QString other = QStringLiteral("the-other-one");
  const auto fill = [this](TWindows& W, quint16 Port, const QString& Password) {
    UseFake(W);
    W.OKBottomDlg.Edit1->setText(QStringLiteral("amy"));
    W.OKBottomDlg.Edit2->setText(Password);
    W.SetServer(Port);
    W.Form1.RememberPassword1->trigger();
    W.Form1.ConnectAtStart1->trigger();
    Save(W);
  };
  {
    TWindows a;
    TWindows b;
    fill(a, first.Port(), Secret);
    fill(b, second.Port(), other);
    QVERIFY(Settled(a, QStringLiteral("The password of amy is kept in the keyring")));
    QVERIFY(Settled(b, QStringLiteral("The password of amy is kept in the keyring")));
    QCOMPARE(SavedProfiles(), QStringList({"amy", "amy"}));
    QVERIFY(SecretKey(a.Form1.Profile()) != SecretKey(b.Form1.Profile()));
    QCOMPARE(FStore.Items.size(), std::size_t(2));
    QCOMPARE(FStore.Items[SecretKey(a.Form1.Profile())], Secret);
    QCOMPARE(FStore.Items[SecretKey(b.Form1.Profile())], other);
  }
  NoFileHoldsThePassword();
  NoFileHoldsThePassword(other);
  TBotWindows windows;
  QVERIFY(Windows(windows).OpenAtStart({}));
  QCOMPARE(windows.Count(), std::size_t(2));
  QTRY_VERIFY_WITH_TIMEOUT(first.Received.startsWith(Login("amy", Secret)), Timeout);
  QTRY_VERIFY_WITH_TIMEOUT(second.Received.startsWith(Login("amy", other)), Timeout);
  TForm1* atFirst = windows.Forms()[0]->Profile().Port == first.Port() ? windows.Forms()[0] : windows.Forms()[1];
  const QString forgotten = SecretKey(atFirst->Profile());
  atFirst->ForgetSettings1->trigger();
  QVERIFY(QTest::qWaitFor([&] { return LinesWith(atFirst, QStringLiteral("is no longer kept in the keyring")) == 1; },
                          Timeout));
  QCOMPARE(FStore.Items.size(), std::size_t(1));
  QVERIFY(FStore.Items.begin()->first != forgotten);
  QCOMPARE(FStore.Items.begin()->second, other);
}

// A renamed profile is the same profile: its password stays where it is kept, and the next
// start logs in under the new name with it.
void tst_RememberPassword::renamedKeepsPassword() {
  TLowPortPeer peer;
  QString key;
  {
    TWindows w;
    UseFake(w);
    w.OKBottomDlg.Edit1->setText(QStringLiteral("amy"));
    w.OKBottomDlg.Edit2->setText(Secret);
    w.SetServer(peer.Port());
    w.Form1.RememberPassword1->trigger();
    w.Form1.ConnectAtStart1->trigger();
    Save(w);
    QVERIFY(Settled(w, QStringLiteral("The password of amy is kept in the keyring")));
    key = SecretKey(w.Form1.Profile());
    w.OKBottomDlg.Edit1->setText(QStringLiteral("amelia"));
    Save(w);
    QVERIFY(Settled(w, QStringLiteral("The password of amelia is kept in the keyring")));
    QCOMPARE(SecretKey(w.Form1.Profile()), key);
  }
  QCOMPARE(SavedProfiles(), QStringList{"amelia"});
  QVERIFY(FStore.Calls.filter(QStringLiteral("remove")).isEmpty());
  QCOMPARE(FStore.Items.size(), std::size_t(1));
  QCOMPARE(FStore.Items[key], Secret);
  FStore.Calls.clear();
  TBotWindows windows;
  QVERIFY(Windows(windows).OpenAtStart({}));
  QCOMPARE(FStore.Calls, QStringList{"read " + key});
  QTRY_VERIFY_WITH_TIMEOUT(peer.Received.startsWith(Login("amelia", Secret)), Timeout);
}

void tst_RememberPassword::untickAndSaveRemoves() {
  TWindows w;
  UseFake(w);
  w.OKBottomDlg.Edit2->setText(Secret);
  w.Form1.RememberPassword1->trigger();
  Save(w);
  QTRY_COMPARE(FStore.Items.size(), std::size_t(1));
  w.Form1.RememberPassword1->trigger();
  QVERIFY(!w.Form1.Options().RememberPassword);
  Save(w);
  QVERIFY(Settled(w, QStringLiteral("The password of Guest is no longer kept in the keyring")));
  QVERIFY(FStore.Items.empty());
  QCOMPARE(FStore.Calls.last(), "remove " + SecretKey(w.Form1.Profile()));
  QVERIFY(!LoadProfile(QStringLiteral("Guest"))->Options.RememberPassword);
  // Saved again unticked: nothing more to remove, and the keyring is left alone.
  const qsizetype calls = FStore.Calls.size();
  Save(w);
  QTest::qWait(20);
  QCOMPARE(FStore.Calls.size(), calls);
}

void tst_RememberPassword::forgetRemoves() {
  TBoxRecorder boxes;  // Forget asks first; the recorder says OK
  TWindows w;
  UseFake(w);
  w.OKBottomDlg.Edit2->setText(Secret);
  w.Form1.RememberPassword1->trigger();
  Save(w);
  QTRY_COMPARE(FStore.Items.size(), std::size_t(1));
  const QString first = SecretKey(w.Form1.Profile());
  w.Form1.ForgetSettings1->trigger();
  QCOMPARE(boxes.Boxes.size(), std::size_t(1));
  QVERIFY(SavedProfiles().isEmpty());
  QVERIFY(Settled(w, QStringLiteral("is no longer kept in the keyring")));
  QVERIFY(FStore.Items.empty());
  // Unticked in the window but saved ticked: Forget still removes it. Saved again, the
  // forgotten profile is a new one, its password under its new identity.
  Save(w);
  QTRY_VERIFY(FStore.Items.size() == 1);
  QVERIFY(!SecretKey(w.Form1.Profile()).isEmpty() && SecretKey(w.Form1.Profile()) != first);
  QCOMPARE(FStore.Items.begin()->first, SecretKey(w.Form1.Profile()));
  w.Form1.RememberPassword1->trigger();
  w.Form1.ForgetSettings1->trigger();
  QTRY_VERIFY(FStore.Items.empty());
}

// Someone who never ticks Remember Password never has the keyring asked anything: saving,
// forgetting, opening the window at start, connecting.
void tst_RememberPassword::notUsedNotTouched() {
  TBoxRecorder boxes;
  TLowPortPeer peer;
  {
    TWindows w;
    UseFake(w);
    w.OKBottomDlg.Edit2->setText(Secret);
    Save(w);
    w.Form1.ForgetSettings1->trigger();
    Save(w);
  }
  TProfile p = Remembering(QStringLiteral("amy"), peer.Port(), true);
  p.Options.RememberPassword = false;
  QVERIFY(SaveProfile(p));
  TBotWindows windows;
  QVERIFY(Windows(windows).OpenAtStart({}));
  QTRY_VERIFY(peer.Received.startsWith(Login("amy", {})));
  QCOMPARE(FStore.Calls, QStringList());
}

// Ticked with an empty password (the keyring's answer not back yet, or a locked keyring that
// kept it hidden): what is kept stays.
void tst_RememberPassword::emptyPasswordKeepsWhatIsKept() {
  TWindows w;
  UseFake(w);
  Save(w);  // saved once: the profile has its identity, which the kept password is under
  QVERIFY(!SecretKey(w.Form1.Profile()).isEmpty());
  FStore.Items[SecretKey(w.Form1.Profile())] = Secret;
  w.Form1.RememberPassword1->trigger();
  Save(w);
  QVERIFY(Settled(w, QStringLiteral("No password to remember for Guest")));
  QTest::qWait(20);
  QVERIFY(FStore.Calls.filter(QStringLiteral("write")).isEmpty());
  QCOMPARE(FStore.Items.size(), std::size_t(1));
  QCOMPARE(FStore.Items[SecretKey(w.Form1.Profile())], Secret);
}

void tst_RememberPassword::startWaitsForTheAnswer_data() {
  QTest::addColumn<bool>("connectAtStart");
  QTest::newRow("connect at start") << true;
  QTest::newRow("connect when clicked") << false;
}

// A profile that remembers its password asks the keyring at start; Connect at Start waits for
// the answer without holding up the window, then logs in with it. The setup dialog shows it,
// hidden, as a typed password.
void tst_RememberPassword::startWaitsForTheAnswer() {
  QFETCH(bool, connectAtStart);
  TLowPortPeer peer;
  QVERIFY(peer.Port());
  TProfile saved = Remembering(QStringLiteral("amy"), peer.Port(), connectAtStart);
  QVERIFY(SaveProfile(saved));
  FStore.Items[SecretKey(saved)] = Secret;
  FStore.Hold = true;
  TBotWindows windows;
  QVERIFY(Windows(windows).OpenAtStart({}));
  TForm1* amy = windows.Forms()[0];
  QCOMPARE(FStore.Calls, QStringList{"read " + SecretKey(saved)});
  // Waiting, and the window goes on: nothing is sent with an empty password.
  QTest::qWait(100);
  QCOMPARE(peer.Connections, 0);
  QVERIFY(!amy->BattleChat1->AttemptPending());
  QVERIFY(amy->isVisible());
  QCOMPARE(LinesWith(amy, QStringLiteral("Waiting for the keyring's answer")), connectAtStart ? 1 : 0);
  FStore.Release();
  QCOMPARE(amy->Profile().Password, Secret);
  TOKBottomDlg* setup = windows.Find(amy)->OKBottomDlg();
  QCOMPARE(setup->Edit2->text(), Secret);
  QCOMPARE(setup->Edit2->echoMode(), QLineEdit::Password);
  if (!connectAtStart) {
    QTest::qWait(50);
    QCOMPARE(peer.Connections, 0);
    QTest::mouseClick(amy->Button1, Qt::LeftButton);
  }
  QTRY_VERIFY_WITH_TIMEOUT(peer.Received.startsWith(Login("amy", Secret)), Timeout);
  QCOMPARE(peer.Connections, 1);
}

// Connect clicked while the answer is awaited waits for it; clicked again, it stops waiting.
void tst_RememberPassword::connectWhileWaiting() {
  TProfile saved = Remembering(QStringLiteral("amy"), 0, false);
  for (const bool twice : {false, true}) {
    TLowPortPeer peer;
    saved.Port = peer.Port();
    QVERIFY(SaveProfile(saved));  // the same profile, at this round's port
    FStore.Items[SecretKey(saved)] = Secret;
    FStore.Hold = true;
    TBotWindows windows;
    QVERIFY(Windows(windows).OpenAtStart({}));
    TForm1* amy = windows.Forms()[0];
    QTest::mouseClick(amy->Button1, Qt::LeftButton);
    QCOMPARE(LinesWith(amy, QStringLiteral("Waiting for the keyring's answer")), 1);
    if (twice) {
      QTest::mouseClick(amy->Button1, Qt::LeftButton);
      QCOMPARE(LinesWith(amy, QStringLiteral("Connection attempt cancelled")), 1);
    }
    QTest::qWait(50);
    QCOMPARE(peer.Connections, 0);
    FStore.Hold = false;
    FStore.Release();
    if (twice) {
      QTest::qWait(100);
      QCOMPARE(peer.Connections, 0);
      QCOMPARE(amy->Profile().Password, Secret);  // there for the next click
    } else {
      QTRY_VERIFY_WITH_TIMEOUT(peer.Received.startsWith(Login("amy", Secret)), Timeout);
    }
  }
}

// A password typed in Setup while the answer is awaited is the one that counts.
void tst_RememberPassword::typedWhileWaiting() {
  TLowPortPeer peer;
  TProfile saved = Remembering(QStringLiteral("amy"), peer.Port(), true);
  QVERIFY(SaveProfile(saved));
  FStore.Items[SecretKey(saved)] = Secret;
  FStore.Hold = true;
  TBotWindows windows;
  QVERIFY(Windows(windows).OpenAtStart({}));
  TForm1* amy = windows.Forms()[0];
  windows.Find(amy)->OKBottomDlg()->Edit2->setText(QStringLiteral("typed-now"));
  FStore.Release();
  QTRY_VERIFY_WITH_TIMEOUT(peer.Received.startsWith(Login("amy", QStringLiteral("typed-now"))), Timeout);
  QCOMPARE(amy->Profile().Password, QStringLiteral("typed-now"));
}

// Remembered but nothing came back: said, and no login without it. Not remembered and nothing
// handed over: said, and the login goes without one (a gateway without passwords).
void tst_RememberPassword::withoutPasswordSaysSo() {
  TLowPortPeer peer;
  TProfile saved = Remembering(QStringLiteral("amy"), peer.Port(), true);
  QVERIFY(SaveProfile(saved));
  TProfile bob = Remembering(QStringLiteral("bob"), peer.Port(), true);
  bob.Options.RememberPassword = false;
  QVERIFY(SaveProfile(bob));
  TBotWindows windows;
  QVERIFY(Windows(windows).OpenAtStart({}));
  TForm1* amy = windows.Forms()[0];
  TForm1* b = windows.Forms()[1];
  QVERIFY(QTest::qWaitFor([&] { return LinesWith(amy, QStringLiteral("The keyring gave no password of amy")) == 1; },
                          Timeout));
  QTRY_VERIFY_WITH_TIMEOUT(peer.Received.startsWith(Login("bob", {})), Timeout);
  QCOMPARE(LinesWith(b, QStringLiteral("No password was handed over or remembered for bob: logging in without one")),
           1);
  QTest::qWait(100);
  QCOMPARE(peer.Connections, 1);  // bob's alone
  QVERIFY(!amy->BattleChat1->AttemptPending() && !amy->BattleChat1->Connected());
  QCOMPARE(FStore.Calls, QStringList{"read " + SecretKey(saved)});
}

// No keyring: looked at when the Options menu opens, Remember Password greyed with the reason in
// the status bar and the log, said once; Save Settings writes the settings file alone.
void tst_RememberPassword::unavailable() {
  FStore.Unavailable = QStringLiteral("no keyring serves this session (test)");
  TWindows w;
  UseFake(w);
  w.OKBottomDlg.Edit2->setText(Secret);
  QVERIFY(w.Form1.RememberPassword1->isEnabled());
  QVERIFY(FStore.Calls.isEmpty());
  emit w.Form1.Options1->aboutToShow();
  QTRY_VERIFY(!w.Form1.RememberPassword1->isEnabled());
  QCOMPARE(FStore.Calls, QStringList{"probe"});
  const QString said = QStringLiteral("Remember Password cannot be used: no keyring serves this session (test)");
  QVERIFY(w.Form1.KeyringPanel->isVisibleTo(&w.Form1));
  QCOMPARE(w.Form1.KeyringPanel->text(), said);
  QCOMPARE(w.Form1.RememberPassword1->statusTip(), said);
  QCOMPARE(LinesWith(&w.Form1, said), 1);
  // Looked at again: asked again (it may be back), said no more.
  emit w.Form1.Options1->aboutToShow();
  QTRY_COMPARE(FStore.Calls.size(), 2);
  QTest::qWait(20);
  QCOMPARE(LinesWith(&w.Form1, said), 1);
  // A profile that remembers its password, saved meanwhile: the file, without the password, and
  // nothing else anywhere.
  TProfile p = w.Form1.Profile();
  p.Options.RememberPassword = true;
  w.Form1.SetProfile(p);
  Save(w);
  QVERIFY(Settled(w, QStringLiteral("The password of Guest was not remembered: no keyring serves this session")));
  QCOMPARE(LinesWith(&w.Form1, said), 1);
  QVERIFY(FStore.Items.empty());
  QVERIFY(LoadProfile(QStringLiteral("Guest"))->Options.RememberPassword);
  NoFileHoldsThePassword();
}

// At start, a profile that remembers its password finds no keyring: greyed, said once, and no
// login without the password.
void tst_RememberPassword::unavailableAtStart() {
  TLowPortPeer peer;
  TProfile saved = Remembering(QStringLiteral("amy"), peer.Port(), true);
  QVERIFY(SaveProfile(saved));
  FStore.Unavailable = QStringLiteral("the keyring stayed locked (test)");
  TBotWindows windows;
  QVERIFY(Windows(windows).OpenAtStart({}));
  TForm1* amy = windows.Forms()[0];
  QVERIFY(QTest::qWaitFor([&] { return !amy->RememberPassword1->isEnabled(); }, Timeout));
  QVERIFY(amy->RememberPassword1->isChecked());  // kept for when the keyring is back
  QCOMPARE(LinesWith(amy, QStringLiteral("Remember Password cannot be used: the keyring stayed locked (test)")), 1);
  QCOMPARE(LinesWith(amy, QStringLiteral("No password of amy came from the keyring")), 1);
  QTest::qWait(100);
  QCOMPARE(peer.Connections, 0);
}

// A keyring that comes back (started, unlocked) is found when the menu opens again.
void tst_RememberPassword::keyringBack() {
  FStore.Unavailable = QStringLiteral("away");
  TWindows w;
  UseFake(w);
  emit w.Form1.Options1->aboutToShow();
  QTRY_VERIFY(!w.Form1.RememberPassword1->isEnabled());
  FStore.Unavailable.clear();
  emit w.Form1.Options1->aboutToShow();
  QTRY_VERIFY(w.Form1.RememberPassword1->isEnabled());
  QVERIFY(!w.Form1.KeyringPanel->isVisibleTo(&w.Form1));
  QVERIFY(w.Form1.RememberPassword1->statusTip().isEmpty());
  // Known to serve: not asked again each time the menu opens.
  const qsizetype calls = FStore.Calls.size();
  emit w.Form1.Options1->aboutToShow();
  QTest::qWait(20);
  QCOMPARE(FStore.Calls.size(), calls);
}

// The window's password goes with the window: every copy of the profile that shared it, the
// chat client's and the setup dialog's.
void tst_RememberPassword::wipedWhenClosed() {
  TLowPortPeer peer;
  TProfile saved = Remembering(QStringLiteral("amy"), peer.Port(), true);
  QVERIFY(SaveProfile(saved));
  FStore.Items[SecretKey(saved)] = Secret;
  TBotWindows windows;
  QVERIFY(Windows(windows).OpenAtStart({}));
  TForm1* amy = windows.Forms()[0];
  QTRY_VERIFY_WITH_TIMEOUT(peer.Received.startsWith(Login("amy", Secret)), Timeout);
  const TProfile copy = amy->Profile();  // shares the password, as every copy does
  QCOMPARE(copy.Password, Secret);
  QCOMPARE(amy->BattleChat1->Password(), Secret.toStdString());
  TOKBottomDlg* setup = windows.Find(amy)->OKBottomDlg();
  // Another field typed in: the profile reads the dialog back and keeps the same secret.
  setup->Edit3->setText(QStringLiteral("Elsewhere"));
  QCOMPARE(amy->Profile().HomeChannel, QStringLiteral("Elsewhere"));
  QVERIFY(amy->close());
  QVERIFY(copy.Password.isEmpty());
  QVERIFY(setup->Edit2->text().isEmpty());
  QTRY_COMPARE(windows.Count(), std::size_t(0));
}

// An answer that comes after its window has closed is let go.
void tst_RememberPassword::lateAnswerAfterClose() {
  TLowPortPeer peer;
  TProfile saved = Remembering(QStringLiteral("amy"), peer.Port(), true);
  QVERIFY(SaveProfile(saved));
  FStore.Items[SecretKey(saved)] = Secret;
  FStore.Hold = true;
  {
    TBotWindows windows;
    QVERIFY(Windows(windows).OpenAtStart({}));
    TForm1* amy = windows.Forms()[0];
    QVERIFY(amy->close());
    FStore.Release();  // the window is closed, not yet gone
    QVERIFY(amy->Profile().Password.isEmpty());
    QTest::qWait(50);
    QCOMPARE(peer.Connections, 0);
  }
  // Gone altogether: the answer has nobody to go to.
  {
    TBotWindows windows;
    QVERIFY(Windows(windows).OpenAtStart({}));
  }
  FStore.Release();
  QTest::qWait(50);
  QCOMPARE(peer.Connections, 0);
}

// Through a whole round (kept, asked for, logged in, removed), not one log line, nor one line
// handed on to standard output, holds the password.
void tst_RememberPassword::neverInLog() {
  TLowPortPeer peer;
  {
    TWindows w;
    UseFake(w);
    TProfile p = Remembering(QStringLiteral("amy"), peer.Port(), true);
    p.Password = Secret;
    w.Form1.SetProfile(p);
    Save(w);
    QVERIFY(Settled(w, QStringLiteral("kept in the keyring")));
    QVERIFY(!LogLines(&w.Form1).join('\n').contains(Secret));
  }
  NoFileHoldsThePassword();
  QStringList outLines;
  TBotWindows windows;
  windows.OnLogLine = [&](std::string_view Prefix, std::string_view Line) {
    outLines << QString::fromUtf8(Prefix.data(), static_cast<qsizetype>(Prefix.size())) +
                    QString::fromUtf8(Line.data(), static_cast<qsizetype>(Line.size()));
  };
  QVERIFY(Windows(windows).OpenAtStart({}));
  TForm1* amy = windows.Forms()[0];
  QTRY_VERIFY_WITH_TIMEOUT(peer.Received.startsWith(Login("amy", Secret)), Timeout);
  amy->RememberPassword1->trigger();
  amy->SaveSettings1->trigger();
  QVERIFY(QTest::qWaitFor([&] { return LinesWith(amy, QStringLiteral("no longer kept")) == 1; }, Timeout));
  QVERIFY(outLines.contains(QStringLiteral("<<< The password of amy is no longer kept in the keyring >>>")));
  for (const QString& line : LogLines(amy) + outLines) QVERIFY2(!line.contains(Secret), qPrintable(line));
  NoFileHoldsThePassword();
}

QTEST_MAIN(tst_RememberPassword)
#include "tst_rememberpassword.moc"
