#pragma once
// Hands the termination signals (app/termination_signals.h) to the event loop:
// when one arrives, `onRequest` runs from the loop, never from the handler.

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace quillon {

class TerminationNotifier : public QObject {
  Q_OBJECT
 public:
  // Installs the signal handlers. Without them (no pipe) nothing is watched
  // and the signals keep their default action.
  explicit TerminationNotifier(std::function<void(int signalNumber)> onRequest,
                               QObject* parent = nullptr);

  bool Watching() const { return notifier_ != nullptr; }

 private:
  std::function<void(int)> onRequest_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace quillon
