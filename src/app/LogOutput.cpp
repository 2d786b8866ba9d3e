#include "LogOutput.h"

#include <QIODevice>
#include <QString>

#include "CodePage.h"

namespace {

// Control characters would be read by a terminal as commands (colours, cursor moves, a changed
// title), so that a line said in the channel could rewrite the screen of whoever reads the log.
void AppendPlain(QByteArray& Out, std::string_view Bytes) {
  QString text = FromBytes(Bytes);
  for (QChar& c : text)
    if (c.category() == QChar::Other_Control && c != QLatin1Char('\t')) c = QLatin1Char('?');
  Out += text.toUtf8();
}

}  // namespace

TLogOutput::TLogOutput(QIODevice* Out, QObject* Parent) : QObject(Parent), FOut(Out) {}

TLogOutput::~TLogOutput() { Flush(); }

void TLogOutput::Add(std::string_view Prefix, std::string_view Line) {
  if (FFailed) return;
  AppendPlain(FPending, Prefix);
  AppendPlain(FPending, Line);
  FPending += '\n';
  if (FPending.size() >= BatchBytes) {
    Flush();
  } else if (!FFlushQueued) {
    FFlushQueued = true;
    QMetaObject::invokeMethod(this, &TLogOutput::Flush, Qt::QueuedConnection);
  }
}

void TLogOutput::Flush() {
  FFlushQueued = false;
  if (FPending.isEmpty() || FFailed) return;
  if (FOut->write(FPending) != FPending.size()) FFailed = true;
  FPending.clear();
}
