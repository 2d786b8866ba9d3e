// The main window at a scale factor: CTest runs this program twice, as it is and with
// QT_SCALE_FACTOR=2. At either factor every control keeps its place and size in the window's own
// units, no caption is cut off, and the log, the user list and the input line draw their text at
// the screen's full resolution rather than enlarged from a smaller picture.

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

#include "ChatLog.h"
#include "Unit1.h"

namespace {

// True where some 2x2 block of device pixels inside Area is not one colour: a picture drawn
// at half the resolution and enlarged has only uniform blocks.
bool DrawnAtFullResolution(const QImage& Image, const QRect& Area) {
  for (int y = Area.top() & ~1; y + 1 <= Area.bottom(); y += 2)
    for (int x = Area.left() & ~1; x + 1 <= Area.right(); x += 2) {
      const QRgb p = Image.pixel(x, y);
      if (Image.pixel(x + 1, y) != p || Image.pixel(x, y + 1) != p || Image.pixel(x + 1, y + 1) != p) return true;
    }
  return false;
}

}  // namespace

class TestHiDpi : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void cleanupTestCase() { Form.reset(); }
  void scaleFactor();
  void geometry_data();
  void geometry();
  void captionsFit();
  void listRowsHoldTheirText();
  void crispText_data();
  void crispText();

 private:
  std::unique_ptr<TForm1> Form;
  qreal Ratio = 1;
};

void TestHiDpi::initTestCase() {
  Form = std::make_unique<TForm1>();
  Form->show();
  QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
  Ratio = Form->devicePixelRatioF();
  for (const char* name : {"alice", "bob", "Zephyr-X", "dave_the_brave", "xX_Sniper_Xx"})
    Form->ListBox1->addItem(QString::fromLatin1(name));
  for (int i = 0; i < 40; ++i)
    Form->RichEdit1->Append("<alice> line " + std::to_string(i) + " of the log, with some words", clWhite);
  Form->Edit1->setText(QStringLiteral("Typed text, Wide WWW and narrow iii"));
  Form->RichEdit1->FlushPending();
  QCoreApplication::processEvents();
}

void TestHiDpi::scaleFactor() {
  // The factor the run asked for is the one the window paints at.
  const qreal asked = qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble() : 1.0;
  QCOMPARE(Ratio, asked);
  // The window's picture has the screen's resolution.
  const QPixmap picture = Form->grab();
  QCOMPARE(picture.devicePixelRatio(), Ratio);
  QCOMPARE(picture.size(), (QSizeF(Form->size()) * Ratio).toSize());
}

void TestHiDpi::geometry_data() {
  QTest::addColumn<QString>("control");
  QTest::addColumn<QRect>("bounds");
  // In the window's own units, the same at every scale factor.
  QTest::newRow("connect button") << "Button1" << QRect(8, 8, 96, 25);
  QTest::newRow("auto-ban") << "SpeedButton1" << QRect(8, 41, 96, 40);
  QTest::newRow("exit") << "SpeedButton7" << QRect(8, 281, 96, 41);
  QTest::newRow("log") << "RichEdit1" << QRect(104, 8, 353, 321);
  QTest::newRow("channel caption") << "Panel1" << QRect(456, 8, 137, 17);
  QTest::newRow("user list") << "ListBox1" << QRect(456, 24, 137, 305);
  QTest::newRow("send panel") << "Panel2" << QRect(8, 336, 585, 41);
  QTest::newRow("input line") << "Edit1" << QRect(56, 10, 393, 21);
  QTest::newRow("send") << "SpeedButton8" << QRect(448, 10, 65, 21);
  QTest::newRow("whisper") << "SpeedButton9" << QRect(512, 10, 65, 21);
}

void TestHiDpi::geometry() {
  QFETCH(QString, control);
  QFETCH(QRect, bounds);
  auto* widget = Form->findChild<QWidget*>(control);
  QVERIFY(widget);
  QCOMPARE(widget->geometry(), bounds);
  // Its picture is the same size times the factor.
  QCOMPARE(widget->grab().size(), (QSizeF(bounds.size()) * Ratio).toSize());
  QCOMPARE(Form->width(), 601);
  QCOMPARE(Form->centralWidget()->size(), QSize(601, 385));
  QCOMPARE(Form->height(), Form->menuBar()->height() + 404);
}

void TestHiDpi::captionsFit() {
  // Every caption fits inside its control at this factor's font metrics.
  for (QAbstractButton* button : Form->findChildren<QAbstractButton*>()) {
    if (button->text().isEmpty() || !button->isVisible()) continue;
    const int need = button->fontMetrics().horizontalAdvance(QString(button->text()).remove(QLatin1Char('&')));
    QVERIFY2(need <= button->width() - 4, qPrintable(button->objectName() + " cuts its caption: " +
                                                      QString::number(need) + " > " + QString::number(button->width() - 4)));
    QVERIFY2(button->fontMetrics().height() <= button->height(), qPrintable(button->objectName()));
  }
  for (QLabel* label : Form->findChildren<QLabel*>()) {
    if (label->text().isEmpty() || !label->isVisible()) continue;
    const QRect room = label->contentsRect();
    const QRect need = label->fontMetrics().boundingRect(room, int(label->alignment()), label->text());
    QVERIFY2(need.width() <= room.width(), qPrintable(label->objectName() + " cuts its text"));
    QVERIFY2(label->fontMetrics().height() <= room.height() + 1, qPrintable(label->objectName() + " is too low"));
  }
  // The input line shows a whole line of its font.
  QLineEdit* edit = Form->Edit1;
  QVERIFY(edit->fontMetrics().height() <= edit->contentsRect().height() - 2);
}

void TestHiDpi::listRowsHoldTheirText() {
  QListWidget* list = Form->ListBox1;
  const QRect row = list->visualItemRect(list->item(0));
  QCOMPARE(row.height(), 13);
  // The font's ink for a name with ascenders and descenders stays inside the row.
  const QRect ink = list->fontMetrics().tightBoundingRect(QStringLiteral("Zephyr-X dave_the_brave"));
  QVERIFY2(ink.height() <= row.height(), qPrintable(QString::number(ink.height())));
}

void TestHiDpi::crispText_data() {
  QTest::addColumn<QString>("control");
  QTest::newRow("log") << "RichEdit1";
  QTest::newRow("user list") << "ListBox1";
  QTest::newRow("input line") << "Edit1";
}

void TestHiDpi::crispText() {
  QFETCH(QString, control);
  if (Ratio < 2) QSKIP("the run at scale factor 1 has nothing to enlarge");
  auto* widget = Form->findChild<QWidget*>(control);
  QVERIFY(widget);
  const QImage image = widget->grab().toImage();
  QCOMPARE(image.size(), (QSizeF(widget->size()) * Ratio).toSize());
  // Inside the frame, where the text is.
  const QRect inner = QRect(QPoint(4, 4) * Ratio, (QSizeF(widget->size() - QSize(24, 8)) * Ratio).toSize());
  QVERIFY2(DrawnAtFullResolution(image, inner), qPrintable(control + " is drawn at half resolution"));
}

QTEST_MAIN(TestHiDpi)
#include "tst_hidpi.moc"
