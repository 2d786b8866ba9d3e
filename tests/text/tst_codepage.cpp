// The screen's code page: received bytes as the characters the screen shows, typed characters as
// the bytes that go out, and names whose bytes go out as the gateway sent them.

#include <QTest>

#include <vector>

#include "CodePage.h"

namespace {

QByteArray B(const std::string& Bytes) { return QByteArray(Bytes.data(), static_cast<qsizetype>(Bytes.size())); }
std::string_view View(const QByteArray& Bytes) { return {Bytes.constData(), static_cast<std::size_t>(Bytes.size())}; }

}  // namespace

class tst_CodePage : public QObject {
  Q_OBJECT
 private slots:
  void received_data();
  void received();
  void typed_data();
  void typed();
  void everyByteRoundTrips();
  void knownPieces_data();
  void knownPieces();
  void longerPieceWins();
};

void tst_CodePage::received_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<QString>("shown");
  QTest::newRow("ascii") << QByteArray("<Ann> hi") << QStringLiteral("<Ann> hi");
  QTest::newRow("empty") << QByteArray() << QString();
  QTest::newRow("latin-1 letters") << QByteArray("J\xf6rg gr\xfc\xdf" "e") << QStringLiteral("Jörg grüße");
  QTest::newRow("euro 0x80") << QByteArray("5 \x80") << QStringLiteral("5 €");
  QTest::newRow("ellipsis 0x85") << QByteArray("wait\x85") << QStringLiteral("wait…");
  QTest::newRow("quotes 0x91-0x94") << QByteArray("\x93it\x92s\x94 \x91x\x92")
                                    << QStringLiteral("“it’s” ‘x’");
  QTest::newRow("dashes, trade mark, bullet") << QByteArray("\x96\x97\x99\x95") << QStringLiteral("–—™•");
  QTest::newRow("letters 0x8A-0x9F") << QByteArray("\x8a\x8c\x8e\x9a\x9c\x9e\x9f\x83")
                                     << QStringLiteral("ŠŒŽšœžŸƒ");
  QTest::newRow("the five unassigned bytes") << QByteArray("a\x81" "b\x8d" "c\x8f" "d\x90" "e\x9d")
                                             << QStringLiteral("a\uFFFDb\uFFFDc\uFFFDd\uFFFDe\uFFFD");
  QTest::newRow("utf-8 two bytes") << QByteArray("gr\xc3\xbc\xc3\x9f" "e") << QStringLiteral("grüße");
  QTest::newRow("utf-8 three bytes") << QByteArray("\xe2\x82\xac 5") << QStringLiteral("€ 5");
  QTest::newRow("utf-8 four bytes") << QByteArray("ok \xf0\x9f\x98\x80") << QStringLiteral("ok \U0001F600");
  QTest::newRow("utf-8 cyrillic") << QByteArray("\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82")
                                  << QStringLiteral("привет");
  // One byte that is not UTF-8 makes the whole line the code page's.
  QTest::newRow("utf-8 then a stray byte") << QByteArray("\xc3\xbc and \xfc") << QStringLiteral("Ã¼ and ü");
  QTest::newRow("cut utf-8 sequence at the end") << QByteArray("ab\xe2\x82") << QStringLiteral("abâ‚");
  QTest::newRow("overlong form is not utf-8") << QByteArray("\xc0\xaf") << QStringLiteral("À¯");
  QTest::newRow("surrogate is not utf-8") << QByteArray("\xed\xa0\x80") << QStringLiteral("í\u00A0€");
  QTest::newRow("above U+10FFFF is not utf-8") << QByteArray("\xf4\x90\x80\x80") << QStringLiteral("ô\uFFFD€€");
  QTest::newRow("lone continuation byte") << QByteArray("x\x80y") << QStringLiteral("x€y");
  // A CR is a byte of the line; a layout would show nothing where it stands.
  QTest::newRow("CR shows as a mark") << QByteArray("hi\r1004 WHISPER") << QStringLiteral("hi\uFFFD1004 WHISPER");
  QTest::newRow("CR in a code page line") << QByteArray("\rJ\xf6rg\r") << QStringLiteral("\uFFFDJörg\uFFFD");
  QTest::newRow("CR in a utf-8 line") << QByteArray("gr\xc3\xbc\r\xc3\x9f") << QStringLiteral("grü\uFFFDß");
  QTest::newRow("other control bytes pass") << QByteArray("a\x07\tb\n") << QStringLiteral("a\x07\tb\n");
}

void tst_CodePage::received() {
  QFETCH(QByteArray, bytes);
  QFETCH(QString, shown);
  QCOMPARE(FromBytes(View(bytes)), shown);
}

void tst_CodePage::typed_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QByteArray>("bytes");
  QTest::newRow("ascii") << QStringLiteral("hello /w Ann") << QByteArray("hello /w Ann");
  QTest::newRow("empty") << QString() << QByteArray();
  // Latin-1 text goes out byte for byte as it always did.
  QTest::newRow("latin-1") << QStringLiteral("café ¿qué? ñ ß ÿ") << QByteArray("caf\xe9 \xbfqu\xe9? \xf1 \xdf \xff");
  QTest::newRow("code page letters") << QStringLiteral("5 € – “ok” …") << QByteArray("5 \x80 \x96 \x93ok\x94 \x85");
  // One character outside the code page sends the whole line as UTF-8, never as "?".
  QTest::newRow("cyrillic") << QStringLiteral("привет") << QByteArray("\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82");
  QTest::newRow("mixed line goes whole as utf-8") << QStringLiteral("café ☺") << QByteArray("caf\xc3\xa9 \xe2\x98\xba");
  QTest::newRow("emoji") << QStringLiteral("hi \U0001F600") << QByteArray("hi \xf0\x9f\x98\x80");
  QTest::newRow("replacement character") << QStringLiteral("a\uFFFD") << QByteArray("a\xef\xbf\xbd");
  QTest::newRow("C1 control is not in the code page") << QStringLiteral("a\u0081") << QByteArray("a\xc2\x81");
}

void tst_CodePage::typed() {
  QFETCH(QString, text);
  QFETCH(QByteArray, bytes);
  const std::string sent = ToBytes(text);
  QCOMPARE(B(sent), bytes);
  QVERIFY(!B(sent).contains('?') || text.contains(QLatin1Char('?')));
  // What goes out shows the same on the screen again.
  QCOMPARE(FromBytes(sent), text);
}

void tst_CodePage::everyByteRoundTrips() {
  // Every byte but the five unassigned ones and CR shows as a character that goes out as that
  // byte.
  for (int b = 1; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    const QString shown = FromBytes(one);
    QCOMPARE(shown.size(), 1);
    const bool unassigned = b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
    if (b == '\r') {
      QCOMPARE(shown.at(0).unicode(), CarriageReturnMark);
    } else if (unassigned) {
      QCOMPARE(shown.at(0).unicode(), UnassignedByte);
    } else {
      QVERIFY2(shown.at(0).isPrint() || b < 0x20 || b == 0x7F || b == 0xAD, qPrintable(QString::number(b, 16)));
      QCOMPARE(ToBytes(shown), one);
    }
  }
}

void tst_CodePage::knownPieces_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QByteArray>("nameBytes");
  QTest::addColumn<QByteArray>("sent");
  QTest::newRow("ascii name") << QStringLiteral("/w Ann hi") << QByteArray("Ann") << QByteArray("/w Ann hi");
  QTest::newRow("code page name keeps its bytes") << QStringLiteral("hello Jörg") << QByteArray("J\xf6rg")
                                                 << QByteArray("hello J\xf6rg");
  // Shown as UTF-8, the name goes out as UTF-8, and so does the rest of the line.
  QTest::newRow("utf-8 name") << QStringLiteral("hello Jörg, café") << QByteArray("J\xc3\xb6rg")
                              << QByteArray("hello J\xc3\xb6rg, caf\xc3\xa9");
  // An unassigned byte shows as the replacement character and still goes out as itself.
  QTest::newRow("unassigned byte in a name") << QStringLiteral("hi x\uFFFDy") << QByteArray("x\x81y")
                                             << QByteArray("hi x\x81y");
  QTest::newRow("code page name in a utf-8 line") << QStringLiteral("Jörg ☺") << QByteArray("J\xf6rg")
                                                  << QByteArray("J\xf6rg \xe2\x98\xba");
  QTest::newRow("name twice") << QStringLiteral("Jörg Jörg") << QByteArray("J\xf6rg") << QByteArray("J\xf6rg J\xf6rg");
  QTest::newRow("name edited away") << QStringLiteral("hello Jö") << QByteArray("J\xc3\xb6rg")
                                    << QByteArray("hello J\xf6");
}

void tst_CodePage::knownPieces() {
  QFETCH(QString, text);
  QFETCH(QByteArray, nameBytes);
  QFETCH(QByteArray, sent);
  const std::string name(View(nameBytes));
  const std::vector<TKnownBytes> known = {{FromBytes(name), name}};
  QCOMPARE(B(ToBytes(text, known)), sent);
}

void tst_CodePage::longerPieceWins() {
  // "Ann" and "Anná" both listed: where both could stand, the longer name is meant.
  const std::vector<TKnownBytes> known = {{QStringLiteral("Ann"), "Ann"}, {QStringLiteral("Anná"), "Ann\xc3\xa1"}};
  QCOMPARE(B(ToBytes(QStringLiteral("Anná, Ann"), known)), QByteArray("Ann\xc3\xa1, Ann"));
}

QTEST_MAIN(tst_CodePage)
#include "tst_codepage.moc"
