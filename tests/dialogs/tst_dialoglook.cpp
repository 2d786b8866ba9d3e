// The dialogs' fonts and radio groups: stand-in fonts keep the pixel height, and the items of a
// radio group share its room the way the layouts expect.
#include "DialogLook.h"
#include "RadioGroup.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QRadioButton>
#include <QtTest>

class TestDialogLook : public QObject {
  Q_OBJECT
 private slots:
  void legacyFont_data();
  void legacyFont();
  void radioGroupLayout_data();
  void radioGroupLayout();
  void radioGroupNoItem();
};

void TestDialogLook::legacyFont_data() {
  QTest::addColumn<QString>("family");
  QTest::addColumn<int>("pixels");
  QTest::addColumn<bool>("bold");
  QTest::addColumn<bool>("italic");
  QTest::newRow("dialog font") << "MS Sans Serif" << 11 << false << false;
  QTest::newRow("fields") << "Verdana" << 11 << false << false;
  QTest::newRow("product name") << "MS Sans Serif" << 32 << true << true;
  QTest::newRow("installed family") << "DejaVu Sans" << 11 << false << false;
  QTest::newRow("unknown family") << "No Such Family 1995" << 16 << true << false;
}

void TestDialogLook::legacyFont() {
  QFETCH(QString, family);
  QFETCH(int, pixels);
  QFETCH(bool, bold);
  QFETCH(bool, italic);
  const QFont f = LegacyFont(family, pixels, bold, italic);
  QCOMPARE(f.pixelSize(), pixels);
  QCOMPARE(f.bold(), bold);
  QCOMPARE(f.italic(), italic);
  // The family asked for is one that is installed, so the text is drawn in it and not in
  // whatever the font system would guess.
  const QFontInfo used(f);
  QVERIFY2(QFontDatabase::families().contains(f.family(), Qt::CaseInsensitive), qPrintable(f.family()));
  QCOMPARE(used.family().toLower(), f.family().toLower());
  QCOMPARE(used.pixelSize(), pixels);
  if (QFontDatabase::families().contains(family)) QCOMPARE(f.family(), family);
}

void TestDialogLook::radioGroupLayout_data() {
  QTest::addColumn<int>("columns");
  QTest::addColumn<QStringList>("items");
  QTest::addColumn<QSize>("size");
  QTest::newRow("one column of four") << 1 << QStringList{"a", "b", "c", "d"} << QSize(137, 89);
  QTest::newRow("two columns of one") << 2 << QStringList{"a", "b"} << QSize(169, 33);
  QTest::newRow("two columns of three") << 2 << QStringList{"a", "b", "c"} << QSize(200, 80);
}

void TestDialogLook::radioGroupLayout() {
  QFETCH(int, columns);
  QFETCH(QStringList, items);
  QFETCH(QSize, size);
  QWidget window;
  window.setFont(SansSerif8());
  TRadioGroup group("Caption", items, columns, &window);
  group.resize(size);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  const int perColumn = (int(items.size()) + columns - 1) / columns;
  const int textHeight = QFontMetrics(group.font()).height();
  for (int i = 0; i < items.size(); ++i) {
    QRadioButton* b = group.Button(i);
    QCOMPARE(b->text(), items[i]);
    // Below the caption, inside the box, in its column.
    QVERIFY(b->y() > textHeight);
    QVERIFY(b->geometry().bottom() < size.height());
    QVERIFY(b->geometry().right() < size.width());
    QCOMPARE(b->x(), 8 + (i / perColumn) * ((size.width() - 10) / columns));
    if (i % perColumn) QCOMPARE(b->y(), group.Button(i - 1)->geometry().bottom() + 1);
  }
}

void TestDialogLook::radioGroupNoItem() {
  TRadioGroup group("Timer", {"5 Minutes", "10 Minutes"}, 1);
  QCOMPARE(group.ItemIndex(), -1);
  group.SetItemIndex(1);
  QCOMPARE(group.ItemIndex(), 1);
  group.SetItemIndex(-1);
  QCOMPARE(group.ItemIndex(), -1);
  QVERIFY(!group.Button(1)->isChecked());
  group.SetItemIndex(0);
  QCOMPARE(group.ItemIndex(), 0);
  // The group stays exclusive after having had no item.
  group.Button(1)->setChecked(true);
  QVERIFY(!group.Button(0)->isChecked());
  group.SetItemIndex(7);
  QCOMPARE(group.ItemIndex(), -1);
}

QTEST_MAIN(TestDialogLook)
#include "tst_dialoglook.moc"
