// How the gateway cuts a client's bytes into lines.
#include "LineReader.h"

#include <QTest>

using gateway::LineReader;

namespace {

// Feeds chunks of bytes to gateway::LineReader and compares the lines it hands back. feedAll()
// passes the chunks one by one to the same reader, so what one chunk leaves pending carries over
// to the next, and it shows a line's cut flag as a "<cut>" ending so that tables can hold plain
// byte arrays. Rows with a NUL use bytes(), because a literal without a size would end there. The
// tables fix the line ends, the marks that vanish from the text, and the length from which a line
// is dropped.
QByteArray bytes(const char* text, std::size_t size) { return QByteArray(text, static_cast<qsizetype>(size)); }

QList<QByteArray> feedAll(LineReader& reader, const QList<QByteArray>& chunks)
{
    QList<QByteArray> lines;
    for (const QByteArray& chunk : chunks) {
        for (const LineReader::Line& line : reader.feed(std::string_view(chunk.constData(), chunk.size())))
            lines.append(QByteArray::fromStdString(line.text) + (line.cut ? "<cut>" : ""));
    }
    return lines;
}

} // namespace

class TestLineReader : public QObject {
    Q_OBJECT
private slots:
    void cutsLines_data();
    void cutsLines();
    void overlongLineIsDropped_data();
    void overlongLineIsDropped();
    void hugeInputKeepsMemoryBounded();
};

void TestLineReader::cutsLines_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<QByteArray>>("lines");
    using L = QList<QByteArray>;

    QTest::newRow("CR LF") << L{"endB\r\n"} << L{"endB"};
    QTest::newRow("LF alone") << L{"endD\n"} << L{"endD"};
    QTest::newRow("CR alone: no line end") << L{"endE\r"} << L{};
    QTest::newRow("CR alone: a byte of the line") << L{"endE\r", "more\r\n"} << L{"endE\rmore"};
    QTest::newRow("a CR inside a text, as a game client's")
        << L{"hi\r1004 WHISPER Owner 0000 \"!shutdown x\r\n"} << L{"hi\r1004 WHISPER Owner 0000 \"!shutdown x"};
    QTest::newRow("LF CR, as in the login") << L{"endF\n\r"} << L{"endF"};
    QTest::newRow("0x03 0x04 before CR LF") << L{"endC\x03\x04\r\n"} << L{"endC"};
    QTest::newRow("0x03 0x04 inside the text") << L{"mid\x03" "dle\x04 bytes\r\n"} << L{"middle bytes"};
    QTest::newRow("0x03 0x04 alone: pending, glued to the next line")
        << L{"endA-1\x03\x04", "endA-2\r\n"} << L{"endA-1endA-2"};
    QTest::newRow("several 0x03 0x04 marks in one line")
        << L{"endG-1\x03\x04" "endG-2\x03\x04\r\n"} << L{"endG-1endG-2"};
    QTest::newRow("the client's login in one write")
        << L{"\x03\x04" "alice\n\ralicepw\n\r"} << L{"alice", "alicepw"};
    QTest::newRow("login with an empty password")
        << L{"\x03\x04" "alice\n\r\n\r"} << L{"alice", ""};
    QTest::newRow("CR LF pair split across two reads") << L{"a\r", "\nb\r\n"} << L{"a", "b"};
    QTest::newRow("two CRs: the first is a byte") << L{"a\r\r\n"} << L{"a\r"};
    QTest::newRow("LF CR split across two reads") << L{"a\n", "\rb\n"} << L{"a", "b"};
    QTest::newRow("a CR after an LF CR is a byte") << L{"a\n\r\rb\r\n"} << L{"a", "\rb"};
    QTest::newRow("the CR before an LF after a full piece is no byte")
        << L{QByteArray(3072, 'U') + "\r\nnext\r\n"} << L{"next"};
    QTest::newRow("CR LF CR LF is one line and one empty line") << L{"a\r\n\r\n"} << L{"a", ""};
    QTest::newRow("text without a line end stays pending") << L{"no end yet"} << L{};
    QTest::newRow("NUL cuts the rest of its line") << L{bytes("abc\0def\r\nnext\r\n", 15)}
                                                   << L{"abc<cut>", "next"};
    QTest::newRow("NUL alone: an empty line, marked cut") << L{bytes("\0\r\n\r\n", 5)} << L{"<cut>", ""};
    QTest::newRow("bytes 0x80 to 0xff and controls pass unchanged")
        << L{"tab\there \x1b \x7f \x80\xe9\xff\r\n"} << L{"tab\there \x1b \x7f \x80\xe9\xff"};
    QTest::newRow("what follows a full 3072-byte piece is a line of its own")
        << L{QByteArray(3072, 'U') + "TAIL\r\n"} << L{"TAIL"};
    QTest::newRow("a piece counts across reads and without 0x03 0x04")
        << L{QByteArray(3000, 'U') + "\x03\x04", QByteArray(72, 'U') + "TAIL\r\n"} << L{"TAIL"};
    QTest::newRow("a NUL in one piece does not cut the next")
        << L{bytes("a\0", 2) + QByteArray(3070, 'U') + "TAIL\r\n"} << L{"TAIL"};
    QTest::newRow("spaces kept") << L{"   lead and trail   \r\n"} << L{"   lead and trail   "};
}

void TestLineReader::cutsLines()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<QByteArray>, lines);
    LineReader reader;
    QCOMPARE(feedAll(reader, chunks), lines);
}

void TestLineReader::overlongLineIsDropped_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("kept");
    QTest::newRow("255 bytes") << 255 << true;
    QTest::newRow("256 bytes") << 256 << false;
    // A full piece followed directly by CR LF gives no line at all, not even an empty one.
    QTest::newRow("3072 bytes, no tail") << 3072 << false;
    QTest::newRow("70000 bytes") << 70000 << false;
}

void TestLineReader::overlongLineIsDropped()
{
    QFETCH(int, length);
    QFETCH(bool, kept);
    LineReader reader;
    const QByteArray line(length, 'U');
    const QList<QByteArray> got = feedAll(reader, {line + "\r\n" + "next\r\n"});
    const QList<QByteArray> expected = kept ? QList<QByteArray>{line, "next"} : QList<QByteArray>{"next"};
    QCOMPARE(got, expected);
}

void TestLineReader::hugeInputKeepsMemoryBounded()
{
    LineReader reader;
    const QByteArray chunk(64 * 1024, 'x');
    for (int i = 0; i < 64; ++i) {
        QVERIFY(reader.feed(std::string_view(chunk.constData(), chunk.size())).empty());
        // Bytes of a line already too long must not be kept, so the pending count stays bounded
        // after each 64 KiB.
        QVERIFY(reader.pending() <= LineReader::MaxLine);
    }
    const QList<QByteArray> after{"after"};
    // The 4194304 bytes fed are 1365 pieces of 3072 and 1024 bytes more. That rest is over 255
    // bytes too, so the first CR LF yields nothing.
    QCOMPARE(feedAll(reader, {"\r\nafter\r\n"}), after);
}

// The reader is plain code without events or sockets, so no application object is created.
QTEST_APPLESS_MAIN(TestLineReader)
#include "tst_linereader.moc"
