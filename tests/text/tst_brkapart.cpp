// The splitter and joiner, driven by tables of texts and pieces.
#include "Brkapart.h"

#include <QtTest>

#include <memory>

// Tests an object that turns a text into a list of pieces with Split and a list into a text with
// Join, both steered by a separator and a flag for empty pieces. Setters only store their values;
// the result changes when Split or Join is called. The tables give each input two expected
// results, one with the flag off (strict) and one with it on (loose), and each entry becomes two
// test rows. The declaration here lets TStringList be a column in those tables.
Q_DECLARE_METATYPE(TStringList)

namespace {

// The brackets keep an empty list apart from a list with one empty piece: the first gives an empty
// text, the second "[]".
QString Show(const TStringList& l) {
  QStringList out;
  for (const auto& s : l) out << "[" + QString::fromStdString(s) + "]";
  return out.join(',');
}

}  // namespace

class TestBrkApart : public QObject {
  Q_OBJECT
 private slots:
  void startsEmpty();
  void split_data();
  void split();
  void splitReplacesEarlierPieces();
  void splitLeavesBaseString();
  void join_data();
  void join();
  void joinLeavesStringList();
  void stringListIsCopied();
  void splitThenJoinRoundTrip_data();
  void splitThenJoinRoundTrip();
  void diesWithOwner();
};

void TestBrkApart::startsEmpty() {
  TBrkApart b;
  QVERIFY(b.BaseString().empty());
  QVERIFY(b.BreakString().empty());
  QVERIFY(!b.AllowEmptyString());
  QVERIFY(b.StringList().empty());
}

void TestBrkApart::split_data() {
  // Byte arrays keep bytes such as \xe4 exactly as written; a QString would try to decode them as
  // UTF-8.
  QTest::addColumn<QByteArray>("base");
  QTest::addColumn<QByteArray>("sep");
  QTest::addColumn<bool>("allowEmpty");
  QTest::addColumn<TStringList>("pieces");

  struct Row {
    const char* name;
    const char* base;
    const char* sep;
    TStringList strict, loose;  // AllowEmptyString false, true
  };
  // Matches are taken from the left and do not overlap: "aaa" with separator "aa" matches at 0 and
  // goes on at 2, leaving "" and "a". An empty separator never matches, so the whole text is one
  // piece. Strict mode drops pieces of length zero, but a single blank is kept.
  const Row rows[] = {
      {"three", "a;b;c", ";", {"a", "b", "c"}, {"a", "b", "c"}},
      {"leading", ";a", ";", {"a"}, {"", "a"}},
      {"adjacent", "a;;b", ";", {"a", "b"}, {"a", "", "b"}},
      {"trailing", "a;", ";", {"a"}, {"a", ""}},
      {"empty base", "", ";", {}, {""}},
      {"no separator", "abc", ";", {"abc"}, {"abc"}},
      {"only separators", ";;", ";", {}, {"", "", ""}},
      {"two-char sep", "x<>y", "<>", {"x", "y"}, {"x", "y"}},
      {"two-char sep half", "x<y>z", "<>", {"x<y>z"}, {"x<y>z"}},
      {"no overlap aa in aaa", "aaa", "aa", {"a"}, {"", "a"}},
      {"aa in aaaa", "aaaa", "aa", {}, {"", "", ""}},
      {"long sep", "one--two----three", "--", {"one", "two", "three"}, {"one", "two", "", "three"}},
      {"empty sep", "a;b", "", {"a;b"}, {"a;b"}},
      {"empty sep empty base", "", "", {}, {""}},
      {"case-sensitive sep", "aXbxc", "x", {"aXb", "c"}, {"aXb", "c"}},
      {"blank pieces kept", " ; ", ";", {" ", " "}, {" ", " "}},
      {"sep longer than base", "a", "abc", {"a"}, {"a"}},
      {"high bytes", "\xe4\xf6;\xfc", ";", {"\xe4\xf6", "\xfc"}, {"\xe4\xf6", "\xfc"}},
  };
  for (const Row& r : rows) {
    QTest::addRow("%s, strict", r.name) << QByteArray(r.base) << QByteArray(r.sep) << false << r.strict;
    QTest::addRow("%s, empty allowed", r.name) << QByteArray(r.base) << QByteArray(r.sep) << true << r.loose;
  }
}

void TestBrkApart::split() {
  QFETCH(QByteArray, base);
  QFETCH(QByteArray, sep);
  QFETCH(bool, allowEmpty);
  QFETCH(TStringList, pieces);
  TBrkApart b;
  b.SetBaseString(base.toStdString());
  b.SetBreakString(sep.toStdString());
  b.SetAllowEmptyString(allowEmpty);
  b.Split();
  QCOMPARE(Show(b.StringList()), Show(pieces));
}

void TestBrkApart::splitReplacesEarlierPieces() {
  TBrkApart b;
  b.SetBreakString(";");
  // Three old pieces against one new one, so anything left over or appended would show.
  b.SetStringList({"old1", "old2", "old3"});
  b.SetBaseString("new");
  b.Split();
  QCOMPARE(Show(b.StringList()), QString("[new]"));
  b.SetBaseString("");
  b.Split();
  // In strict mode an empty text gives no pieces at all, and the earlier "[new]" must be gone too.
  QVERIFY(b.StringList().empty());
}

void TestBrkApart::splitLeavesBaseString() {
  TBrkApart b;
  b.SetBreakString(";");
  b.SetBaseString(";a;;b;");
  b.Split();
  QCOMPARE(b.BaseString(), std::string(";a;;b;"));
}

void TestBrkApart::join_data() {
  QTest::addColumn<TStringList>("items");
  QTest::addColumn<QByteArray>("sep");
  QTest::addColumn<bool>("allowEmpty");
  QTest::addColumn<QByteArray>("joined");

  struct Row {
    const char* name;
    TStringList items;
    const char* sep;
    const char* strict;
    const char* loose;
  };
  // Strict mode leaves out an empty item together with its separator, but the first item is
  // exempt: {"", "a"} gives ";a" either way, while {"a", "", "b"} gives "a;b". Items are not
  // escaped, so "a;b" and "c" join to a text that would split into three.
  const Row rows[] = {
      {"no items", {}, ";", "", ""},
      {"one empty item", {""}, ";", "", ""},
      {"empty first item kept", {"", "a"}, ";", ";a", ";a"},
      {"empty middle", {"a", "", "b"}, ";", "a;b", "a;;b"},
      {"empty last", {"a", ""}, ";", "a", "a;"},
      {"three", {"a", "b", "c"}, ";", "a;b;c", "a;b;c"},
      {"two empties first", {"", ""}, ";", "", ";"},
      {"multi-char sep", {"x", "y", "z"}, "<>", "x<>y<>z", "x<>y<>z"},
      {"multi-char sep with empty", {"x", "", "y"}, "--", "x--y", "x----y"},
      {"empty sep", {"a", "b"}, "", "ab", "ab"},
      {"items holding the sep", {"a;b", "c"}, ";", "a;b;c", "a;b;c"},
  };
  for (const Row& r : rows) {
    QTest::addRow("%s, strict", r.name) << r.items << QByteArray(r.sep) << false << QByteArray(r.strict);
    QTest::addRow("%s, empty allowed", r.name) << r.items << QByteArray(r.sep) << true << QByteArray(r.loose);
  }
}

void TestBrkApart::join() {
  QFETCH(TStringList, items);
  QFETCH(QByteArray, sep);
  QFETCH(bool, allowEmpty);
  QFETCH(QByteArray, joined);
  TBrkApart b;
  // Join has to replace the old text; appending to it would show up as "stale" in the result.
  b.SetBaseString("stale");
  b.SetStringList(items);
  b.SetBreakString(sep.toStdString());
  b.SetAllowEmptyString(allowEmpty);
  b.Join();
  QCOMPARE(QByteArray::fromStdString(b.BaseString()), joined);
}

void TestBrkApart::joinLeavesStringList() {
  TBrkApart b;
  b.SetBreakString(";");
  b.SetStringList({"a", "", "b"});
  b.Join();
  QCOMPARE(Show(b.StringList()), QString("[a],[],[b]"));
}

void TestBrkApart::stringListIsCopied() {
  TBrkApart b;
  TStringList mine{"x", "y"};
  b.SetStringList(mine);
  mine.push_back("z");
  // StringList() gives access to the object's own list, so this adds to it, while the caller's "z"
  // stays outside.
  b.StringList().push_back("w");
  QCOMPARE(Show(mine), QString("[x],[y],[z]"));
  QCOMPARE(Show(b.StringList()), QString("[x],[y],[w]"));
}

void TestBrkApart::splitThenJoinRoundTrip_data() {
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<QByteArray>("sep");
  QTest::newRow("plain") << QByteArray("a;b;c") << QByteArray(";");
  // Splits into "", "a", "", "b" and "", and the five pieces joined give the same text back.
  QTest::newRow("empties") << QByteArray(";a;;b;") << QByteArray(";");
  QTest::newRow("multi") << QByteArray("<>x<><>y<>") << QByteArray("<>");
  QTest::newRow("empty") << QByteArray("") << QByteArray(";");
}

// With empty pieces allowed, splitting and joining again gives back the text exactly.
void TestBrkApart::splitThenJoinRoundTrip() {
  QFETCH(QByteArray, text);
  QFETCH(QByteArray, sep);
  TBrkApart b;
  b.SetAllowEmptyString(true);
  b.SetBreakString(sep.toStdString());
  b.SetBaseString(text.toStdString());
  b.Split();
  // Overwrites the text after Split, so the comparison can succeed only if Join rebuilds it from
  // the pieces.
  b.SetBaseString("stale");
  b.Join();
  QCOMPARE(QByteArray::fromStdString(b.BaseString()), text);
}

void TestBrkApart::diesWithOwner() {
  auto owner = std::make_unique<QObject>();
  // QPointer becomes null when its object is destroyed. The owner deletes the object, so the test
  // must not delete it itself.
  QPointer<TBrkApart> b = new TBrkApart(owner.get());
  QCOMPARE(b->Owner(), owner.get());
  owner.reset();
  QVERIFY(b.isNull());
}

// No application object is created; none of these tests needs an event loop.
QTEST_APPLESS_MAIN(TestBrkApart)
#include "tst_brkapart.moc"
