// Text where it crosses the widgets: received bytes shown in the screen's code page in the log,
// the user list and the channel caption; the printed log reads as the screen does; names from
// the user list go out with the bytes the gateway sent; the setup dialog's fields go out in the
// code page or as UTF-8.

#include <QLabel>
#include <QListWidget>
#include <QPrinter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "ChatLogPrint.h"
#include "UiFixture.h"

namespace {

// The length is passed explicitly, so a zero byte inside the name would not cut it short, and
// bytes above 0x7F are copied without any decoding.
std::string S(const QByteArray& Bytes) { return std::string(Bytes.constData(), static_cast<std::size_t>(Bytes.size())); }

// Points the window at the peer's port, presses the connect button and waits. Fields of the setup
// dialog that matter to the login must be filled before this call, because the login goes out as
// part of it.
bool ConnectTo(TWindows& W, TLoopbackPeer& Peer) {
  W.SetServer(Peer.Port());
  QTest::mouseClick(W.Form1.Button1, Qt::LeftButton);
  // Waiting runs the event loop, without which the sockets would make no progress. The result is
  // false if either condition still fails after 20 seconds, so callers wrap the call in QVERIFY.
  return QTest::qWaitFor([&] { return W.Form1.BattleChat1->Connected() && Peer.Received.endsWith("\n\r"); }, 20000);
}

}  // namespace

// Qt Test runs a slot once for each row of the slot with the same name and "_data". The class
// holds no fields: each run builds its own windows, so no row depends on what an earlier one left
// behind.
class tst_ScreenText : public QObject {
  Q_OBJECT
 private slots:
  void shown_data();
  void shown();
  void usersShownAlike();
  void nameBytesGoOut_data();
  void nameBytesGoOut();
  void printReadsAsTheLog();
  void setupFieldsGoOut_data();
  void setupFieldsGoOut();
};

void tst_ScreenText::shown_data() {
  QTest::addColumn<QByteArray>("name");
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<QString>("shownName");
  QTest::addColumn<QString>("shownText");
  QTest::newRow("ascii") << QByteArray("Ann") << QByteArray("hi") << QStringLiteral("Ann") << QStringLiteral("hi");
  // In Windows-1252 0xF6 is ö, 0x93 and 0x94 are the curly quotes, 0x92 the apostrophe, 0x80 the
  // euro sign and 0x85 the ellipsis. None of them forms valid UTF-8 here, so the bytes must be
  // read in the code page.
  QTest::newRow("code page") << QByteArray("J\xf6rg") << QByteArray("\x93it\x92s 5\x80\x94\x85")
                             << QStringLiteral("Jörg") << QStringLiteral("“it’s 5€”…");
  // C3 B6 is valid UTF-8 and must show as one ö, not as the two characters the code page has for
  // those bytes. The shown name is therefore the same as in the row above.
  QTest::newRow("utf-8") << QByteArray("J\xc3\xb6rg") << QByteArray("\xd0\xbf\xd1\x80\xd0\xb8 \xe2\x98\xba")
                         << QStringLiteral("Jörg") << QStringLiteral("при ☺");
  // 0x81 and 0x9D have no character in Windows-1252 and are not valid UTF-8 alone, so each shows
  // as U+FFFD. The literal is split before "b" because b is a hex digit and would be taken into
  // the escape.
  QTest::newRow("unassigned byte") << QByteArray("x\x81y") << QByteArray("a\x9d" "b") << QStringLiteral("x\uFFFDy")
                                   << QStringLiteral("a\uFFFDb");
}

// Calls the window's event handlers directly, with no connection, so only the way from bytes to
// screen is tested.
void tst_ScreenText::shown() {
  QFETCH(QByteArray, name);
  QFETCH(QByteArray, text);
  QFETCH(QString, shownName);
  QFETCH(QString, shownText);
  TWindows w;
  TForm1& f = w.Form1;
  f.HomeChannelJoined = true;
  f.BattleChat1Channel(f.BattleChat1, "", "", S(text));
  QCOMPARE(f.Panel1->text(), shownText);
  QCOMPARE(w.LastLog(), "Joining channel: " + shownText);
  f.BattleChat1ShowUser(f.BattleChat1, S(name), "0010", "");
  QCOMPARE(w.ListEntries(), QStringList{shownName});
  f.BattleChat1Talk(f.BattleChat1, S(name), "0010", S(text));
  QCOMPARE(w.LastLog(), "<" + shownName + "> " + shownText);
  // The log keeps the bytes; only the screen turns them into characters.
  QCOMPARE(f.RichEdit1->Lines().Text(w.LogCount() - 1), "<" + S(name) + "> " + S(text));
  // The leave names the user by bytes. In the row with the unassigned byte the shown text could
  // not lead back to 0x81.
  f.BattleChat1Leave(f.BattleChat1, S(name), "0010", "");
  QVERIFY(w.ListEntries().isEmpty());

  // Selecting the whole log copies what the screen shows.
  f.RichEdit1->SelectAll();
  QVERIFY(f.RichEdit1->SelectedText().contains("<" + shownName + "> " + shownText + "\n"));
}

void tst_ScreenText::usersShownAlike() {
  // Two names that the screen shows alike are two users: each join lists its own, and a leave
  // takes the entry with the very bytes that left.
  TWindows w;
  TForm1& f = w.Form1;
  f.BattleChat1Join(f.BattleChat1, "J\xf6rg", "0010", "");
  f.BattleChat1Join(f.BattleChat1, "J\xc3\xb6rg", "0010", "");
  // Repeats the bytes of the join before it, so it must add no third entry.
  f.BattleChat1Join(f.BattleChat1, "J\xc3\xb6rg", "0010", "");
  QCOMPARE(w.ListEntries(), (QStringList{"Jörg", "Jörg"}));
  f.BattleChat1Leave(f.BattleChat1, "J\xc3\xb6rg", "0010", "");
  QCOMPARE(f.ListBox1->count(), 1);
  // Both entries had the same text, so only the stored bytes tell which one is left.
  QCOMPARE(f.ListBox1->item(0)->data(NameBytesRole).toByteArray(), QByteArray("J\xf6rg"));
  // Case is still ignored for a name not listed with those bytes.
  f.BattleChat1Leave(f.BattleChat1, "J\xd6RG", "0010", "");
  // 0xD6 and 0xF6 are Ö and ö in the code page, so ignoring case has to reach beyond the ASCII
  // letters.
  QCOMPARE(f.ListBox1->count(), 0);
}

// Three names by four ways of sending make twelve rows. An empty button name stands for the double
// click.
void tst_ScreenText::nameBytesGoOut_data() {
  QTest::addColumn<QByteArray>("name");
  QTest::addColumn<QString>("button");
  QTest::addColumn<QByteArray>("sent");
  // Two users that the screen shows alike: one named in the code page, one in UTF-8.
  const QByteArray names[] = {QByteArray("J\xf6rg"), QByteArray("J\xc3\xb6rg"), QByteArray("x\x81y")};
  const char* kinds[] = {"code page", "utf-8", "unassigned byte"};
  for (int i = 0; i < 3; ++i) {
    const QByteArray& n = names[i];
    // Whisper takes the typed "hi" along; the squelch and ban rows expect the name alone.
    QTest::addRow("%s, whisper", kinds[i]) << n << "SpeedButton9" << QByteArray("/w " + n + " hi");
    QTest::addRow("%s, squelch", kinds[i]) << n << "SpeedButton6" << QByteArray("/squelch " + n);
    QTest::addRow("%s, ban", kinds[i]) << n << "SpeedButton5" << QByteArray("/ban " + n);
    QTest::addRow("%s, double click then Enter", kinds[i]) << n << "" << QByteArray("hi " + n);
  }
}

void tst_ScreenText::nameBytesGoOut() {
  QFETCH(QByteArray, name);
  QFETCH(QString, button);
  QFETCH(QByteArray, sent);
  TWindows w;
  TLoopbackPeer peer;
  TForm1& f = w.Form1;
  f.show();
  QVERIFY(QTest::qWaitForWindowExposed(&f));
  QVERIFY(ConnectTo(w, peer));
  QVERIFY(NamedBy(w, peer));
  f.HomeChannelJoined = true;
  // The names arrive from the gateway.
  peer.Send("1001 USER J\xf6rg 0010 [CHAT]\r\n1001 USER J\xc3\xb6rg 0010 [CHAT]\r\n1001 USER x\x81y 0010 [CHAT]\r\n");
  // The lines arrive through the event loop, so the search below must wait for them. A count of
  // three also shows that the two names that look alike were not merged.
  QTRY_COMPARE_WITH_TIMEOUT(f.ListBox1->count(), 3, 20000);
  QListWidgetItem* item = nullptr;
  // The search goes by bytes because two of the entries have the same text.
  for (int i = 0; i < f.ListBox1->count(); ++i)
    if (f.ListBox1->item(i)->data(NameBytesRole).toByteArray() == name) item = f.ListBox1->item(i);
  QVERIFY(item);
  QCOMPARE(item->text(), FromBytes(S(name)));
  if (button.isEmpty()) {
    f.Edit1->setText(QStringLiteral("hi "));
    // The rectangle is in the viewport's coordinates, which is why the clicks go to the viewport
    // and not to the list itself.
    const QRect row = f.ListBox1->visualItemRect(item);
    QTest::mouseClick(f.ListBox1->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseDClick(f.ListBox1->viewport(), Qt::LeftButton, {}, row.center());
    QCOMPARE(f.Edit1->text(), "hi " + item->text());
    QTest::keyClick(f.Edit1, Qt::Key_Return);
  } else {
    f.ListBox1->setCurrentItem(item);
    f.Edit1->setText(QStringLiteral("hi"));
    QTest::mouseClick(f.findChild<QToolButton*>(button), Qt::LeftButton);
  }
  QTRY_VERIFY2_WITH_TIMEOUT(peer.ReceivedLine(sent), qPrintable(peer.Received.toPercentEncoding()), 20000);
  // The field is emptied in every row, also after squelch and ban, which do not send its text.
  QCOMPARE(f.Edit1->text(), QString());
}

void tst_ScreenText::printReadsAsTheLog() {
  if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
    QSKIP("pdftotext (poppler-utils) is not installed");
  TWindows w;
  TForm1& f = w.Form1;
  f.BattleChat1Talk(f.BattleChat1, "J\xf6rg", "0010", "\x93quoted\x94 5\x80 wait\x85");
  f.BattleChat1Talk(f.BattleChat1, "J\xc3\xb6rg", "0010", "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 caf\xc3\xa9");
  f.BattleChat1Whisper(f.BattleChat1, "ann", "0010", "plain");
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(dir.filePath(QStringLiteral("log.pdf")));
  f.PrintLog(printer);
  QProcess text;
  text.start(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), printer.outputFileName(),
                                           QStringLiteral("-")});
  QVERIFY(text.waitForFinished(60000));
  const QString printed = QString::fromUtf8(text.readAllStandardOutput());
  // Moves past each line found, so the lines must be printed in the log's order and a repeated
  // line must be printed twice.
  qsizetype at = 0;
  for (std::size_t i = 0; i < w.LogCount(); ++i) {
    // The line has to be found as one unbroken run of text; one wrapped in print would not match.
    const qsizetype found = printed.indexOf(w.LogText(i), at);
    QVERIFY2(found >= 0, qPrintable(w.LogText(i) + " not in: " + printed));
    at = found + w.LogText(i).size();
  }
  // The loop compares print with screen and would pass if both were wrong alike, so two lines are
  // also checked against fixed text.
  QCOMPARE(w.LogText(0), QStringLiteral("<Jörg> “quoted” 5€ wait…"));
  QCOMPARE(w.LogText(1), QStringLiteral("<Jörg> привет café"));
}

void tst_ScreenText::setupFieldsGoOut_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("password");
  QTest::addColumn<QString>("channel");
  QTest::addColumn<QByteArray>("login");
  QTest::addColumn<QByteArray>("channelLine");
  QTest::newRow("latin-1, byte for byte") << QStringLiteral("Jörg") << QStringLiteral("pässwort")
                                          << QStringLiteral("Café") << QByteArray("J\xf6rg\n\rp\xe4sswort\n\r")
                                          << QByteArray("/channel Caf\xe9");
  // The euro sign is not in Latin-1 but has the byte 0x80 in the code page, so it still goes out
  // as one byte.
  QTest::newRow("code page letters") << QStringLiteral("Bob€") << QStringLiteral("x")
                                     << QStringLiteral("“Clan”") << QByteArray("Bob\x80\n\rx\n\r")
                                     << QByteArray("/channel \x93" "Clan\x94");
  // These fields hold letters with no byte in Windows-1252, so each goes out whole as UTF-8: Ю
  // becomes D0 AE.
  QTest::newRow("beyond the code page, utf-8") << QStringLiteral("Юрий") << QStringLiteral("ключ")
                                               << QStringLiteral("Клан ☺")
                                               << QByteArray("\xd0\xae\xd1\x80\xd0\xb8\xd0\xb9\n\r"
                                                             "\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87\n\r")
                                               << QByteArray("/channel \xd0\x9a\xd0\xbb\xd0\xb0\xd0\xbd \xe2\x98\xba");
}

void tst_ScreenText::setupFieldsGoOut() {
  QFETCH(QString, name);
  QFETCH(QString, password);
  QFETCH(QString, channel);
  QFETCH(QByteArray, login);
  QFETCH(QByteArray, channelLine);
  TWindows w;
  TLoopbackPeer peer;
  w.OKBottomDlg.Edit1->setText(name);
  w.OKBottomDlg.Edit2->setText(password);
  w.OKBottomDlg.Edit3->setText(channel);
  QVERIFY(ConnectTo(w, peer));
  // The whole of what was received is compared, so the channel command must not have gone out yet;
  // it is expected only after the peer's answer below.
  QCOMPARE(peer.Received, "\x03\x04" + login);
  peer.Send("2010 NAME x\r\n1007 CHANNEL \"Chat\"\r\n");
  QTRY_VERIFY2_WITH_TIMEOUT(peer.ReceivedLine(channelLine), qPrintable(peer.Received.toPercentEncoding()), 20000);
}

QTEST_MAIN(tst_ScreenText)
#include "tst_screentext.moc"
