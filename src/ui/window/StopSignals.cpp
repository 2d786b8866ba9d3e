#include "StopSignals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

// Where the handler writes: a handler is given nothing but the signal's number, so the pipe's
// end is the one thing it must find by itself. Lock-free, and so safe to read in a handler.
std::atomic<int> StopPipe{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnStopSignal(int Signal) {
  const int saved = errno;
  const auto number = static_cast<unsigned char>(Signal);
  const int fd = StopPipe.load(std::memory_order_relaxed);
  // A full pipe already holds a stop that the loop will read.
  if (fd >= 0) [[maybe_unused]] const ssize_t written = ::write(fd, &number, 1);
  errno = saved;
}

}  // namespace

TStopSignals::TStopSignals(QObject* Parent) : QObject(Parent) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  FRead = fds[0];
  FWrite = fds[1];
  StopPipe.store(FWrite);
  FNotifier = new QSocketNotifier(FRead, QSocketNotifier::Read, this);
  connect(FNotifier, &QSocketNotifier::activated, this, [this] { Arrived(); });
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (const int signal : Signals) sigaddset(&action.sa_mask, signal);
  // A system call that the signal broke off goes on as if nothing had happened.
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(Signals); ++i) ::sigaction(Signals[i], &action, &FOld[i]);
}

TStopSignals::~TStopSignals() {
  if (FRead < 0) return;
  for (std::size_t i = 0; i < std::size(Signals); ++i) ::sigaction(Signals[i], &FOld[i], nullptr);
  StopPipe.store(-1);
  delete FNotifier;
  ::close(FRead);
  ::close(FWrite);
}

void TStopSignals::Arrived() {
  unsigned char numbers[64];
  const ssize_t n = ::read(FRead, numbers, sizeof numbers);
  for (ssize_t i = 0; i < n; ++i)
    if (OnStop) OnStop(numbers[i]);
}
