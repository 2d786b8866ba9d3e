// Pasting into the input line: a paste of several lines goes out line by line, in order, by
// every way of pasting; a long paste asks first; a single line is an ordinary paste; without a
// connection nothing goes out and the log says so.

#include <QApplication>
#include <QClipboard>
#include <QListWidget>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include "UiFixture.h"

namespace {

// The routes into the input line. Shortcut and ContextMenu read the ordinary clipboard;
// MiddleButton reads the separate selection, which not every platform has.
enum class Way { Shortcut, ContextMenu, MiddleButton };

// Clicks Button1 and spins the event loop until the client is connected and the peer has read text
// ending in "\n\r". False after 20 seconds.
bool ConnectTo(TWindows& W, TLoopbackPeer& Peer) {
  W.SetServer(Peer.Port());
  QTest::mouseClick(W.Form1.Button1, Qt::LeftButton);
  return QTest::qWaitFor([&] { return W.Form1.BattleChat1->Connected() && Peer.Received.endsWith("\n\r"); }, 20000);
}

// NoSuchWay is kept apart from Failed so that the caller can skip the row on such a platform
// instead of failing it.
enum class Pasted { Yes, Failed, NoSuchWay };

// Pastes Text into the input line the given way.
Pasted PasteInto(TInputLine* Edit, const QString& Text, Way How) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  switch (How) {
    case Way::Shortcut:
      clipboard->setText(Text, QClipboard::Clipboard);
      QTest::keyClick(Edit, Qt::Key_V, Qt::ControlModifier);
      return Pasted::Yes;
    case Way::ContextMenu: {
      clipboard->setText(Text, QClipboard::Clipboard);
      bool chosen = false;
      // Queued before the event is sent, because the menu may run its own event loop inside
      // sendEvent. The zero timer fires in whichever loop turns next, finds the open popup and
      // chooses from it.
      QTimer::singleShot(0, [&chosen] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // Without a popup chosen stays false, and the wait below ends in Failed after 5 seconds.
        if (!menu) return;
        for (QAction* action : menu->actions())
          if (action->objectName() == QLatin1String("edit-paste") && action->isEnabled()) {
            // Return triggers the active action, so the paste entry has to be made active first.
            menu->setActiveAction(action);
            QTest::keyClick(menu, Qt::Key_Return);
            chosen = true;
          }
      });
      QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), Edit->mapToGlobal(QPoint(5, 5)));
      QApplication::sendEvent(Edit, &event);
      // Waits for the menu to close as well, so that no popup is left to take the keys the test
      // sends next.
      return QTest::qWaitFor([&] { return chosen && !QApplication::activePopupWidget(); }, 5000) ? Pasted::Yes
                                                                                                 : Pasted::Failed;
    }
    case Way::MiddleButton:
      if (!clipboard->supportsSelection()) return Pasted::NoSuchWay;
      clipboard->setText(Text, QClipboard::Selection);
      QTest::mouseClick(Edit, Qt::MiddleButton, {}, QPoint(5, 5));
      return Pasted::Yes;
  }
  return Pasted::Failed;
}

// A box recorder that answers with the given button.
class TAnswer {
 public:
  // The hook writes to Boxes through this. Boxes is declared before FOld and so is built before
  // the hook goes in. The destructor puts the old hook back before either member is gone, and
  // copying is deleted because the hook would still point at the first object.
  explicit TAnswer(int Button)
      : FOld(SetMessageBoxHook([this, Button](const MessageBoxRequest& Box) {
          Boxes.push_back(Box);
          return Button;
        })) {}
  ~TAnswer() { SetMessageBoxHook(FOld); }
  TAnswer(const TAnswer&) = delete;
  TAnswer& operator=(const TAnswer&) = delete;
  std::vector<MessageBoxRequest> Boxes;

 private:
  MessageBoxHook FOld;
};

}  // namespace

// Lets a test data column carry a Way. The macro specialises a Qt template, so it stands outside
// the unnamed namespace.
Q_DECLARE_METATYPE(Way)

class tst_Paste : public QObject {
  Q_OBJECT
 private slots:
  void lines_data();
  void lines();
  void pasteWays_data();
  void pasteWays();
  void longPasteAsks_data();
  void longPasteAsks();
  void notConnected();
};

void tst_Paste::lines_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QStringList>("lines");
  QTest::newRow("one line") << "hello" << QStringList{"hello"};
  QTest::newRow("line feeds") << "a\nb\nc" << QStringList{"a", "b", "c"};
  QTest::newRow("CR LF") << "a\r\nb\r\n" << QStringList{"a", "b"};
  QTest::newRow("CR alone") << "a\rb" << QStringList{"a", "b"};
  // A line of blanks alone is dropped like an empty one, while the next row shows that blanks
  // around text are kept.
  QTest::newRow("blank lines carry nothing") << "a\n\n  \nb\n" << QStringList{"a", "b"};
  QTest::newRow("blanks inside a line kept") << "  a b \n c" << QStringList{"  a b ", " c"};
  QTest::newRow("one line and a break") << "hello\r\n" << QStringList{"hello"};
  QTest::newRow("unicode line separator") << QStringLiteral("a\u2028b") << QStringList{"a", "b"};
}

// PastedLines is static, so the splitting is checked without a window or a connection.
void tst_Paste::lines() {
  QFETCH(QString, text);
  QFETCH(QStringList, lines);
  QCOMPARE(TInputLine::PastedLines(text), lines);
}

void tst_Paste::pasteWays_data() {
  QTest::addColumn<Way>("way");
  QTest::addColumn<QString>("pasted");
  QTest::addColumn<QList<QByteArray>>("sent");
  QTest::addColumn<QString>("inputAfter");
  const std::pair<const char*, Way> ways[] = {
      {"shortcut", Way::Shortcut}, {"context menu", Way::ContextMenu}, {"middle button", Way::MiddleButton}};
  // Each way gets the same five rows, fifteen in all, so a route that treats line breaks
  // differently shows up by name.
  for (const auto& [name, way] : ways) {
    QTest::addRow("%s, three lines", name) << way << "one\ntwo words\r\n/me three" << QList<QByteArray>{"one", "two words", "/me three"}
                                           << "typed ";
    QTest::addRow("%s, five lines with blanks", name) << way << "1\n\n2\n3\n4\n5\n" << QList<QByteArray>{"1", "2", "3", "4", "5"}
                                                      << "typed ";
    // The encoding is chosen line by line: the six Cyrillic letters are expected as twelve UTF-8
    // bytes, while the é in the same paste stays the single byte E9.
    QTest::addRow("%s, characters beyond the code page", name)
        << way << QStringLiteral("привет\ncafé") << QList<QByteArray>{"\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", "caf\xe9"}
        << "typed ";
    // One line is an ordinary paste into the input line, a break around it dropped.
    QTest::addRow("%s, one line", name) << way << "pasted" << QList<QByteArray>{} << "typed pasted";
    QTest::addRow("%s, one line and a break", name) << way << "pasted\n" << QList<QByteArray>{} << "typed pasted";
  }
}

void tst_Paste::pasteWays() {
  QFETCH(Way, way);
  QFETCH(QString, pasted);
  QFETCH(QList<QByteArray>, sent);
  QFETCH(QString, inputAfter);
  TWindows w;
  TLoopbackPeer peer;
  TAnswer boxes(IDOK);
  TForm1& f = w.Form1;
  f.show();
  QVERIFY(QTest::qWaitForWindowExposed(&f));
  QVERIFY(ConnectTo(w, peer));
  QVERIFY(NamedBy(w, peer));
  f.HomeChannelJoined = true;
  f.BattleChat1->SetAntiFlood(false);  // pacing is the queue's own business
  f.Edit1->setFocus();
  // setText leaves the cursor at the end, so pasting "pasted" gives "typed pasted".
  f.Edit1->setText(QStringLiteral("typed "));
  // Taken after the login, so that only what the paste and the marker send is compared.
  const QByteArray before = peer.Received;
  const Pasted done = PasteInto(f.Edit1, pasted, way);
  if (done == Pasted::NoSuchWay) QSKIP("the platform has no selection to paste with the middle button");
  QVERIFY(done == Pasted::Yes);
  // What was typed stays; a single line joins it where the cursor is.
  QCOMPARE(f.Edit1->text(), inputAfter);
  QVERIFY(boxes.Boxes.empty());
  // A line typed afterwards marks the end: everything pasted went out before it, in order.
  f.Edit1->setText(QStringLiteral("marker"));
  QTest::keyClick(f.Edit1, Qt::Key_Return);
  QTRY_VERIFY_WITH_TIMEOUT(peer.ReceivedLine("marker"), 20000);
  QByteArray expected;
  for (const QByteArray& line : sent) expected += line + "\r\n";
  expected += "marker\r\n";
  // An exact match, so a lost, doubled or reordered line fails. For the three-line row it is
  // "one", "two words", "/me three" and "marker", each with CR LF; for a single line only the
  // marker.
  QCOMPARE(peer.Received.mid(before.size()), expected);
}

void tst_Paste::longPasteAsks_data() {
  QTest::addColumn<int>("lines");
  QTest::addColumn<int>("answer");
  QTest::addColumn<bool>("asked");
  QTest::addColumn<bool>("sentAll");
  // The answer is Cancel on purpose: had a box been shown, the five lines would not have gone out.
  // With the next row this fixes the limit between five and six.
  QTest::newRow("five lines go without asking") << 5 << int(IDCANCEL) << false << true;
  QTest::newRow("six lines, OK") << 6 << int(IDOK) << true << true;
  QTest::newRow("six lines, Cancel") << 6 << int(IDCANCEL) << true << false;
  QTest::newRow("forty lines, OK") << 40 << int(IDOK) << true << true;
}

void tst_Paste::longPasteAsks() {
  QFETCH(int, lines);
  QFETCH(int, answer);
  QFETCH(bool, asked);
  QFETCH(bool, sentAll);
  TWindows w;
  TLoopbackPeer peer;
  TAnswer boxes(answer);
  TForm1& f = w.Form1;
  f.show();
  QVERIFY(QTest::qWaitForWindowExposed(&f));
  QVERIFY(ConnectTo(w, peer));
  QVERIFY(NamedBy(w, peer));
  f.HomeChannelJoined = true;
  // With anti-flood on, only the first lines would leave at once and the rest would wait for the
  // queue's timer.
  f.BattleChat1->SetAntiFlood(false);
  QStringList text;
  QByteArray expected;
  for (int i = 1; i <= lines; ++i) {
    text << QStringLiteral("line %1").arg(i);
    expected += "line " + QByteArray::number(i) + "\r\n";
  }
  const QByteArray before = peer.Received;
  f.Edit1->setFocus();
  f.Edit1->setText(QStringLiteral("typed"));
  QVERIFY(PasteInto(f.Edit1, text.join(QLatin1Char('\n')), Way::Shortcut) == Pasted::Yes);
  // Comes before Boxes[0] is read: a failed QCOMPARE leaves the function, so the index is never
  // out of range.
  QCOMPARE(boxes.Boxes.size(), std::size_t(asked ? 1 : 0));
  if (asked) {
    QVERIFY2(boxes.Boxes[0].Text.find(std::to_string(lines) + " pasted lines") != std::string::npos,
             boxes.Boxes[0].Text.c_str());
    QCOMPARE(boxes.Boxes[0].Caption, std::string("Korvane"));
    QCOMPARE(boxes.Boxes[0].Flags, unsigned(MB_OKCANCEL));
  }
  // Holds for OK and Cancel alike: the pasted lines never pass through the input line's text.
  QCOMPARE(f.Edit1->text(), QStringLiteral("typed"));
  f.Edit1->setText(QStringLiteral("marker"));
  QTest::keyClick(f.Edit1, Qt::Key_Return);
  QTRY_VERIFY_WITH_TIMEOUT(peer.ReceivedLine("marker"), 20000);
  // After Cancel the marker is all that arrives, so not even the first lines of the paste were
  // sent.
  QCOMPARE(peer.Received.mid(before.size()), (sentAll ? expected : QByteArray()) + "marker\r\n");
}

void tst_Paste::notConnected() {
  TWindows w;
  TAnswer boxes(IDOK);
  TForm1& f = w.Form1;
  f.show();
  QVERIFY(QTest::qWaitForWindowExposed(&f));
  f.Edit1->setFocus();
  f.Edit1->setText(QStringLiteral("keep me"));
  // Two lines are under the asking limit and nine over it, so the missing connection must be
  // noticed before the question is put.
  for (int lines : {2, 9}) {
    QStringList text;
    for (int i = 0; i < lines; ++i) text << QStringLiteral("line");
    QVERIFY(PasteInto(f.Edit1, text.join(QLatin1Char('\n')), Way::Shortcut) == Pasted::Yes);
    QCOMPARE(f.Edit1->text(), QStringLiteral("keep me"));
    // The count differs between the rounds, so the first round's log line cannot pass for the
    // second's.
    QCOMPARE(w.LastLog(), QStringLiteral("<<< Not connected: the %1 pasted lines were not sent >>>").arg(lines));
    QCOMPARE(w.Form1.RichEdit1->LineColor(w.LogCount() - 1), clRed);
  }
  // Nothing was asked: there was nothing to send.
  QVERIFY(boxes.Boxes.empty());
  // A single line is still an ordinary paste.
  QVERIFY(PasteInto(f.Edit1, QStringLiteral(" and this"), Way::Shortcut) == Pasted::Yes);
  QCOMPARE(f.Edit1->text(), QStringLiteral("keep me and this"));
}

// Builds a QApplication, which the widgets and the clipboard need.
QTEST_MAIN(tst_Paste)
#include "tst_paste.moc"
