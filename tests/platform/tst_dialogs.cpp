// The platform's string-to-integer conversion.

#include "Dialogs.h"

#include <QCoreApplication>
#include <QtTest>

#include <cstring>

class tst_Dialogs : public QObject {
  Q_OBJECT
 private slots:
  void strToInt_data();
  void strToInt();
};

void tst_Dialogs::strToInt_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("valid");
  QTest::addColumn<int>("value");
  QTest::newRow("digits") << "6112" << true << 6112;
  QTest::newRow("plus sign") << "+6112" << true << 6112;
  QTest::newRow("minus sign") << "-1" << true << -1;
  QTest::newRow("leading blanks") << "  6112" << true << 6112;
  QTest::newRow("largest") << "2147483647" << true << 2147483647;
  QTest::newRow("trailing blank") << "6112 " << false << 0;
  QTest::newRow("blanks both sides") << " 6112 " << false << 0;
  QTest::newRow("inner blank") << "61 12" << false << 0;
  QTest::newRow("empty") << "" << false << 0;
  QTest::newRow("blanks only") << "   " << false << 0;
  QTest::newRow("sign only") << "+" << false << 0;
  QTest::newRow("trailing letter") << "6112x" << false << 0;
  QTest::newRow("too large") << "2147483648" << false << 0;
}

void tst_Dialogs::strToInt() {
  QFETCH(QString, text);
  QFETCH(bool, valid);
  QFETCH(int, value);
  const std::string t = text.toStdString();
  if (valid) {
    QCOMPARE(StrToInt(t), value);
    return;
  }
  try {
    StrToInt(t);
    QFAIL("no EConvertError");
  } catch (const EConvertError& e) {
    QCOMPARE(std::string(e.what()), "'" + t + "' is not a valid integer value");
  }
}

int main(int argc, char* argv[]) {
  QCoreApplication application(argc, argv);
  tst_Dialogs test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_dialogs.moc"
