#include "app/termination_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace quillon {
namespace {

constexpr int HandledSignals[] = {SIGTERM, SIGINT, SIGHUP};

int ReadEnd = -1;
int WriteEnd = -1;
// Signals received so far; only the handler changes it.
std::atomic<int> SignalsReceived{0};
static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");
// Set before the handlers are installed; only read by them.
bool RepeatEndsAtOnce = true;

// Only async-signal-safe calls: write, sigaction, raise.
void OnTerminationSignal(int signalNumber) {
  const int savedErrno = errno;
  if (SignalsReceived.fetch_add(1) > 0 && RepeatEndsAtOnce) {
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signalNumber, &defaultAction, nullptr);
    ::raise(signalNumber);
    // The signal is blocked while its handler runs; it ends the program on return.
  } else {
    // (A full pipe already holds a request: the byte may be dropped.)
    const char byte = static_cast<char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(WriteEnd, &byte, 1);
  }
  errno = savedErrno;
}

}  // namespace

int InstallTerminationSignals(RepeatedSignal repeated) {
  if (ReadEnd >= 0) return ReadEnd;
  RepeatEndsAtOnce = repeated == RepeatedSignal::EndsAtOnce;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  ReadEnd = ends[0];
  WriteEnd = ends[1];
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : HandledSignals) sigaddset(&action.sa_mask, signalNumber);
  // Interrupted system calls elsewhere in the program carry on.
  action.sa_flags = SA_RESTART;
  for (int signalNumber : HandledSignals) ::sigaction(signalNumber, &action, nullptr);
  return ReadEnd;
}

int TakeTerminationRequest() {
  if (ReadEnd < 0) return 0;
  int requested = 0;
  char byte = 0;
  while (::read(ReadEnd, &byte, 1) == 1) requested = static_cast<unsigned char>(byte);
  return requested;
}

}  // namespace quillon
