/*
 * Wraps an eventfd counter: a signal adds 1 and one read takes the whole sum, so three signals
 * cost the loop a single wake-up.
 */
#include "app/tick_wake.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace quillon {

TickWake::~TickWake() {
  if (fd_ >= 0) ::close(fd_);
}

bool TickWake::Open() {
  if (fd_ < 0) fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd_ >= 0;
}

void TickWake::Signal(void* self) {
  const int fd = static_cast<TickWake*>(self)->fd_;
  if (fd < 0) return;
  const uint64_t one = 1;
  // A full counter (which 2^64 - 2 signals would take) already wakes the loop.
  [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
}

void TickWake::Take() {
  if (fd_ < 0) return;
  uint64_t count = 0;
  // The read resets the counter; at zero it fails at once, because the descriptor is non-blocking.
  [[maybe_unused]] const ssize_t read = ::read(fd_, &count, sizeof count);
}

}  // namespace quillon
