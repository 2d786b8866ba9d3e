// The platform's string-to-integer conversion and the end of the program after a fatal box.

#include "Dialogs.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// The program's shape in miniature: windows made before the event loop and destroyed after it.
// Each mode ends the program from a different place; what it prints shows the way it went.
int RunProgram(const char* Mode) {
  int argc = 1;
  char name[] = "program";
  char* argv[] = {name, nullptr};
  QCoreApplication application(argc, argv);
  struct Window {
    ~Window() {
      std::puts("windows destroyed");
      std::fflush(stdout);
    }
  };
  auto window = std::make_unique<Window>();
  auto end = [] {
    TerminateProgram();
    std::puts("returned");
  };
  if (std::strcmp(Mode, "before-the-loop") == 0) {
    end();
  } else if (std::strcmp(Mode, "in-a-handler") == 0) {
    QTimer::singleShot(0, end);
  } else {  // in a nested loop, as inside a message box
    QTimer::singleShot(0, [end] {
      QEventLoop box;
      QTimer::singleShot(0, end);
      box.exec();
      std::puts("box closed");
    });
  }
  // A program that went on would stop here only after the guard.
  QTimer::singleShot(20000, [] { QCoreApplication::exit(3); });
  const int result = QCoreApplication::exec();
  window.reset();
  return result;
}

}  // namespace

class tst_Dialogs : public QObject {
  Q_OBJECT
 private slots:
  void strToInt_data();
  void strToInt();
  void endOfProgram_data();
  void endOfProgram();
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

void tst_Dialogs::endOfProgram_data() {
  QTest::addColumn<QString>("mode");
  QTest::addColumn<QString>("output");
  QTest::newRow("before the event loop") << "before-the-loop" << "returned\nwindows destroyed\n";
  QTest::newRow("in a handler") << "in-a-handler" << "returned\nwindows destroyed\n";
  QTest::newRow("in a nested loop") << "in-a-nested-loop" << "returned\nbox closed\nwindows destroyed\n";
}

void tst_Dialogs::endOfProgram() {
  // The end after a fatal box is the program's normal shutdown: the event loops end, main
  // goes on and destroys the windows, and the status is a failure.
  QFETCH(QString, mode);
  QFETCH(QString, output);
  QProcess program;
  program.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--end-program"), mode});
  QVERIFY(program.waitForFinished(30000));
  QCOMPARE(program.exitStatus(), QProcess::NormalExit);
  QCOMPARE(QString::fromLatin1(program.readAllStandardOutput()), output);
  QCOMPARE(program.exitCode(), EXIT_FAILURE);
}

int main(int argc, char* argv[]) {
  if (argc == 3 && std::strcmp(argv[1], "--end-program") == 0) return RunProgram(argv[2]);
  QCoreApplication application(argc, argv);
  tst_Dialogs test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_dialogs.moc"
