// The termination signals, raised for real in a child process: the first asks
// through the pipe and ends nothing; a second ends the program at once, or,
// where the program asked for it, is noted like the first.

#include "app/termination_signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>

namespace quillon {
namespace {

// True when the descriptor becomes readable within a second.
bool Readable(int fd) {
  pollfd watched{fd, POLLIN, 0};
  return ::poll(&watched, 1, 1000) == 1 && (watched.revents & POLLIN) != 0;
}

// The child's exit codes tell which step went wrong.
enum ChildFailure { NoPipe = 10, NotReadable, WrongRequest, RequestTwice, Survived };

void FirstAsksSecondEnds(int first, int second) {
  const int fd = InstallTerminationSignals();
  if (fd < 0) ::_exit(NoPipe);
  if (InstallTerminationSignals() != fd) ::_exit(NoPipe);
  if (TakeTerminationRequest() != 0) ::_exit(WrongRequest);
  ::raise(first);
  // Still running: the handler only noted the signal.
  if (!Readable(fd)) ::_exit(NotReadable);
  if (TakeTerminationRequest() != first) ::_exit(WrongRequest);
  if (TakeTerminationRequest() != 0) ::_exit(RequestTwice);
  // The close path runs now; another signal ends the program.
  ::raise(second);
  ::_exit(Survived);
}

TEST(TerminationSignals, FirstSignalAsksTheEventLoopSecondEndsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    int First, Second;
  } cases[] = {
      {SIGTERM, SIGTERM}, {SIGINT, SIGINT}, {SIGHUP, SIGHUP}, {SIGHUP, SIGTERM}, {SIGTERM, SIGINT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.First << " then " << c.Second);
    EXPECT_EXIT(FirstAsksSecondEnds(c.First, c.Second), ::testing::KilledBySignal(c.Second), "");
  }
}

// More signals than the pipe holds bytes, a burst as timeout(1) sends it, then
// more while the close path runs: none ends the program.
void EverySignalOnlyAsks() {
  const int fd = InstallTerminationSignals(RepeatedSignal::Noted);
  if (fd < 0) ::_exit(NoPipe);
  constexpr int Signals[] = {SIGTERM, SIGINT, SIGHUP};
  for (int i = 0; i < 70000; ++i) ::raise(Signals[i % 3]);
  if (!Readable(fd)) ::_exit(NotReadable);
  if (TakeTerminationRequest() == 0) ::_exit(WrongRequest);
  if (TakeTerminationRequest() != 0) ::_exit(RequestTwice);
  for (const int signalNumber : Signals) ::raise(signalNumber);
  if (TakeTerminationRequest() == 0) ::_exit(WrongRequest);
  ::_exit(0);
}

TEST(TerminationSignals, WhenAskedEverySignalOnlyAsksTheEventLoop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(EverySignalOnlyAsks(), ::testing::ExitedWithCode(0), "");
}

TEST(TerminationSignals, SignalFromAnotherProcessWaitsForTheEventLoop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const int fd = InstallTerminationSignals();
        // A child that signals its parent while the parent sleeps in a system call.
        if (::fork() == 0) {
          ::usleep(50000);
          ::kill(::getppid(), SIGTERM);
          ::_exit(0);
        }
        ::usleep(300000);
        ::_exit(Readable(fd) && TakeTerminationRequest() == SIGTERM ? 0 : WrongRequest);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quillon
