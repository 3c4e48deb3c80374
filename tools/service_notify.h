#pragma once
// The service manager's notifications (systemd's notify protocol, through
// libsystemd's sd_notify): READY=1 once the receiver runs, STATUS= a line a
// person reads in `systemctl status`, sent again when it changes, and
// WATCHDOG=1 at half the interval WATCHDOG_USEC gives, but only while both
// the monitor's loop and the input stage have come round within the last
// 10 s. A quiet band or an absent device is progress (their events say what
// is wrong); a stuck thread is not, and the manager then restarts the service.
// A thread of its own sends everything; the sink only notes figures.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tools/output_sink.h"

namespace quillon {

class ServiceNotifier : public OutputSink {
 public:
  // How long the loop or the input may go without coming round.
  static constexpr int64_t StallMs = 10000;

  // None when NOTIFY_SOCKET is not set. `inputBeatMs` gives when the input
  // stage last came round (ms of the steady clock).
  static std::unique_ptr<ServiceNotifier> FromEnvironment(std::function<int64_t()> inputBeatMs,
                                                          std::string device);
  ~ServiceNotifier() override;

  // READY=1 and the first status; starts the thread.
  void Ready();
  // The monitor's loop came round.
  void LoopBeat() { loopBeatMs_.store(NowMs(), std::memory_order_relaxed); }

  bool Block(const BlockRecord& block) override;
  bool Event(const EventRecord& event) override;
  bool End() override;

  static int64_t NowMs();

 private:
  ServiceNotifier(std::function<int64_t()> inputBeatMs, std::string device, int64_t watchdogUs);
  void Run();
  std::string StatusText(int64_t nowMs);

  std::function<int64_t()> inputBeatMs_;
  int64_t watchdogUs_;  // 0: no watchdog asked for
  std::atomic<int64_t> loopBeatMs_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
  // What the status says, noted by the sink (under mutex_).
  enum class Kind { Starting, Receiving, NoInput, Waiting } kind_ = Kind::Starting;
  std::string device_;
  int quality_ = 0, offsetHz_ = 0;
  int64_t downSinceMs_ = 0;
};

}  // namespace quillon
