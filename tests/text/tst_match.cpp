// The pattern holder: its properties read back what was written, through the storage that
// SourceIsFile selects.
#include "Match.h"

#include <QtTest>

#include <memory>

// Each test builds its own TMatch, so nothing carries over between tests or rows; Qt Test runs
// pattern and source once per row of the _data slot of the same name.
class TestMatch : public QObject {
  Q_OBJECT
 private slots:
  void startsEmpty();
  void pattern_data();
  void pattern();
  void source_data();
  void source();
  void storagesAreIndependent();
  void caseSensitiveIsHeld();
  void ownsItsSplitter();
};

void TestMatch::startsEmpty() {
  TMatch m;
  QVERIFY(!m.CaseSensitive());
  QVERIFY(!m.SourceIsFile());
  QCOMPARE(m.Pattern(), std::string());
  QCOMPARE(m.Source(), std::string());
  // The flag switches which storage Source reads, so this checks that the second one starts empty
  // too.
  m.SetSourceIsFile(true);
  QCOMPARE(m.Source(), std::string());
}

void TestMatch::pattern_data() {
  QTest::addColumn<QByteArray>("written");
  QTest::newRow("word") << QByteArray("abc");
  QTest::newRow("empty") << QByteArray("");
  QTest::newRow("one char") << QByteArray("a");
  // Stars the caller wrote must survive: stripping every leading and trailing star on reading
  // would give "a" and fail this row.
  QTest::newRow("stars inside") << QByteArray("*a*");
  QTest::newRow("blanks") << QByteArray(" x ");
}

// The stars added on writing are not seen on reading.
void TestMatch::pattern() {
  QFETCH(QByteArray, written);
  TMatch m;
  m.SetPattern(written.toStdString());
  QCOMPARE(QByteArray::fromStdString(m.Pattern()), written);
  m.SetPattern("other");
  QCOMPARE(m.Pattern(), std::string("other"));
}

void TestMatch::source_data() {
  QTest::addColumn<bool>("isFile");
  QTest::addColumn<QByteArray>("written");
  QTest::addColumn<QByteArray>("read");
  // Splitting at ";" gives x, y, an empty piece, z and an empty piece; the three that hold text
  // are joined again without a trailing separator.
  QTest::newRow("list loses empty pieces") << true << QByteArray("x;y;;z;") << QByteArray("x;y;z");
  QTest::newRow("list leading separator") << true << QByteArray(";x") << QByteArray("x");
  QTest::newRow("list one entry") << true << QByteArray("abc") << QByteArray("abc");
  QTest::newRow("list empty") << true << QByteArray("") << QByteArray("");
  QTest::newRow("list only separators") << true << QByteArray(";;;") << QByteArray("");
  QTest::newRow("text kept as written") << false << QByteArray("x;;y") << QByteArray("x;;y");
  QTest::newRow("text empty") << false << QByteArray("") << QByteArray("");
  QTest::newRow("text looks like a path") << false << QByteArray("/etc/passwd") << QByteArray("/etc/passwd");
  QTest::newRow("list looks like a path") << true << QByteArray("/etc/passwd") << QByteArray("/etc/passwd");
}

void TestMatch::source() {
  QFETCH(bool, isFile);
  QFETCH(QByteArray, written);
  QFETCH(QByteArray, read);
  TMatch m;
  // The flag has to be set before the writes, because it picks the storage they go to.
  m.SetSourceIsFile(isFile);
  // Leaves two entries behind, so a second write that appended instead of replacing would show up
  // in the result.
  m.SetSource("something earlier;to be replaced");
  m.SetSource(written.toStdString());
  QCOMPARE(QByteArray::fromStdString(m.Source()), read);
  // Reading does not change what is held.
  QCOMPARE(QByteArray::fromStdString(m.Source()), read);
}

void TestMatch::storagesAreIndependent() {
  TMatch m;
  // The double separator tells the storages apart: the list would hand this back as "text;value".
  m.SetSource("text;;value");
  m.SetSourceIsFile(true);
  QCOMPARE(m.Source(), std::string());
  m.SetSource("a;;b");
  QCOMPARE(m.Source(), std::string("a;b"));
  m.SetSourceIsFile(false);
  QCOMPARE(m.Source(), std::string("text;;value"));
  m.SetSourceIsFile(true);
  QCOMPARE(m.Source(), std::string("a;b"));
}

void TestMatch::caseSensitiveIsHeld() {
  TMatch m;
  m.SetCaseSensitive(true);
  QVERIFY(m.CaseSensitive());
  m.SetCaseSensitive(false);
  QVERIFY(!m.CaseSensitive());
}

void TestMatch::ownsItsSplitter() {
  auto owner = std::make_unique<QObject>();
  // A QPointer turns null when its object is destroyed, which the last two checks rely on; the
  // parent owns the object, so it is not deleted here.
  QPointer<TMatch> m = new TMatch(owner.get());
  QCOMPARE(m->Owner(), owner.get());
  const auto splitters = m->findChildren<TBrkApart*>();
  // A failed comparison leaves the test, so front() below is not reached with an empty list.
  QCOMPARE(splitters.size(), 1);
  QPointer<TBrkApart> splitter = splitters.front();
  QCOMPARE(splitter->BreakString(), std::string(";"));
  QVERIFY(!splitter->AllowEmptyString());
  owner.reset();
  QVERIFY(m.isNull());
  QVERIFY(splitter.isNull());
}

// No application object is created, so tests added here cannot rely on one.
QTEST_APPLESS_MAIN(TestMatch)
#include "tst_match.moc"
