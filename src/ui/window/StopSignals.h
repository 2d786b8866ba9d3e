#pragma once
// The stops that come from outside: the service manager's (SIGTERM), Ctrl+C in a terminal
// (SIGINT) and a terminal that closed (SIGHUP). Each ends the program as File, Exit does, so
// that its connections close and its logs are written to the last line. A signal's handler may
// do next to nothing: it writes the signal's number into a pipe, and the event loop reads it
// there and raises OnStop, in which anything may be done.

#include <QObject>

#include <csignal>
#include <functional>

class QSocketNotifier;

class TStopSignals : public QObject {
 public:
  // Takes the three signals over; one at a time in the program.
  explicit TStopSignals(QObject* Parent = nullptr);
  // Gives them back as they were.
  ~TStopSignals() override;
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

  // Whether the signals were taken over (a pipe could be made).
  bool Active() const { return FRead >= 0; }

  // Raised on the event loop's thread, once for each signal that arrived.
  std::function<void(int Signal)> OnStop;

  static constexpr int Signals[] = {SIGTERM, SIGINT, SIGHUP};

 private:
  void Arrived();

  int FRead = -1;
  int FWrite = -1;
  QSocketNotifier* FNotifier = nullptr;
  struct sigaction FOld[std::size(Signals)] {};
};
