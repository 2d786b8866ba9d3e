#pragma once
// Log lines written to a stream as plain text, one a line: when the program runs without a
// screen, every line of its log also goes to standard output, so that a service manager's
// journal holds it. Lines are collected and written once per turn of the event loop, so a flood
// costs one write per batch rather than one per line.

#include <QObject>

#include <string>
#include <string_view>

class QIODevice;

class TLogOutput : public QObject {
 public:
  // Out is not owned and must outlive this writer.
  explicit TLogOutput(QIODevice* Out, QObject* Parent = nullptr);
  // What is still collected is written.
  ~TLogOutput() override;

  // One log line, its bytes read as the screen reads them and written as plain text
  // (AppendLogText); Prefix goes before it.
  void Add(std::string_view Prefix, std::string_view Line);
  // Writes what is collected now.
  void Flush();

  // Past this much collected text, a batch is written at once.
  static constexpr qsizetype BatchBytes = 64 * 1024;

 private:
  QIODevice* FOut;
  std::string FPending;
  bool FFlushQueued = false;
  bool FFailed = false;  // the stream refused a write (a closed pipe): nothing more is tried
};
