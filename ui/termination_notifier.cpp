/*
 * Turns a termination signal into a callback run from the Qt event loop, by watching the
 * descriptor that InstallTerminationSignals returns.
 */
#include "ui/termination_notifier.h"

#include "app/termination_signals.h"

namespace quillon {

TerminationNotifier::TerminationNotifier(std::function<void(int)> onRequest, QObject* parent)
    : QObject(parent), onRequest_(std::move(onRequest)) {
  const int fd = InstallTerminationSignals();
  if (fd < 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
    // A zero means there is no request to pass on.
    if (const int signalNumber = TakeTerminationRequest(); signalNumber != 0 && onRequest_) {
      onRequest_(signalNumber);
    }
  });
}

}  // namespace quillon
