// The sound layer on libpulse, first half: the sound thread and its main loop,
// the connection to the server (tried again for as long as the layer lives)
// and the device directory (the lists in the order of devices/device_rules.h,
// their generation, the devices the streams are pinned to).

#include <unistd.h>

#include <cstdlib>

#include "audio/pulse_engine.h"

namespace quillon {

// ---- Set-up and teardown

PulseWaveBackend::Engine::Engine() {
  capture_.engine = playback_.engine = this;
  capture_.capture = true;
  playback_.capture = false;
  loop_ = pa_mainloop_new();
  if (loop_ == nullptr) return;  // no sound at all: every list stays empty
  api_ = pa_mainloop_get_api(loop_);
  pa_mainloop_set_poll_func(loop_, PollGathering, this);
  if (const char* wedge = std::getenv("QUILLON_TEST_WEDGE_SOUND_THREAD")) {
    wedgeAt_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atol(wedge));
  }
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ >= 0) wakeEvent_ = api_->io_new(api_, wakeFd_, PA_IO_EVENT_INPUT, OnWake, this);
  std::lock_guard<std::mutex> lock(loopMutex_);
  Connect();
  thread_ = std::thread([this] { RunLoop(); });
}

PulseWaveBackend::Engine::~Engine() {
  quitting_ = true;
  if (loop_ != nullptr) {
    {
      std::lock_guard<std::mutex> lock(loopMutex_);
      for (Side* side : {&capture_, &playback_}) {
        // The headers may be gone already: drop the queues without touching them.
        {
          std::lock_guard<std::mutex> queueLock(side->queueMutex);
          side->queue.Clear();
        }
        CancelStreamRetry(*side);
        DropStream(*side);
      }
      if (reconnect_ != nullptr) api_->time_free(reconnect_);
      reconnect_ = nullptr;
      if (context_ != nullptr) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
      }
      queries_.clear();
      if (wakeEvent_ != nullptr) api_->io_free(wakeEvent_);
      pa_mainloop_quit(loop_, 0);  // wakes the loop, which ends once it has the lock
    }
    if (thread_.joinable()) thread_.join();
    pa_mainloop_free(loop_);
  }
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void PulseWaveBackend::Engine::RunLoop() {
  pthread_setname_np(pthread_self(), "quillon-sound");
  std::unique_lock<std::mutex> lock(loopMutex_);
  pa_mainloop_run(loop_, nullptr);
}

// libpulse's poll, entered with the loop's lock held, which it lets go of while
// it waits. libpulse takes in one piece from the server's socket (a packet
// header or one payload) per pass of its loop, so whatever is already there is
// taken in at once: a pass that finds something ready never waits. Only when
// nothing is pending does the thread block, and while a stream runs no sooner
// than NextWait says.
int PulseWaveBackend::Engine::PollGathering(pollfd* fds, unsigned long count, int timeoutMs,
                                            void* userdata) {
  auto* self = static_cast<Engine*>(userdata);
  // The thread's heartbeat: a pass of its loop, with data or without.
  self->beatMs_.store(std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count(),
                      std::memory_order_relaxed);
  if (self->wedgeAt_ != std::chrono::steady_clock::time_point{} &&
      std::chrono::steady_clock::now() >= self->wedgeAt_) {
    // A test's wedged sound thread (QUILLON_TEST_WEDGE_SOUND_THREAD): it stops
    // here, the lock let go, until the object goes.
    self->loopMutex_.unlock();
    while (!self->quitting_.load()) ::usleep(20000);
    self->loopMutex_.lock();
    return 0;
  }
  // Even with nothing to do the thread comes round once a second, so that its
  // heartbeat tells a quiet input from a stuck thread.
  if (timeoutMs < 0 || timeoutMs > MaxIdleWaitMs) timeoutMs = MaxIdleWaitMs;
  // Only while sound flows: connecting and listing take several round trips,
  // which should not wait.
  const bool streaming = self->capture_.connected.load() || self->playback_.connected.load();
  const auto earliest =
      streaming ? self->NextWait(std::chrono::steady_clock::now()) : self->lastBlockingWake_;
  self->loopMutex_.unlock();
  int result = ::poll(fds, static_cast<nfds_t>(count), 0);
  if (result == 0 && timeoutMs != 0) {
    // Nothing pending: a real wait.
    const auto now = std::chrono::steady_clock::now();
    if (streaming && now < earliest) {
      auto until = earliest;
      if (timeoutMs > 0) until = std::min(until, now + std::chrono::milliseconds(timeoutMs));
      // What the server sends waits; a wake-up from the caller's thread (a
      // playback buffer, a pause) ends the wait at once.
      self->WaitForWake(until - now);
      if (timeoutMs > 0) {
        const auto slept = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
        timeoutMs = static_cast<int>(std::max<long long>(0, timeoutMs - slept.count()));
      }
    }
    result = ::poll(fds, static_cast<nfds_t>(count), timeoutMs);
    self->lastBlockingWake_ = std::chrono::steady_clock::now();
    self->wakeups_.fetch_add(1, std::memory_order_relaxed);
  }
  self->loopMutex_.lock();
  return result;
}

// Waits up to `span` for the wake-up eventfd, without taking anything.
void PulseWaveBackend::Engine::WaitForWake(std::chrono::steady_clock::duration span) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(span).count();
  const timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  if (wakeFd_ < 0) {
    ::nanosleep(&timeout, nullptr);
    return;
  }
  pollfd wake{wakeFd_, POLLIN, 0};
  ::ppoll(&wake, 1, &timeout, nullptr);
}

// The earliest the thread may block again, once all that has come is taken
// in: when the capture buffer being filled is due, or without one, one
// spacing after the last blocking wake-up (under the main loop lock).
std::chrono::steady_clock::time_point PulseWaveBackend::Engine::NextWait(
    std::chrono::steady_clock::time_point now) {
  if (capture_.connected.load()) {
    const std::size_t wanted = BytesToFinishBuffer(capture_);
    if (wanted > 0) {
      const std::size_t lacking = wanted - std::min(wanted, capture_.bytesHeld);
      const auto due = now + std::chrono::microseconds(lacking * 1000000 / CaptureBytesPerSecond) +
                       CaptureDueSlack;
      return std::max(due, lastBlockingWake_ + MinCaptureWait);
    }
  }
  return lastBlockingWake_ + waitSpacing_;
}

pa_time_event* PulseWaveBackend::Engine::NewTimer(int milliseconds, pa_time_event_cb_t callback,
                                                  void* userdata) {
  timeval when{};
  pa_gettimeofday(&when);
  pa_timeval_add(&when, static_cast<pa_usec_t>(milliseconds) * PA_USEC_PER_MSEC);
  return api_->time_new(api_, &when, callback, userdata);
}

// ---- The server connection (sound thread, or the caller under the lock)

void PulseWaveBackend::Engine::Connect() {
  pa_context* context = pa_context_new(api_, "Quillon Decoder");
  if (context == nullptr) {
    ScheduleReconnect();
    return;
  }
  context_ = context;
  pa_context_set_state_callback(context, OnContextState, this);
  // Our own reference across the call: a connection that fails at once runs
  // the state callback, which lets go of the context, before this returns.
  pa_context_ref(context);
  const int result = pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
  if (result < 0 && context_ == context) ContextLost();
  pa_context_unref(context);
}

void PulseWaveBackend::Engine::OnContextState(pa_context* context, void* userdata) {
  auto* self = static_cast<Engine*>(userdata);
  if (context != self->context_) return;
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
      self->contextReady_ = true;
      self->failedAttempts_ = 0;
      pa_context_set_subscribe_callback(context, OnSubscription, self);
      if (pa_operation* op =
              pa_context_subscribe(context,
                                   static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE |
                                                                       PA_SUBSCRIPTION_MASK_SINK),
                                   nullptr, nullptr)) {
        pa_operation_unref(op);
      }
      self->RefreshLists();
      break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      self->ContextLost();
      break;
    default:
      break;
  }
}

// The server went away (or was never there): both streams end, the context is
// let go (libpulse cannot reuse it) and a new attempt is scheduled. The device
// lists stay as they were until the server lists them again.
void PulseWaveBackend::Engine::ContextLost() {
  contextReady_ = false;
  settled_ = true;
  for (Side* side : {&capture_, &playback_}) {
    CancelStreamRetry(*side);
    DropStream(*side);
  }
  queries_.clear();  // their operations die with the context and never call back
  if (context_ != nullptr) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_unref(context_);  // libpulse holds its own reference while it calls us
    context_ = nullptr;
  }
  ScheduleReconnect();
}

void PulseWaveBackend::Engine::ScheduleReconnect() {
  if (reconnect_ != nullptr) return;
  const int delay = ReconnectDelaysMs[std::min(failedAttempts_, ReconnectDelaysMs.size() - 1)];
  ++failedAttempts_;
  reconnect_ = NewTimer(delay, OnReconnectTimer, this);
}

void PulseWaveBackend::Engine::OnReconnectTimer(pa_mainloop_api* api, pa_time_event* event,
                                                const timeval*, void* userdata) {
  auto* self = static_cast<Engine*>(userdata);
  api->time_free(event);
  self->reconnect_ = nullptr;
  self->Connect();
}

// ---- Device lists

void PulseWaveBackend::Engine::OnSubscription(pa_context*, pa_subscription_event_type_t type,
                                              uint32_t, void* userdata) {
  const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  // Devices coming and going change the lists; the frequent CHANGE events
  // (volume, suspension) do not.
  if (kind == PA_SUBSCRIPTION_EVENT_NEW || kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
    static_cast<Engine*>(userdata)->RefreshLists();
  }
}

void PulseWaveBackend::Engine::RefreshLists() {
  if (context_ == nullptr || pa_context_get_state(context_) != PA_CONTEXT_READY) return;
  ListQuery& query = queries_.emplace_back();
  query.engine = this;
  pa_operation* sources = pa_context_get_source_info_list(context_, OnSourceInfo, &query);
  pa_operation* sinks = pa_context_get_sink_info_list(context_, OnSinkInfo, &query);
  if (sources != nullptr) pa_operation_unref(sources);
  if (sinks != nullptr) pa_operation_unref(sinks);
  // A request that could not be sent never answers; the context is failing then.
  if (sources == nullptr || sinks == nullptr) {
    query.failed = true;
    query.pending -= (sources == nullptr) + (sinks == nullptr);
    if (query.pending == 0) queries_.pop_back();
  }
}

void PulseWaveBackend::Engine::OnSourceInfo(pa_context*, const pa_source_info* info, int eol,
                                            void* userdata) {
  auto* query = static_cast<ListQuery*>(userdata);
  if (eol != 0) {
    if (eol < 0) query->failed = true;
    query->engine->ListPartDone(query);
    return;
  }
  query->inputs.push_back({info->name ? info->name : "",
                           info->description ? info->description : "",
                           info->monitor_of_sink != PA_INVALID_INDEX});
}

void PulseWaveBackend::Engine::OnSinkInfo(pa_context*, const pa_sink_info* info, int eol,
                                          void* userdata) {
  auto* query = static_cast<ListQuery*>(userdata);
  if (eol != 0) {
    if (eol < 0) query->failed = true;
    query->engine->ListPartDone(query);
    return;
  }
  query->outputs.push_back(
      {info->name ? info->name : "", info->description ? info->description : ""});
}

void PulseWaveBackend::Engine::ListPartDone(ListQuery* query) {
  if (--query->pending > 0) return;
  if (!query->failed) {
    std::vector<Device> inputs = OrderInputDevices(std::move(query->inputs));
    std::vector<Device> outputs = std::move(query->outputs);
    Commit(std::move(inputs), std::move(outputs));
  }
  queries_.remove_if([query](const ListQuery& q) { return &q == query; });
}

// New lists from the server: the streams find their devices in them.
void PulseWaveBackend::Engine::Commit(std::vector<Device> inputs, std::vector<Device> outputs) {
  if (inputs != inputs_ || outputs != outputs_) {
    inputs_ = std::move(inputs);
    outputs_ = std::move(outputs);
    generation_.fetch_add(1);
  }
  settled_ = true;
  for (Side* side : {&capture_, &playback_}) {
    ResolvePending(*side);
    EnsureStream(*side);
  }
}

void PulseWaveBackend::Engine::ResolvePending(Side& side) {
  const std::vector<Device>& devices = side.capture ? inputs_ : outputs_;
  if (!side.pendingNumber || devices.empty()) return;
  side.pendingNumber = false;
  if (side.number < devices.size()) side.pinned = devices[side.number].Name;
}

bool PulseWaveBackend::Engine::Listed(const Side& side) const {
  const std::vector<Device>& devices = side.capture ? inputs_ : outputs_;
  return std::any_of(devices.begin(), devices.end(),
                     [&](const Device& device) { return device.Name == side.pinned; });
}

// ---- The caller's side

void PulseWaveBackend::Engine::WaitForFirstList() {
  if (waitedForFirstList_ || loop_ == nullptr) return;
  waitedForFirstList_ = true;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(FirstListWaitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard<std::mutex> lock(loopMutex_);
      if (settled_) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::vector<std::string> PulseWaveBackend::Engine::DeviceNames(bool capture) {
  std::vector<std::string> names;
  for (const Device& device : Devices(capture)) names.push_back(device.Description);
  return names;
}

std::vector<SoundDevice> PulseWaveBackend::Engine::Devices(bool capture) {
  WaitForFirstList();
  if (loop_ == nullptr) return {};
  std::vector<Device>& seen = capture ? inputsSeen_ : outputsSeen_;
  {
    std::lock_guard<std::mutex> lock(loopMutex_);
    seen = capture ? inputs_ : outputs_;
  }
  return seen;
}

// ---- PulseWaveBackend: the lists and the connection

PulseWaveBackend::PulseWaveBackend() : engine_(std::make_unique<Engine>()) {}

PulseWaveBackend::~PulseWaveBackend() = default;

std::vector<std::string> PulseWaveBackend::InputDeviceNames() { return engine_->DeviceNames(true); }

std::vector<std::string> PulseWaveBackend::OutputDeviceNames() {
  return engine_->DeviceNames(false);
}

std::vector<SoundDevice> PulseWaveBackend::InputDevices() { return engine_->Devices(true); }

uint64_t PulseWaveBackend::DeviceListGeneration() { return engine_->Generation(); }

bool PulseWaveBackend::ServerConnected() const { return engine_->ServerConnected(); }

}  // namespace quillon
