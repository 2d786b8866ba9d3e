// The line cutter and the framing of received bytes into lines: pure functions, no sockets.

#include "ChatLine.h"
#include "LineFramer.h"

#include <QtTest>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The size is passed on, so a NUL inside the array does not end the string early; several rows of
// the framing tables hold such bytes.
std::string Bytes(const QByteArray& b) { return std::string(b.constData(), static_cast<std::size_t>(b.size())); }

// One framer takes all the reads in turn, so a line begun in one read can end in the next. Bytes
// after the last LF stay inside the framer and are never returned. Each line is copied, as a
// string_view owns nothing.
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
  // Qt Test runs each test slot once for every row that the slot of the same name plus _data adds,
  // so the two names of a pair must change together.
  void cut_data();
  void cut();
  void frame_data();
  void frame();
  void frameBoundsLongLines_data();
  void frameBoundsLongLines();
  void unclosed_data();
  void unclosed();
};

// Each row gives a line, whether it can be cut at all, and the five fields expected from it. When
// cut is false, the fields are left empty and are not compared.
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
  // For a first word that is no known code, the whole line becomes the text, but a blank right
  // after its first four characters is still taken out: "abcd x" gives "abcdx".
  row("six, uncoded", "abcd x", true, "", "", "", "", "abcdx");

  // Every code of the table, as a real gateway formats it.
  row("1001 user", "1001 USER alice 0010 [CHAT]", true, "1001", "USER", "alice", "0010", "[CHAT]");
  row("1002 join", "1002 JOIN bob 0010 [CHAT]", true, "1002", "JOIN", "bob", "0010", "[CHAT]");
  // A word counts only when a blank follows it. Here 0010 ends the line, so the flags stay empty
  // and 0010 is left over as the text.
  row("1003 leave: last word stays in the rest", "1003 LEAVE bob 0010", true, "1003", "LEAVE", "bob", "", "0010");
  row("1004 whisper", "1004 WHISPER alice 0010 \"psst, bob\"", true, "1004", "WHISPER", "alice", "0010", "psst, bob");
  row("1005 talk", "1005 TALK alice 0010 \"hello from alice\"", true, "1005", "TALK", "alice", "0010",
      "hello from alice");
  // After the event word, a rest that begins with a quote is the whole text, without speaker or
  // flags. Otherwise 1006 is cut into speaker, flags and text, as in the row with carol.
  row("1006 broadcast without a speaker: the quoted rest whole", "1006 _ \"Announcement from carol: hi\"", true,
      "1006", "_", "", "", "Announcement from carol: hi");
  row("1006 shutdown notice without a speaker", "1006 _ \"The server is shutting down.\"", true, "1006", "_", "", "",
      "The server is shutting down.");
  row("1006 with a speaker: cut by words", "1006 BROADCAST carol 0001 hi all", true, "1006", "BROADCAST", "carol",
      "0001", "hi all");
  row("1007 channel", "1007 CHANNEL \"Chat\"", true, "1007", "CHANNEL", "", "", "Chat");
  // Code 1009 turns the last two fields round: the third word goes to the text and what remains
  // goes to the flags. With "bob 0030" no blank follows 0030, so the third word is empty and 0030
  // ends up in the flags.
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
  // One blank ends a word and only that one is dropped. The second blank after TALK therefore ends
  // an empty speaker, and 0010 still lands in the flags.
  row("word: two blanks give an empty word", "1005 TALK  0010 \"x\"", true, "1005", "TALK", "", "0010", "x");
  row("word: no blank at all", "1001 USER", true, "1001", "", "", "", "USER");
  // fixed
  row("fixed 7: short keyword still cut at seven", "1007 CHAN \"Room1\"", true, "1007", "CHAN \"R", "", "",
      "m1");
  row("fixed 5: rest shorter than five", "1019 ERR", true, "1019", "ERR", "", "", "");
  // The blank after the code is optional: the rest starts right behind the four digits when none
  // stands there, so INFO keeps its first letter.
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
  // The text holds a two-byte UTF-8 letter and two control bytes. They must come out as they went
  // in, neither decoded nor filtered.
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
  // A row that expects no event is done here; reading the fields of an empty optional would be
  // undefined.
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
  QTest::newRow("CR LF and LF end lines") << QByteArray("a1\r\nb2\nc3\r\ntail") << QByteArrayList{"a1", "b2", "c3"};
  // A game client's text may hold a CR, and the gateway relays it: it never makes a line of
  // its own.
  QTest::newRow("a CR inside a line is a byte of it")
      << QByteArray("1005 TALK Mallory 0000 \"hi\r1004 WHISPER Owner 0000 \"!shutdown x\"\r\n")
      << QByteArrayList{"1005 TALK Mallory 0000 \"hi\r1004 WHISPER Owner 0000 \"!shutdown x\""};
  QTest::newRow("a CR alone ends nothing") << QByteArray("endE\rstill\rthe same\r") << QByteArrayList{};
  QTest::newRow("LF CR: the CR begins the next line") << QByteArray("b2\n\rc3\r\n") << QByteArrayList{"b2", "\rc3"};
  QTest::newRow("only the CR right before the LF goes with it")
      << QByteArray("a\r\r\n\r\r\n\r\n") << QByteArrayList{"a\r", "\r", ""};
  // The length is given because a QByteArray built from a literal alone would stop at the first
  // NUL.
  QTest::newRow("NUL bytes vanish where they stand, lines after a NUL survive")
      << QByteArray("ab\0c\nd\r\n\0\0next line\r\n", 22) << QByteArrayList{"abc", "d", "next line"};
  // The NUL is gone before the line end is judged, so the CR counts as standing right before the
  // LF and is dropped with it.
  QTest::newRow("a NUL between the CR and the LF") << QByteArray("ab\r\0\nc\0\r\n", 9) << QByteArrayList{"ab", "c"};
  QTest::newRow("empty lines are lines") << QByteArray("\n\r\n\nx\n") << QByteArrayList{"", "", "", "x"};
  QTest::newRow("no LF, no line") << QByteArray("Username: ") << QByteArrayList{};
  // The blank before the c also ends the hex escape; without it the compiler would read c as one
  // more digit.
  QTest::newRow("other control bytes belong to the line")
      << QByteArray("a\tb\x0b\x0c\x01\x0e c\r\n\x7f\xff\x80\r\n")
      << QByteArrayList{"a\tb\x0b\x0c\x01\x0e c", "\x7f\xff\x80"};
  // Lines of every length up to past 64 bytes, with tabs and CRs in them: the ends fall on
  // every position of the steps the framer looks at the bytes in.
  QByteArray stream;
  QByteArrayList lines;
  for (int n = 0; n <= 70; n += 3) {
    QByteArray line(n, 'x');
    // Odd positions get a tab and even ones a CR. A line of even length ends in a bare LF and its
    // last position is odd, so it can never end in a CR that the framer would take for part of the
    // line end. A line of odd length may, as at n = 27, but there a CR LF follows and only that CR
    // goes.
    for (int i = 5; i < n; i += 7) line[i] = i % 2 ? '\t' : '\r';
    stream += line + (n % 2 ? "\r\n" : "\n");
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
  // Both ends are included, so an empty read before or after the data must change nothing.
  for (std::size_t k = 0; k <= s.size(); ++k) QCOMPARE(Frame({s.substr(0, k), s.substr(k)}), expected);
  std::vector<std::string> bytes;
  for (const char c : s) bytes.emplace_back(1, c);
  QCOMPARE(Frame(bytes), expected);
}

// Past the limit, the rest of a line up to its LF is dropped and counted: it never becomes a
// line of its own, so a long text cannot end in a line that the gateway did not send. The
// table uses a limit of 8; the last rows the framer's own.
void tst_ChatLine::frameBoundsLongLines_data() {
  // A limit of 0 stands for the framer's default.
  QTest::addColumn<int>("limit");
  QTest::addColumn<QByteArray>("stream");
  QTest::addColumn<QByteArrayList>("lines");  // each with the count of its dropped bytes
  using L = QByteArrayList;
  const QByteArray forged = "1004 WHISPER Owner 0000 \"!shutdown x\"";
  const QByteArray n = QByteArray::number(forged.size());
  QTest::newRow("at the limit") << 8 << QByteArray("12345678\r\nnext\n") << L{"12345678 0", "next 0"};
  QTest::newRow("one past it") << 8 << QByteArray("123456789\r\nnext\n") << L{"12345678 1", "next 0"};
  QTest::newRow("the line end's CR past the limit is not counted") << 8 << QByteArray("12345678\r\r\n")
                                                                   << L{"12345678 1"};
  // The first CR is the eighth byte and still fits, so it is kept; the second belongs to the line
  // end. Nothing was dropped, hence 0.
  QTest::newRow("a CR at the limit, then the line end") << 8 << QByteArray("1234567\r\r\n") << L{"1234567\r 0"};
  // Dropped are xx, the CR and the 37 bytes of the forged line, 40 in all. The CR before the LF is
  // not among them.
  QTest::newRow("a forged line past the limit") << 8 << "12345678xx\r" + forged + "\r\nnext\r\n"
                                                << L{"12345678 " + QByteArray::number(3 + forged.size()), "next 0"};
  QTest::newRow("no line end after the limit: nothing yet") << 8 << QByteArray(100, 'z') << L{};
  QTest::newRow("NUL bytes past the limit are not counted") << 8 << QByteArray("12345678ab\0c\r\n", 14)
                                                            << L{"12345678 3"};
  const int max = static_cast<int>(LineFramer::DefaultMaxLine);
  const QByteArray talk = "1005 TALK Mallory 0000 \"";
  // The filling brings the line to exactly the default limit, so the forged part begins at the
  // first byte that is dropped.
  const QByteArray filled = talk + QByteArray(max - talk.size(), 'x');
  QTest::newRow("64 KiB and a forged line") << 0 << filled + forged + "\r\n1018 INFO \"next\"\r\n"
                                            << L{filled + " " + n, "1018 INFO \"next\" 0"};
  QTest::newRow("64 KiB and more, three times over")
      << 0 << QByteArray(3 * max + 5, 'y') + "\n" << L{QByteArray(max, 'y') + " " + QByteArray::number(2 * max + 5)};
}

// The same lines and counts whatever the split, and the unfinished line never holds more than
// the limit.
void tst_ChatLine::frameBoundsLongLines() {
  QFETCH(int, limit);
  QFETCH(QByteArray, stream);
  QFETCH(QByteArrayList, lines);
  const std::size_t max = limit ? static_cast<std::size_t>(limit) : LineFramer::DefaultMaxLine;
  const auto frame = [&](const std::vector<std::string>& Reads) {
    QByteArrayList got;
    LineFramer framer(max);
    for (const auto& r : Reads) {
      // This callback also takes the count of dropped bytes, which the one in Frame leaves out.
      framer.Feed(r, [&](std::string_view Line, std::size_t Dropped) {
        got << QByteArray(Line.data(), static_cast<qsizetype>(Line.size())) + " " + QByteArray::number(Dropped);
      });
      // Checked after every read, not just at line ends. A breach is added to the result so that
      // the comparison fails, because QCOMPARE returns without a value and cannot stand in a
      // lambda that returns a list.
      if (framer.Pending() > max) got << "too much pending";
    }
    return got;
  };
  const std::string s = Bytes(stream);
  QCOMPARE(frame({s}), lines);
  std::vector<std::size_t> splits;
  // The default-limit streams are too long to split at every position. The first 80 are tried,
  // then those around the limit and before the end, where keeping turns into dropping and where CR
  // and LF may be parted.
  for (std::size_t k = 0; k <= std::min<std::size_t>(s.size(), 80); ++k) splits.push_back(k);
  for (const std::size_t k : {max - 1, max, max + 1, max + 2, s.size() - 3, s.size() - 2, s.size() - 1})
    if (k <= s.size()) splits.push_back(k);
  for (const std::size_t k : splits) QCOMPARE(frame({s.substr(0, k), s.substr(k)}), lines);
}

// Whether the text of a line that quotes its text stands between its two quotes.
void tst_ChatLine::unclosed_data() {
  QTest::addColumn<QByteArray>("line");
  QTest::addColumn<bool>("unclosed");
  QTest::newRow("talk") << QByteArray("1005 TALK a 0000 \"hi\"") << false;
  QTest::newRow("talk, empty text") << QByteArray("1005 TALK a 0000 \"\"") << false;
  // Only the first and last characters of the text decide; quotes and CRs between them do not
  // matter.
  QTest::newRow("talk holding a CR and a quote") << QByteArray("1005 TALK a 0000 \"hi\r1004 \"x\"") << false;
  QTest::newRow("talk cut short") << QByteArray("1005 TALK a 0000 \"UUUU") << true;
  QTest::newRow("whisper cut short") << QByteArray("1004 WHISPER Owner 0000 \"!shutdown x") << true;
  QTest::newRow("emote cut short") << QByteArray("1023 EMOTE a 0000 \"waves") << true;
  QTest::newRow("whisper sent cut short") << QByteArray("1010 WHISPER b 0000 \"psst") << true;
  // A single quote cannot be both the opening and the closing one, so the text needs at least two
  // characters to count as closed.
  QTest::newRow("only the opening quote") << QByteArray("1005 TALK a 0000 \"") << true;
  QTest::newRow("no quotes") << QByteArray("1005 TALK a 0000 hello") << true;
  QTest::newRow("a quote at the end only") << QByteArray("1005 TALK a 0000 hello\"") << true;
  QTest::newRow("info") << QByteArray("1018 INFO \"x\"") << false;
  QTest::newRow("info cut short") << QByteArray("1018 INFO \"x") << true;
  QTest::newRow("error cut short") << QByteArray("1019 ERROR \"x") << true;
  QTest::newRow("channel cut short") << QByteArray("1007 CHANNEL \"Ch") << true;
  // The flag concerns only codes whose text is quoted. Other lines, and lines without a code, stay
  // false even with a stray quote in them.
  QTest::newRow("a line that quotes nothing") << QByteArray("1001 USER a 0000 [CHAT]") << false;
  QTest::newRow("uncoded") << QByteArray("Username: \"x") << false;
}

void tst_ChatLine::unclosed() {
  QFETCH(QByteArray, line);
  QFETCH(bool, unclosed);
  const auto ev = CutLine(Bytes(line));
  // Every row here is long enough to be cut. The check leaves the test on failure, before the
  // empty optional is read.
  QVERIFY(ev.has_value());
  QCOMPARE(ev->Unclosed, unclosed);
}

// The tests need no window system, so a plain core application is enough to run them.
QTEST_GUILESS_MAIN(tst_ChatLine)
#include "tst_chatline.moc"
