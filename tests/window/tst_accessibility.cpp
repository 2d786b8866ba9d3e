// What assistive technology reads through Qt's accessibility interface: the chat log as a
// read-only text (its lines in order, their count, the selection, the newest line announced per
// batch), also at a million lines, and a name on the user list, the input line and every button.

#include <QAbstractButton>
#include <QAccessible>
#include <QListWidget>
#include <QRegularExpression>
#include <QTest>

#include <string>
#include <vector>

#include "ChatLog.h"
#include "UiFixture.h"

namespace {

// What the log announced: where the newest line starts and its text.
struct TAnnouncement {
  int Position;
  QString Text;
};

QAccessibleTextInterface* TextOf(QWidget* Widget) {
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(Widget);
  return iface ? iface->textInterface() : nullptr;
}

// The log's lines as the log itself gives them.
QStringList LinesOf(const TChatLog& Log) {
  QStringList lines;
  for (std::size_t i = 0; i < Log.Count(); ++i) lines << Log.LineText(i);
  return lines;
}

// The lines read one by one through the text interface, from the first to the last.
QStringList LinesRead(QAccessibleTextInterface* Text) {
  QStringList lines;
  int start = 0, end = 0;
  QString line = Text->textAtOffset(0, QAccessible::LineBoundary, &start, &end);
  if (start < 0) return lines;
  lines << line;
  for (;;) {
    line = Text->textAfterOffset(end, QAccessible::LineBoundary, &start, &end);
    if (start < 0) return lines;
    lines << line;
  }
}

}  // namespace

class TestAccessibility : public QObject {
  Q_OBJECT
 private slots:
  void logReadsAsText_data();
  void logReadsAsText();
  void logInterfaceShape();
  void boundaries_data();
  void boundaries();
  void millionLines();
  void selectionBothWays();
  void newestLineAnnouncedPerBatch();
  void clearStartsOver();
  void namesOfControls();
};

void TestAccessibility::logReadsAsText_data() {
  QTest::addColumn<std::vector<std::string>>("lines");
  QTest::newRow("empty log") << std::vector<std::string>{};
  QTest::newRow("one line") << std::vector<std::string>{"<alice> hi all"};
  QTest::newRow("empty lines between") << std::vector<std::string>{"first", "", "", "last"};
  QTest::newRow("ends with an empty line") << std::vector<std::string>{"a", ""};
  // Multi-byte UTF-8 shows as fewer characters than bytes: offsets count characters.
  QTest::newRow("multi-byte characters") << std::vector<std::string>{"caf\xC3\xA9 ouvert", "\xE2\x82\xAC 5", "plain"};
  QTest::newRow("8-bit code page") << std::vector<std::string>{"na\xEFve", "\x80 10"};
}

void TestAccessibility::logReadsAsText() {
  QFETCH(std::vector<std::string>, lines);
  TChatLog log;
  log.resize(300, 200);
  for (const std::string& line : lines) log.Append(line, clWhite);
  QAccessibleTextInterface* text = TextOf(&log);
  QVERIFY(text);
  const QStringList expected = LinesOf(log);
  const QString joined = expected.join(QLatin1Char('\n'));
  QCOMPARE(text->characterCount(), joined.size());
  QCOMPARE(text->text(0, text->characterCount()), joined);
  QCOMPARE(LinesRead(text), expected);
  // Any slice matches the same slice of the joined text.
  for (int from = 0; from <= joined.size(); ++from)
    QCOMPARE(text->text(from, std::min<int>(from + 7, joined.size())), joined.mid(from, 7));
}

void TestAccessibility::logInterfaceShape() {
  TChatLog log;
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&log);
  QVERIFY(iface);
  QCOMPARE(iface->role(), QAccessible::EditableText);
  QVERIFY(iface->state().readOnly);
  QVERIFY(iface->state().multiLine);
  QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Chat log"));
  // Read-only: nothing offers to edit it.
  QVERIFY(!iface->editableTextInterface());
}

void TestAccessibility::boundaries_data() {
  QTest::addColumn<int>("offset");
  QTest::addColumn<int>("boundary");
  QTest::addColumn<QString>("at");
  QTest::addColumn<QString>("before");
  QTest::addColumn<QString>("after");
  // The log: "ab cd" "" "efg" -> "ab cd\n\nefg"
  QTest::newRow("char in the first word") << 1 << int(QAccessible::CharBoundary) << "b"
                                          << "a"
                                          << " ";
  QTest::newRow("word at its start") << 3 << int(QAccessible::WordBoundary) << "cd"
                                     << " "
                                     << "\n";
  QTest::newRow("line, first") << 2 << int(QAccessible::LineBoundary) << "ab cd" << QString() << "";
  QTest::newRow("line, on its line break") << 5 << int(QAccessible::LineBoundary) << "ab cd" << QString() << "";
  QTest::newRow("line, the empty one") << 6 << int(QAccessible::LineBoundary) << ""
                                       << "ab cd"
                                       << "efg";
  QTest::newRow("line, last") << 9 << int(QAccessible::LineBoundary) << "efg" << "" << QString();
  QTest::newRow("line, at the very end") << 10 << int(QAccessible::LineBoundary) << "efg" << "" << QString();
  QTest::newRow("no boundary: everything") << 4 << int(QAccessible::NoBoundary) << "ab cd\n\nefg" << QString()
                                           << QString();
}

void TestAccessibility::boundaries() {
  QFETCH(int, offset);
  QFETCH(int, boundary);
  QFETCH(QString, at);
  QFETCH(QString, before);
  QFETCH(QString, after);
  TChatLog log;
  log.Append("ab cd", clWhite);
  log.Append("", clWhite);
  log.Append("efg", clWhite);
  QAccessibleTextInterface* text = TextOf(&log);
  const auto type = static_cast<QAccessible::TextBoundaryType>(boundary);
  int start = 0, end = 0;
  QCOMPARE(text->textAtOffset(offset, type, &start, &end), at);
  QCOMPARE(text->text(start, end), at);
  const QString gotBefore = text->textBeforeOffset(offset, type, &start, &end);
  QCOMPARE(start < 0, before.isNull());
  if (!before.isNull()) QCOMPARE(gotBefore, before);
  const QString gotAfter = text->textAfterOffset(offset, type, &start, &end);
  QCOMPARE(start < 0, after.isNull());
  if (!after.isNull()) QCOMPARE(gotAfter, after);
}

void TestAccessibility::millionLines() {
  constexpr std::size_t lines = 1'000'000;
  TChatLog log;
  log.SetLineLimit(TChatLog::ScreenLineLimit);  // as much as a log on a screen keeps
  log.resize(400, 300);
  std::int64_t expectedCount = -1;
  for (std::size_t i = 0; i < lines; ++i) {
    const std::string line = "<user" + std::to_string(i % 97) + "> line " + std::to_string(i);
    log.Append(line, clWhite);
    expectedCount += static_cast<std::int64_t>(line.size()) + 1;
  }
  QAccessibleTextInterface* text = TextOf(&log);
  QCOMPARE(text->characterCount(), int(expectedCount));
  // First, middle and last lines, each found from its own offset.
  int start = 0, end = 0;
  QCOMPARE(text->textAtOffset(0, QAccessible::LineBoundary, &start, &end), log.LineText(0));
  const int last = text->characterCount() - 1;
  QCOMPARE(text->textAtOffset(last, QAccessible::LineBoundary, &start, &end), log.LineText(lines - 1));
  const int lastStart = start;
  QCOMPARE(text->textBeforeOffset(lastStart, QAccessible::LineBoundary, &start, &end), log.LineText(lines - 2));
  // Walk a stretch from the middle on, in order.
  const QString middle = text->textAtOffset(text->characterCount() / 2, QAccessible::LineBoundary, &start, &end);
  const std::size_t index = middle.section(QLatin1Char(' '), -1).toULongLong();
  QCOMPARE(middle, log.LineText(index));
  for (std::size_t i = 1; i <= 1000; ++i)
    QCOMPARE(text->textAfterOffset(end, QAccessible::LineBoundary, &start, &end), log.LineText(index + i));
  // A line arriving later is measured on its own and read at the end.
  log.Append("<bob> the newest", clWhite);
  QCOMPARE(text->characterCount(), int(expectedCount) + 1 + 16);
  QCOMPARE(text->textAtOffset(text->characterCount(), QAccessible::LineBoundary, &start, &end),
           QStringLiteral("<bob> the newest"));
  QCOMPARE(text->text(text->characterCount() - 17, text->characterCount()), QStringLiteral("\n<bob> the newest"));
}

void TestAccessibility::selectionBothWays() {
  TChatLog log;
  log.resize(300, 200);
  log.Append("one two", clWhite);
  log.Append("three", clYellow);
  log.Append("four", clRed);
  QAccessibleTextInterface* text = TextOf(&log);
  QCOMPARE(text->selectionCount(), 0);

  // The log's own selection, read through the interface.
  log.SelectAll();
  int start = 0, end = 0;
  QCOMPARE(text->selectionCount(), 1);
  text->selection(0, &start, &end);
  QCOMPARE(start, 0);
  QCOMPARE(end, text->characterCount());
  QCOMPARE(text->text(start, end), log.SelectedText());

  // A selection made through the interface is the log's, across a line break.
  text->setSelection(0, 4, 11);
  QCOMPARE(log.SelectedText(), QStringLiteral("two\nthr"));
  text->selection(0, &start, &end);
  QCOMPARE(start, 4);
  QCOMPARE(end, 11);
  QCOMPARE(text->cursorPosition(), 11);

  text->removeSelection(0);
  QVERIFY(!log.HasSelection());
  QCOMPARE(text->selectionCount(), 0);

  // The colour of a line is its attribute, over the whole line.
  const QString attributes = text->attributes(9, &start, &end);
  QCOMPARE(start, 8);
  QCOMPARE(end, 13);
  QVERIFY2(attributes.contains(QStringLiteral("color:rgb(255,255,0)")), qPrintable(attributes));
}

void TestAccessibility::newestLineAnnouncedPerBatch() {
  // The offscreen platform has no accessibility bridge, so the announcement is read from the
  // log's own event, which carries what assistive technology is told.
  TChatLog log;
  log.resize(300, 200);
  log.show();
  QVERIFY(QTest::qWaitForWindowExposed(&log));
  QAccessibleTextInterface* text = TextOf(&log);
  std::vector<TAnnouncement> announced;
  log.OnNewestLine = [&](TObject* Sender, int Position, const QString& Text) {
    QCOMPARE(Sender, &log);
    announced.push_back({Position, Text});
  };

  // Three lines in one turn of the event loop: one announcement, of the newest.
  log.Append("first", clWhite);
  log.Append("second", clWhite);
  log.Append("third", clWhite);
  QVERIFY(announced.empty());
  QTRY_COMPARE(announced.size(), std::size_t(1));
  QCOMPARE(announced[0].Text, QStringLiteral("\nthird"));
  // The position is where that text now stands.
  QCOMPARE(text->text(announced[0].Position, announced[0].Position + int(announced[0].Text.size())),
           announced[0].Text);

  // A quiet turn announces nothing; the next line is announced on its own.
  QCoreApplication::processEvents();
  QCOMPARE(announced.size(), std::size_t(1));
  log.Append("fourth", clLime);
  QTRY_COMPARE(announced.size(), std::size_t(2));
  QCOMPARE(announced[1].Text, QStringLiteral("\nfourth"));
  QCOMPARE(announced[1].Position, int(QStringLiteral("first\nsecond\nthird").size()));

  // The first line of a log has no line break before it.
  log.Clear();
  log.Append("again", clWhite);
  QTRY_COMPARE(announced.size(), std::size_t(3));
  QCOMPARE(announced[2].Position, 0);
  QCOMPARE(announced[2].Text, QStringLiteral("again"));
}

void TestAccessibility::clearStartsOver() {
  TChatLog log;
  log.Append("a long first line", clWhite);
  log.Append("and another", clWhite);
  QAccessibleTextInterface* text = TextOf(&log);
  QCOMPARE(text->characterCount(), 29);
  // Cleared and refilled with as many lines: the offsets are measured anew.
  log.Clear();
  QCOMPARE(text->characterCount(), 0);
  log.Append("x", clWhite);
  log.Append("y", clWhite);
  QCOMPARE(text->characterCount(), 3);
  QCOMPARE(text->text(0, 3), QStringLiteral("x\ny"));
}

void TestAccessibility::namesOfControls() {
  TWindows w;
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(w.Form1.ListBox1);
  QCOMPARE(list->text(QAccessible::Name), QStringLiteral("Users in the channel"));
  QAccessibleInterface* input = QAccessible::queryAccessibleInterface(w.Form1.Edit1);
  QCOMPARE(input->text(QAccessible::Name), QStringLiteral("Message to send"));
  QCOMPARE(QAccessible::queryAccessibleInterface(w.Form1.RichEdit1)->text(QAccessible::Name),
           QStringLiteral("Chat log"));

  // Every button of every window has a name, its caption where it has one.
  const QList<QWidget*> windows{&w.Form1, &w.AboutBox, &w.Form2, &w.OKBottomDlg, &w.OKBottomDlg3};
  for (QWidget* window : windows) {
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
      // Qt's own parts (the menu bar's overflow button) are Qt's to name.
      if (button->objectName().startsWith(QLatin1String("qt_"))) continue;
      const QString name = QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name);
      const QString where = window->objectName() + QLatin1Char('.') + button->objectName();
      QVERIFY2(!name.trimmed().isEmpty(), qPrintable(where + " has no accessible name"));
      if (!button->text().isEmpty()) {
        QString caption = button->text();
        caption.remove(QRegularExpression(QStringLiteral("&(?!&)")));
        QVERIFY2(name == caption, qPrintable(where + ": " + name + " is not " + caption));
      }
    }
  }
}

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
