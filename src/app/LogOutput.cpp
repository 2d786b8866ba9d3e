/*
 * Converted lines gather in one buffer, written out when it is full, on a queued Flush or at
 * destruction.
 */
#include "LogOutput.h"

#include <QIODevice>

#include "LogText.h"

TLogOutput::TLogOutput(QIODevice* Out, QObject* Parent) : QObject(Parent), FOut(Out) {}

TLogOutput::~TLogOutput() { Flush(); }

void TLogOutput::Add(std::string_view Prefix, std::string_view Line) {
  if (FFailed) return;
  AppendLogText(FPending, Prefix);
  AppendLogText(FPending, Line);
  FPending += '\n';
  if (FPending.size() >= static_cast<std::size_t>(BatchBytes)) {
    Flush();
  } else if (!FFlushQueued) {
    FFlushQueued = true;
    QMetaObject::invokeMethod(this, &TLogOutput::Flush, Qt::QueuedConnection);
  }
}

void TLogOutput::Flush() {
  // After a direct call, a Flush still queued finds nothing or writes early.
  FFlushQueued = false;
  if (FPending.empty() || FFailed) return;
  // A short write counts as failure too, and its remainder is dropped.
  if (FOut->write(FPending.data(), static_cast<qint64>(FPending.size())) != static_cast<qint64>(FPending.size()))
    FFailed = true;
  FPending.clear();
}
