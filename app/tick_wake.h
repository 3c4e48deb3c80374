#pragma once
// A wake-up for the processing tick that the sound layer's thread can give:
// an eventfd that Signal makes readable and Take drains. The window watches
// the descriptor in its message loop and runs the tick when it is readable,
// so the tick need not poll while nothing is due. Several signals before the
// loop looks are taken as one.

namespace quillon {

class TickWake {
 public:
  TickWake() = default;
  ~TickWake();
  TickWake(const TickWake&) = delete;
  TickWake& operator=(const TickWake&) = delete;

  // Makes the descriptor (once). False when the system gives none.
  bool Open();
  // The descriptor to watch for reading; -1 until Open succeeded.
  int Fd() const { return fd_; }

  // Makes the descriptor readable. From any thread; allocates nothing, takes
  // no lock. `self` is the TickWake (the shape of a sound layer's listener).
  static void Signal(void* self);
  // Drains the descriptor; never blocks.
  void Take();

 private:
  int fd_ = -1;
};

}  // namespace quillon
