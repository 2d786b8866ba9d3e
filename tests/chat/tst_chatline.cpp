// The line cutter and the framing of received bytes into lines: pure functions, no sockets.

#include "ChatLine.h"
#include "LineFramer.h"

#include <QtTest>

#include <string>
#include <vector>

namespace {

std::string Bytes(const QByteArray& b) { return std::string(b.constData(), static_cast<std::size_t>(b.size())); }

std::vector<std::string> Frame(const std::vector<std::string>& Reads, std::size_t MaxLine = LineFramer::DefaultMaxLine) {
  std::vector<std::string> lines;
  LineFramer framer(MaxLine);
  for (const auto& r : Reads) framer.Feed(r, [&](std::string_view l) { lines.emplace_back(l); });
  return lines;
}

}  // namespace

class tst_ChatLine : public QObject {
  Q_OBJECT
 private slots:
  void cut_data();
  void cut();
  void frame_data();
  void frame();
  void frameBoundsLongLines();
};

void tst_ChatLine::cut_data() {
  QTest::addColumn<QByteArray>("line");
  QTest::addColumn<bool>("cut");
  QTest::addColumn<QByteArray>("eventId");
  QTest::addColumn<QByteArray>("event");
  QTest::addColumn<QByteArray>("speaker");
  QTest::addColumn<QByteArray>("flags");
  QTest::addColumn<QByteArray>("text");
  const auto row = [](const char* name, QByteArray line, bool cut, QByteArray id, QByteArray ev, QByteArray sp,
                      QByteArray fl, QByteArray tx) { QTest::newRow(name) << line << cut << id << ev << sp << fl << tx; };

  // Length: five characters or fewer give nothing.
  row("empty", "", false, "", "", "", "", "");
  row("code and blank: five", "1005 ", false, "", "", "", "", "");
  row("six: code, blank, one char", "2010 x", true, "2010", "x", "", "", "");
  row("six, uncoded", "abcd x", true, "", "", "", "", "abcdx");

  // Every code of the table, as a real gateway formats it.
  row("1001 user", "1001 USER alice 0010 [CHAT]", true, "1001", "USER", "alice", "0010", "[CHAT]");
  row("1002 join", "1002 JOIN bob 0010 [CHAT]", true, "1002", "JOIN", "bob", "0010", "[CHAT]");
  row("1003 leave: last word stays in the rest", "1003 LEAVE bob 0010", true, "1003", "LEAVE", "bob", "", "0010");
  row("1004 whisper", "1004 WHISPER alice 0010 \"psst, bob\"", true, "1004", "WHISPER", "alice", "0010", "psst, bob");
  row("1005 talk", "1005 TALK alice 0010 \"hello from alice\"", true, "1005", "TALK", "alice", "0010",
      "hello from alice");
  row("1006 broadcast without a speaker: the quoted rest whole", "1006 _ \"Announcement from carol: hi\"", true,
      "1006", "_", "", "", "Announcement from carol: hi");
  row("1006 shutdown notice without a speaker", "1006 _ \"The server is shutting down.\"", true, "1006", "_", "", "",
      "The server is shutting down.");
  row("1006 with a speaker: cut by words", "1006 BROADCAST carol 0001 hi all", true, "1006", "BROADCAST", "carol",
      "0001", "hi all");
  row("1007 channel", "1007 CHANNEL \"Chat\"", true, "1007", "CHANNEL", "", "", "Chat");
  row("1009 flags: rest last, third word is the text", "1009 USER bob 0030", true, "1009", "USER", "bob", "0030", "");
  row("1009 with a third word and more", "1009 USER bob third more text", true, "1009", "USER", "bob", "more text",
      "third");
  row("1010 whisper sent", "1010 WHISPER bob 0010 \"psst\"", true, "1010", "WHISPER", "bob", "0010", "psst");
  row("1013 is not in the table", "1013 channel full", true, "", "", "", "", "1013channel full");
  row("1014 bare", "1014  x", true, "", "", "", "", "1014 x");
  row("1018 info", "1018 INFO \"Chat topic: hi\"", true, "1018", "INFO", "", "", "Chat topic: hi");
  row("1018 empty text", "1018 INFO \"\"", true, "1018", "INFO", "", "", "");
  row("1019 error", "1019 ERROR \"Unknown command.\"", true, "1019", "ERROR", "", "", "Unknown command.");
  row("1023 emote", "1023 EMOTE alice 0010 \"waves\"", true, "1023", "EMOTE", "alice", "0010", "waves");
  row("2000 keep-alive", "2000 NULL", true, "2000", "NULL", "", "", "");
  row("2010 unique name", "2010 NAME alice", true, "2010", "NAME", "", "", "alice");

  // word
  row("word: rest only keyword and name", "1002 JOIN bob", true, "1002", "JOIN", "", "", "bob");
  row("word: two blanks give an empty word", "1005 TALK  0010 \"x\"", true, "1005", "TALK", "", "0010", "x");
  row("word: no blank at all", "1001 USER", true, "1001", "", "", "", "USER");
  // fixed
  row("fixed 7: short keyword still cut at seven", "1007 CHAN \"Room1\"", true, "1007", "CHAN \"R", "", "",
      "m1");
  row("fixed 5: rest shorter than five", "1019 ERR", true, "1019", "ERR", "", "", "");
  row("fixed 4: no blank after code", "1018INFO \"x\"", true, "1018", "INFO", "", "", "x");
  // rest
  row("rest keeps quotes and spaces", "2010 NAME  two  blanks ", true, "2010", "NAME", "", "", " two  blanks ");
  // inner rest
  row("inner rest without quotes", "1005 TALK a 0 hello", true, "1005", "TALK", "a", "0", "ell");
  row("inner rest of two characters", "1005 TALK a 0 \"\"", true, "1005", "TALK", "a", "0", "");
  row("inner rest of one character", "1005 TALK a 0 x", true, "1005", "TALK", "a", "0", "");
  row("inner rest with unescaped quotes", "1018 INFO \"in channel \"Chat\".\"", true, "1018", "INFO", "", "",
      "in channel \"Chat\".");
  // words found past the first bytes of the rest (the cutter looks at 32 at once)
  const QByteArray longName(40, 'n'), name23(23, 'm'), name27(27, 'k'), name25(25, 'j');
  row("word: a name longer than the words' window", "1005 TALK " + longName + " 0010 \"x\"", true, "1005", "TALK",
      longName, "0010", "x");
  row("word: the blank after a name is the window's last byte", "1004 WHISPER " + name23 + " 0010 \"x\"", true,
      "1004", "WHISPER", name23, "0010", "x");
  row("word: the blank after a name is just past the window", "1005 TALK " + name27 + " 0010 \"x\"", true, "1005",
      "TALK", name27, "0010", "x");
  row("word: the third word ends past the window", "1002 JOIN " + name25 + " 0010 [CHAT]", true, "1002", "JOIN",
      name25, "0010", "[CHAT]");
  row("word: a line shorter than one step", "1002 JOIN a 1 x", true, "1002", "JOIN", "a", "1", "x");
  row("word: no blank in a long rest", "1002 " + longName, true, "1002", "", "", "", longName);
  // uncoded lines
  row("prompt glued to a keep-alive", "Username: 2000 NULL", true, "", "", "", "", "Username: 2000 NULL");
  row("four-letter first word loses its blank", "Help me now", true, "", "", "", "", "Helpme now");
  row("bytes pass unchanged", QByteArray("1005 TALK a 0 \"h\xc3\xa9\x07\x7f\"", 21), true, "1005", "TALK", "a", "0",
      QByteArray("h\xc3\xa9\x07\x7f", 5));
}

void tst_ChatLine::cut() {
  QFETCH(QByteArray, line);
  QFETCH(bool, cut);
  QFETCH(QByteArray, eventId);
  QFETCH(QByteArray, event);
  QFETCH(QByteArray, speaker);
  QFETCH(QByteArray, flags);
  QFETCH(QByteArray, text);
  const auto ev = CutLine(Bytes(line));
  QCOMPARE(ev.has_value(), cut);
  if (!ev) return;
  QCOMPARE(QByteArray::fromStdString(ev->EventID), eventId);
  QCOMPARE(QByteArray::fromStdString(ev->Event), event);
  QCOMPARE(QByteArray::fromStdString(ev->Speaker), speaker);
  QCOMPARE(QByteArray::fromStdString(ev->Flags), flags);
  QCOMPARE(QByteArray::fromStdString(ev->EventText), text);
}

void tst_ChatLine::frame_data() {
  QTest::addColumn<QByteArray>("stream");
  QTest::addColumn<QByteArrayList>("lines");
  QTest::newRow("CR LF, LF CR, CR alone") << QByteArray("a1\r\nb2\n\rc3\rtail")
                                         << QByteArrayList{"a1", "b2", "c3"};
  QTest::newRow("LF and NUL vanish where they stand, lines after a NUL survive")
      << QByteArray("ab\0c\nd\r\n\0\0next line\r\n", 22) << QByteArrayList{"abcd", "next line"};
  QTest::newRow("empty lines are lines") << QByteArray("\r\r\n\rx\r") << QByteArrayList{"", "", "", "x"};
  QTest::newRow("no CR, no line") << QByteArray("Username: ") << QByteArrayList{};
  QTest::newRow("other control bytes belong to the line")
      << QByteArray("a\tb\x0b\x0c\x01\x0e c\r\x7f\xff\x80\r")
      << QByteArrayList{"a\tb\x0b\x0c\x01\x0e c", "\x7f\xff\x80"};
  // Lines of every length up to past 64 bytes, with tabs in them: the ends fall on every
  // position of the steps the framer looks at the bytes in.
  QByteArray stream;
  QByteArrayList lines;
  for (int n = 0; n <= 70; n += 3) {
    QByteArray line(n, 'x');
    for (int i = 5; i < n; i += 7) line[i] = '\t';
    stream += line + (n % 2 ? "\r\n" : "\r");
    lines << line;
  }
  QTest::newRow("lines across the framer's steps") << stream + "tail" << lines;
}

// The same lines whatever the split: in one read, split in two at every position, byte by byte.
void tst_ChatLine::frame() {
  QFETCH(QByteArray, stream);
  QFETCH(QByteArrayList, lines);
  std::vector<std::string> expected;
  for (const auto& l : lines) expected.push_back(Bytes(l));
  const std::string s = Bytes(stream);
  QCOMPARE(Frame({s}), expected);
  for (std::size_t k = 0; k <= s.size(); ++k) QCOMPARE(Frame({s.substr(0, k), s.substr(k)}), expected);
  std::vector<std::string> bytes;
  for (const char c : s) bytes.emplace_back(1, c);
  QCOMPARE(Frame(bytes), expected);
}

// A peer that never sends a CR cannot make the buffer grow: each 64 KiB become a line.
void tst_ChatLine::frameBoundsLongLines() {
  const std::size_t max = LineFramer::DefaultMaxLine;
  const std::string s = std::string(max + 10, 'x') + "\r" + std::string(max, 'y') + "\r";
  const std::vector<std::string> expected{std::string(max, 'x'), std::string(10, 'x'), std::string(max, 'y'), ""};
  QCOMPARE(Frame({s}), expected);
  for (const std::size_t k : {std::size_t{1}, max - 1, max, max + 1, max + 11, 2 * max})
    QCOMPARE(Frame({s.substr(0, k), s.substr(k)}), expected);
  LineFramer framer;
  framer.Feed(std::string(3 * max + 5, 'z'), [](std::string_view) {});
  QCOMPARE(framer.Pending(), std::size_t{5});
}

QTEST_GUILESS_MAIN(tst_ChatLine)
#include "tst_chatline.moc"
