/*
 * Tells systemd how the receiver fares. Block and Event only note figures under the mutex; the
 * thread that Ready starts turns them into a status line, sends it when it differs from the last,
 * and pings the watchdog while the loop and input beats are both recent. Ready may run only once;
 * End stops and joins the thread, and a second call, as from the destructor, sends nothing more.
 */
#include "tools/service_notify.h"

#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "tools/station_json.h"

namespace quillon {

int64_t ServiceNotifier::NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::unique_ptr<ServiceNotifier> ServiceNotifier::FromEnvironment(
    std::function<int64_t()> inputBeatMs, std::string device) {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  if (socket == nullptr || socket[0] == '\0') return nullptr;
  uint64_t watchdogUs = 0;
  // Zero or a negative result means no watchdog is expected from this process, and Run then never
  // pings.
  if (sd_watchdog_enabled(0, &watchdogUs) <= 0) watchdogUs = 0;
  return std::unique_ptr<ServiceNotifier>(new ServiceNotifier(
      std::move(inputBeatMs), std::move(device), static_cast<int64_t>(watchdogUs)));
}

ServiceNotifier::ServiceNotifier(std::function<int64_t()> inputBeatMs, std::string device,
                                 int64_t watchdogUs)
    : inputBeatMs_(std::move(inputBeatMs)), watchdogUs_(watchdogUs), device_(std::move(device)) {
  // Left at 0, the beat could look older than StallMs from the outset and hold back the first
  // pings.
  LoopBeat();
}

ServiceNotifier::~ServiceNotifier() { End(); }

void ServiceNotifier::Ready() {
  const std::string status = "READY=1\nSTATUS=" + StatusText(NowMs());
  sd_notify(0, status.c_str());
  thread_ = std::thread([this] { Run(); });
}

bool ServiceNotifier::End() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) {
    // Joining first makes STOPPING=1 the last message; if Ready never ran, nothing is sent.
    thread_.join();
    sd_notify(0, "STOPPING=1");
  }
  return true;
}

bool ServiceNotifier::Block(const BlockRecord& block) {
  const std::lock_guard<std::mutex> lock(mutex_);
  kind_ = Kind::Receiving;
  quality_ = block.Result->QualityPercent;
  offsetHz_ = block.Result->OffsetEstimateHz;
  return true;
}

bool ServiceNotifier::Event(const EventRecord& event) {
  const char* word = event.Word != nullptr ? event.Word : "";
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto field = [&](const char* name) -> const std::string_view* {
    for (const EventField& f : event.Fields) {
      if (std::strcmp(f.Name, name) == 0) return &f.Value;
    }
    return nullptr;
  };
  if (std::strcmp(word, "started") == 0) {
    if (const auto* device = field("device")) device_ = std::string(*device);
  } else if (std::strcmp(word, "waiting") == 0) {
    if (const auto* wanted = field("wanted")) device_ = std::string(*wanted);
    kind_ = Kind::Waiting;
  } else if (std::strcmp(word, "no-input") == 0 || std::strcmp(word, "server-lost") == 0 ||
             std::strcmp(word, "device-gone") == 0) {
    // Further outage events keep the first time: no-input at 5000 ms and device-gone at 9000 ms
    // give 7 s at 12000 ms.
    if (kind_ != Kind::NoInput) downSinceMs_ = NowMs();
    kind_ = Kind::NoInput;
  }
  return true;
}

std::string ServiceNotifier::StatusText(int64_t nowMs) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const std::string device = ValidUtf8(device_);
  switch (kind_) {
    case Kind::Receiving:
      return "receiving " + device + ": quality " + std::to_string(quality_) + ", " +
             std::to_string(offsetHz_) + " Hz";
    case Kind::NoInput:
      // An event may set downSinceMs_ after the caller took nowMs, so a negative span is raised to
      // 0.
      return "no input from " + device + " for " +
             std::to_string(std::max<int64_t>(0, nowMs - downSinceMs_) / 1000) + " s";
    case Kind::Waiting:
      return "waiting for " + device;
    case Kind::Starting:
      break;
  }
  return "starting on " + device;
}

void ServiceNotifier::Run() {
  // Half the interval, in ms: 30 s is 30000000 us, giving a ping every 15000 ms and a tick of 1000
  // ms; an interval of 1 s gives 500 ms for both.
  const int64_t pingEveryMs = watchdogUs_ > 0 ? std::max<int64_t>(watchdogUs_ / 2000, 1) : 0;
  const int64_t tickMs = pingEveryMs > 0 ? std::min<int64_t>(pingEveryMs, 1000) : 1000;
  int64_t nextPingMs = NowMs();
  std::string said;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    // StatusText takes this same non-recursive mutex, so holding it here would deadlock; the sink
    // also need not wait for a send.
    lock.unlock();
    const int64_t now = NowMs();
    const std::string status = StatusText(now);
    if (status != said) {
      sd_notify(0, ("STATUS=" + status).c_str());
      said = status;
    }
    if (pingEveryMs > 0 && now >= nextPingMs) {
      const bool loopAlive = now - loopBeatMs_.load(std::memory_order_relaxed) <= StallMs;
      const bool inputAlive = now - inputBeatMs_() <= StallMs;
      if (loopAlive && inputAlive) sd_notify(0, "WATCHDOG=1");
      nextPingMs = now + pingEveryMs;
    }
    lock.lock();
    wake_.wait_for(lock, std::chrono::milliseconds(tickMs), [this] { return stop_; });
  }
}

}  // namespace quillon
