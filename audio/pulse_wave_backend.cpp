#include "audio/pulse_wave_backend.h"

#include <poll.h>
#include <pthread.h>
#include <pulse/pulseaudio.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include "dsp/constants.h"

namespace quillon {

namespace {

constexpr uint32_t CaptureFrameBytes = 4;  // left, right s16
// Capture asks the source for a latency of half a block, 80 ms
// (PA_STREAM_ADJUST_LATENCY), so that a source no other client drives faster
// sends about two chunks per block. PulseAudio sends the chunks as the source
// makes them, so a source driven faster by another client sends more; the
// sound thread takes them in together (DefaultWaitSpacing).
constexpr uint32_t CaptureFragmentBytes = CaptureBlockBytes / 2;
// The server holds two playback blocks (320 ms) in all, its own buffer included.
constexpr uint32_t PlaybackTargetBytes = 2 * PlaybackBlockBytes;
constexpr uint32_t ServerDefault = static_cast<uint32_t>(-1);

// Waits before the next connection attempt, by the number of failed attempts
// in a row; the last one repeats for as long as the server stays away.
constexpr std::array<int, 4> ReconnectDelaysMs = {250, 500, 1000, 2000};
// A stream that failed on a device still listed is tried again after this.
constexpr int StreamRetryMs = 1000;
// How often the sound thread may block for new data while a stream runs. The
// server decides when data comes: over the socket (PipeWire, or PulseAudio
// without shared memory) in pieces of the capture fragment it granted, over
// shared memory as often as the source makes chunks, which a source driven at
// a low latency by another client does hundreds of times a second. So the
// thread takes in everything that has arrived each time it wakes (the socket
// is read until it is empty, without waiting), and blocks again no sooner
// than one capture fragment after it last woke: about two waits per 160 ms
// block whatever the chunks, and the last piece of a block waits at most one
// fragment (80 ms) in the socket. Without a capture stream, a quarter of the
// playback target (80 ms) plays the same part; the server holds the whole
// target, so playback never runs dry meanwhile.
constexpr auto DefaultWaitSpacing = std::chrono::milliseconds(80);
// Bounds on the spacing taken from what the server granted: at most three
// waits per block, and no piece of a block held longer than half a block.
constexpr auto MinWaitSpacing = std::chrono::milliseconds(55);
constexpr auto MaxWaitSpacing = std::chrono::milliseconds(80);
constexpr int FirstListWaitMs = 2000;

void MarkDone(WaveHeader& header) { header.dwFlags.fetch_or(WHDR_DONE); }

// Whole frames a capture buffer holds, in bytes.
uint32_t CaptureCapacity(const WaveHeader& header) {
  return header.dwBufferLength - header.dwBufferLength % CaptureFrameBytes;
}

// Buffers queued on a stream, oldest first. Fixed capacity, so that queueing
// from the processing tick allocates nothing; the rings queue two at most.
class HeaderQueue {
 public:
  static constexpr std::size_t Capacity = 16;
  bool Empty() const { return count_ == 0; }
  bool Full() const { return count_ == Capacity; }
  WaveHeader& Front() const { return *slots_[head_]; }
  void Push(WaveHeader* header) { slots_[(head_ + count_++) % Capacity] = header; }
  void Pop() {
    head_ = (head_ + 1) % Capacity;
    --count_;
  }
  void Clear() { head_ = count_ = 0; }
  bool Contains(const WaveHeader& header) const {
    for (std::size_t i = 0; i < count_; ++i) {
      if (slots_[(head_ + i) % Capacity] == &header) return true;
    }
    return false;
  }

 private:
  std::array<WaveHeader*, Capacity> slots_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

// A listed device (devices/device_rules.h): Name is what a stream is pinned
// to, Description what the lists show and the settings save.
using Device = SoundDevice;

}  // namespace

class PulseWaveBackend::Engine {
 public:
  Engine();
  ~Engine();

  std::vector<std::string> DeviceNames(bool capture);
  // The list as DeviceNames gives it, each device with its server name.
  std::vector<SoundDevice> Devices(bool capture);
  uint64_t Generation() const { return generation_.load(); }

  // One direction: its handle, the device it is pinned to, its stream and its
  // queue of buffers.
  struct Side {
    Engine* engine = nullptr;
    bool capture = true;

    // Written by the caller's thread under the main loop lock.
    WaveHandle handle = 0;
    std::string pinned;          // server name of the chosen device; empty while unresolved
    bool pendingNumber = false;  // resolve `number` against the first list the server gives
    uint32_t number = 0;

    // The sound thread's, under the main loop lock.
    pa_stream* stream = nullptr;
    pa_time_event* retry = nullptr;
    bool corked = false;  // playback: the cork state last applied to the stream

    std::atomic<bool> connected{false};
    std::atomic<bool> started{false};  // capture: InStart given
    std::atomic<bool> paused{false};   // playback: OutPause without OutRestart since

    // The queue is shared by the caller's thread and the sound thread.
    std::mutex queueMutex;
    HeaderQueue queue;
    uint32_t frontBytes = 0;     // bytes recorded into / handed over from the front buffer
    uint64_t receivedBytes = 0;  // capture: bytes since the stream connected (frame alignment)
    // Capture: told of every buffer filled (ListenForCapture), under queueMutex.
    CaptureListener listener = nullptr;
    void* listenerContext = nullptr;
  };

  Side capture_;
  Side playback_;
  pa_mainloop* loop_ = nullptr;
  // Held by the sound thread while it runs libpulse's callbacks, released while
  // it waits; the caller's thread takes it for whatever it does with libpulse.
  std::mutex loopMutex_;

  // Caller's thread (under the main loop lock where they touch the sound thread's state).
  int Open(Side& side, WaveHandle& handle, uint32_t deviceId);
  int Close(Side& side);
  int AddBuffer(Side& side, WaveHeader& header);
  int Unprepare(Side& side, WaveHeader& header);
  void StopCapture();
  void ResetQueue(Side& side);
  void Wake();

  bool ServerConnected() const { return contextReady_.load(); }
  uint64_t Wakeups() const { return wakeups_.load(std::memory_order_relaxed); }
  std::string PinnedName(const Side& side);

 private:
  struct ListQuery {
    Engine* engine = nullptr;
    int pending = 2;
    bool failed = false;
    std::vector<Device> inputs, outputs;
  };

  void Connect();
  void ContextLost();
  void ScheduleReconnect();
  void RefreshLists();
  void ListPartDone(ListQuery* query);
  void Commit(std::vector<Device> inputs, std::vector<Device> outputs);
  void ResolvePending(Side& side);
  bool Listed(const Side& side) const;
  void EnsureStream(Side& side);
  void DropStream(Side& side);
  void ScheduleStreamRetry(Side& side);
  void CancelStreamRetry(Side& side);
  void Deliver(Side& side, const uint8_t* data, std::size_t count);
  void PumpPlayback();
  void UpdateWaitSpacing();
  void WaitForFirstList();

  pa_time_event* NewTimer(int milliseconds, pa_time_event_cb_t callback, void* userdata);
  void RunLoop();
  static int PollGathering(pollfd* fds, unsigned long count, int timeoutMs, void* userdata);

  static void OnContextState(pa_context* context, void* userdata);
  static void OnSubscription(pa_context* context, pa_subscription_event_type_t type, uint32_t index,
                             void* userdata);
  static void OnSourceInfo(pa_context* context, const pa_source_info* info, int eol,
                           void* userdata);
  static void OnSinkInfo(pa_context* context, const pa_sink_info* info, int eol, void* userdata);
  static void OnStreamState(pa_stream* stream, void* userdata);
  static void OnRead(pa_stream* stream, std::size_t bytes, void* userdata);
  static void OnWrite(pa_stream* stream, std::size_t bytes, void* userdata);
  static void OnReconnectTimer(pa_mainloop_api* api, pa_time_event* event, const timeval* tv,
                               void* userdata);
  static void OnStreamRetryTimer(pa_mainloop_api* api, pa_time_event* event, const timeval* tv,
                                 void* userdata);
  static void OnWake(pa_mainloop_api* api, pa_io_event* event, int fd, pa_io_event_flags_t flags,
                     void* userdata);

  pa_mainloop_api* api_ = nullptr;
  std::thread thread_;
  // The sound thread's: when it last came back from a blocking wait, and how
  // long it lets pass before the next (under the main loop lock).
  std::chrono::steady_clock::time_point lastBlockingWake_{};
  std::chrono::steady_clock::duration waitSpacing_ = DefaultWaitSpacing;
  std::atomic<uint64_t> wakeups_{0};
  pa_context* context_ = nullptr;
  pa_time_event* reconnect_ = nullptr;
  pa_io_event* wakeEvent_ = nullptr;
  int wakeFd_ = -1;
  std::size_t failedAttempts_ = 0;
  std::list<ListQuery> queries_;
  std::atomic<bool> contextReady_{false};

  // Under the main loop lock.
  std::vector<Device> inputs_, outputs_;
  bool settled_ = false;  // the first connection attempt has listed devices or failed
  // The caller's thread only: the lists it last received, against which its
  // device numbers count.
  std::vector<Device> inputsSeen_, outputsSeen_;
  bool waitedForFirstList_ = false;
  WaveHandle nextHandle_ = 1;
  std::atomic<uint64_t> generation_{0};
};

// ---- Set-up and teardown

PulseWaveBackend::Engine::Engine() {
  capture_.engine = playback_.engine = this;
  capture_.capture = true;
  playback_.capture = false;
  loop_ = pa_mainloop_new();
  if (loop_ == nullptr) return;  // no sound at all: every list stays empty
  api_ = pa_mainloop_get_api(loop_);
  pa_mainloop_set_poll_func(loop_, PollGathering, this);
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ >= 0) wakeEvent_ = api_->io_new(api_, wakeFd_, PA_IO_EVENT_INPUT, OnWake, this);
  std::lock_guard<std::mutex> lock(loopMutex_);
  Connect();
  thread_ = std::thread([this] { RunLoop(); });
}

PulseWaveBackend::Engine::~Engine() {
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
// than the spacing after its last blocking wake-up.
int PulseWaveBackend::Engine::PollGathering(pollfd* fds, unsigned long count, int timeoutMs,
                                            void* userdata) {
  auto* self = static_cast<Engine*>(userdata);
  const auto spacing = self->waitSpacing_;
  // Only while sound flows: connecting and listing take several round trips,
  // which should not wait.
  const bool streaming = self->capture_.connected.load() || self->playback_.connected.load();
  self->loopMutex_.unlock();
  int result = ::poll(fds, static_cast<nfds_t>(count), 0);
  if (result == 0 && timeoutMs != 0) {
    // Nothing pending: a real wait.
    const auto now = std::chrono::steady_clock::now();
    const auto earliest = self->lastBlockingWake_ + spacing;
    if (streaming && now < earliest) {
      auto until = earliest;
      if (timeoutMs > 0) until = std::min(until, now + std::chrono::milliseconds(timeoutMs));
      std::this_thread::sleep_until(until);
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

// ---- Streams (under the main loop lock)

// Connects the side's stream to its pinned device when everything it needs is
// there: an open handle, a server, the device listed, and no stream yet.
void PulseWaveBackend::Engine::EnsureStream(Side& side) {
  if (side.handle == 0 || side.stream != nullptr || side.pinned.empty() || !contextReady_ ||
      context_ == nullptr || !Listed(side)) {
    return;
  }
  CancelStreamRetry(side);
  pa_sample_spec sampleFormat{};
  sampleFormat.format = PA_SAMPLE_S16LE;
  pa_buffer_attr attr{};
  attr.maxlength = ServerDefault;
  attr.tlength = ServerDefault;
  attr.prebuf = ServerDefault;
  attr.minreq = ServerDefault;
  attr.fragsize = ServerDefault;
  if (side.capture) {
    sampleFormat.rate = SampleRateHz;
    sampleFormat.channels = 2;
    attr.fragsize = CaptureFragmentBytes;
  } else {
    sampleFormat.rate = PlaybackRateHz;
    sampleFormat.channels = 1;
    attr.tlength = PlaybackTargetBytes;
  }
  pa_stream* stream = pa_stream_new(context_, side.capture ? "Quillon capture" : "Quillon playback",
                                    &sampleFormat, nullptr);
  if (stream == nullptr) {
    ScheduleStreamRetry(side);
    return;
  }
  side.stream = stream;
  pa_stream_set_state_callback(stream, OnStreamState, &side);
  int result;
  if (side.capture) {
    {
      std::lock_guard<std::mutex> lock(side.queueMutex);
      side.receivedBytes = 0;
    }
    pa_stream_set_read_callback(stream, OnRead, &side);
    result = pa_stream_connect_record(
        stream, side.pinned.c_str(), &attr,
        static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY));
  } else {
    side.corked = side.paused.load();
    pa_stream_set_write_callback(stream, OnWrite, &side);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE |
                                                      (side.corked ? PA_STREAM_START_CORKED : 0));
    result =
        pa_stream_connect_playback(stream, side.pinned.c_str(), &attr, flags, nullptr, nullptr);
  }
  if (result < 0) {
    DropStream(side);
    ScheduleStreamRetry(side);
  }
}

// Ends the side's stream, if any. A capture buffer half filled starts again
// from empty on the next stream; a playback buffer half handed over is handed
// over again from its start.
void PulseWaveBackend::Engine::DropStream(Side& side) {
  side.connected = false;
  if (side.stream == nullptr) return;
  pa_stream* stream = side.stream;
  side.stream = nullptr;
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  pa_stream_set_read_callback(stream, nullptr, nullptr);
  pa_stream_set_write_callback(stream, nullptr, nullptr);
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if (state == PA_STREAM_READY || state == PA_STREAM_CREATING) pa_stream_disconnect(stream);
  pa_stream_unref(stream);
  UpdateWaitSpacing();
  std::lock_guard<std::mutex> lock(side.queueMutex);
  side.frontBytes = 0;
  if (side.capture && !side.queue.Empty()) side.queue.Front().dwBytesRecorded = 0;
}

// The spacing of the sound thread's waits, from the buffering the server
// granted: the capture fragment, or without capture a quarter of the playback
// target (the server asks for more when that much has played).
void PulseWaveBackend::Engine::UpdateWaitSpacing() {
  using std::chrono::microseconds;
  std::chrono::steady_clock::duration spacing = DefaultWaitSpacing;
  auto granted = [](pa_stream* stream) -> const pa_buffer_attr* {
    return stream != nullptr && pa_stream_get_state(stream) == PA_STREAM_READY
               ? pa_stream_get_buffer_attr(stream)
               : nullptr;
  };
  if (const pa_buffer_attr* attr = granted(capture_.stream)) {
    if (attr->fragsize != ServerDefault && attr->fragsize > 0) {
      spacing = microseconds(
          pa_bytes_to_usec(attr->fragsize, pa_stream_get_sample_spec(capture_.stream)));
    }
  } else if (const pa_buffer_attr* attr = granted(playback_.stream)) {
    if (attr->tlength != ServerDefault && attr->tlength > 0) {
      spacing = microseconds(
          pa_bytes_to_usec(attr->tlength, pa_stream_get_sample_spec(playback_.stream)) / 4);
    }
  }
  waitSpacing_ =
      std::clamp<std::chrono::steady_clock::duration>(spacing, MinWaitSpacing, MaxWaitSpacing);
}

void PulseWaveBackend::Engine::ScheduleStreamRetry(Side& side) {
  if (side.retry == nullptr) side.retry = NewTimer(StreamRetryMs, OnStreamRetryTimer, &side);
}

void PulseWaveBackend::Engine::CancelStreamRetry(Side& side) {
  if (side.retry != nullptr) api_->time_free(side.retry);
  side.retry = nullptr;
}

void PulseWaveBackend::Engine::OnStreamRetryTimer(pa_mainloop_api* api, pa_time_event* event,
                                                  const timeval*, void* userdata) {
  auto& side = *static_cast<Side*>(userdata);
  api->time_free(event);
  side.retry = nullptr;
  side.engine->EnsureStream(side);
}

void PulseWaveBackend::Engine::OnStreamState(pa_stream* stream, void* userdata) {
  auto& side = *static_cast<Side*>(userdata);
  Engine& self = *side.engine;
  if (stream != side.stream) return;
  switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
      side.connected = true;
      self.UpdateWaitSpacing();
      if (!side.capture) self.PumpPlayback();
      break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
      // With PA_STREAM_DONT_MOVE the server ends the stream when its device
      // goes. The stream comes back when the lists show the device again; a
      // failure on a device still listed is tried again after a pause.
      self.DropStream(side);
      if (self.contextReady_) self.ScheduleStreamRetry(side);
      break;
    default:
      break;
  }
}

void PulseWaveBackend::Engine::OnRead(pa_stream* stream, std::size_t, void* userdata) {
  auto& side = *static_cast<Side*>(userdata);
  const void* data = nullptr;
  std::size_t bytes = 0;
  while (pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
    // A hole (no data for these bytes) is delivered as silence.
    side.engine->Deliver(side, static_cast<const uint8_t*>(data), bytes);
    pa_stream_drop(stream);
  }
}

// Fills the queued capture buffers in order; bytes with no buffer to take them,
// or before InStart, are dropped. Null data stands for silence.
void PulseWaveBackend::Engine::Deliver(Side& side, const uint8_t* data, std::size_t count) {
  std::lock_guard<std::mutex> lock(side.queueMutex);
  while (count > 0) {
    if (!side.started.load() || side.queue.Empty()) {
      side.receivedBytes += count;
      return;
    }
    WaveHeader& header = side.queue.Front();
    if (side.frontBytes == 0) {
      // A buffer starts on a frame boundary of the stream.
      const uint32_t misalignment = side.receivedBytes % CaptureFrameBytes;
      if (misalignment != 0) {
        const std::size_t skip = std::min<std::size_t>(count, CaptureFrameBytes - misalignment);
        if (data != nullptr) data += skip;
        count -= skip;
        side.receivedBytes += skip;
        continue;
      }
    }
    const uint32_t capacity = CaptureCapacity(header);
    const std::size_t take = std::min<std::size_t>(count, capacity - side.frontBytes);
    if (data != nullptr) {
      std::memcpy(header.lpData + side.frontBytes, data, take);
      data += take;
    } else {
      std::memset(header.lpData + side.frontBytes, 0, take);
    }
    side.frontBytes += static_cast<uint32_t>(take);
    count -= take;
    side.receivedBytes += take;
    if (side.frontBytes == capacity) {
      header.dwBytesRecorded = capacity;
      side.queue.Pop();
      side.frontBytes = 0;
      MarkDone(header);
      if (side.listener != nullptr) side.listener(side.listenerContext);
    }
  }
}

void PulseWaveBackend::Engine::OnWrite(pa_stream*, std::size_t, void* userdata) {
  static_cast<Side*>(userdata)->engine->PumpPlayback();
}

void PulseWaveBackend::Engine::OnWake(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t,
                                      void* userdata) {
  uint64_t count = 0;
  while (::read(fd, &count, sizeof count) > 0) {
  }
  static_cast<Engine*>(userdata)->PumpPlayback();
}

// Applies OutPause/OutRestart and hands the written buffers to the server as
// far as it has room; a buffer is done once all of it is handed over.
void PulseWaveBackend::Engine::PumpPlayback() {
  Side& side = playback_;
  pa_stream* stream = side.stream;
  if (stream == nullptr || pa_stream_get_state(stream) != PA_STREAM_READY) return;
  const bool corked = side.paused.load();
  if (corked != side.corked) {
    if (pa_operation* op = pa_stream_cork(stream, corked ? 1 : 0, nullptr, nullptr)) {
      pa_operation_unref(op);
    }
    side.corked = corked;
  }
  if (corked) return;
  std::size_t room = pa_stream_writable_size(stream);
  if (room == static_cast<std::size_t>(-1)) return;
  std::lock_guard<std::mutex> lock(side.queueMutex);
  while (!side.queue.Empty() && room > 0) {
    WaveHeader& header = side.queue.Front();
    const std::size_t count = std::min<std::size_t>(room, header.dwBufferLength - side.frontBytes);
    if (count > 0 && pa_stream_write(stream, header.lpData + side.frontBytes, count, nullptr, 0,
                                     PA_SEEK_RELATIVE) < 0) {
      return;
    }
    side.frontBytes += static_cast<uint32_t>(count);
    room -= count;
    if (side.frontBytes == header.dwBufferLength) {
      side.queue.Pop();
      side.frontBytes = 0;
      MarkDone(header);
    }
  }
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

int PulseWaveBackend::Engine::Open(Side& side, WaveHandle& handle, uint32_t deviceId) {
  if (side.handle != 0) Close(side);
  handle = 0;
  const std::vector<Device>& seen = side.capture ? inputsSeen_ : outputsSeen_;
  if (!seen.empty() && deviceId >= seen.size()) return WaveError;
  if (loop_ == nullptr) return WaveError;
  std::lock_guard<std::mutex> lock(loopMutex_);
  side.handle = nextHandle_++;
  if (seen.empty()) {
    side.pendingNumber = true;
    side.number = deviceId;
    ResolvePending(side);
  } else {
    side.pinned = seen[deviceId].Name;
  }
  {
    std::lock_guard<std::mutex> lock(side.queueMutex);
    side.queue.Clear();
    side.frontBytes = 0;
  }
  side.started = false;
  side.paused = false;
  EnsureStream(side);
  pa_mainloop_wakeup(loop_);
  handle = side.handle;
  return WaveOk;
}

int PulseWaveBackend::Engine::Close(Side& side) {
  {
    std::lock_guard<std::mutex> lock(loopMutex_);
    CancelStreamRetry(side);
    DropStream(side);
    side.handle = 0;
    side.pinned.clear();
    side.pendingNumber = false;
    pa_mainloop_wakeup(loop_);
  }
  ResetQueue(side);
  side.started = false;
  side.paused = false;
  return WaveOk;
}

// Every queued buffer comes back done; a capture buffer with what it holds.
void PulseWaveBackend::Engine::ResetQueue(Side& side) {
  std::lock_guard<std::mutex> lock(side.queueMutex);
  if (side.capture && !side.queue.Empty()) side.queue.Front().dwBytesRecorded = side.frontBytes;
  for (; !side.queue.Empty(); side.queue.Pop()) MarkDone(side.queue.Front());
  side.frontBytes = 0;
}

// The buffer being filled comes back done with what it holds; the others stay queued.
void PulseWaveBackend::Engine::StopCapture() {
  Side& side = capture_;
  std::lock_guard<std::mutex> lock(side.queueMutex);
  if (side.started.load() && !side.queue.Empty()) {
    WaveHeader& front = side.queue.Front();
    front.dwBytesRecorded = side.frontBytes;
    side.queue.Pop();
    MarkDone(front);
  }
  side.frontBytes = 0;
  side.started = false;
}

int PulseWaveBackend::Engine::AddBuffer(Side& side, WaveHeader& header) {
  if ((header.dwFlags.load() & WHDR_PREPARED) == 0 || header.lpData == nullptr ||
      (side.capture && CaptureCapacity(header) == 0)) {
    return WaveError;
  }
  {
    std::lock_guard<std::mutex> lock(side.queueMutex);
    if (side.queue.Full() || side.queue.Contains(header)) return WaveError;
    if (side.capture) header.dwBytesRecorded = 0;
    header.dwFlags.fetch_and(~WHDR_DONE);
    side.queue.Push(&header);
  }
  if (!side.capture) Wake();
  return WaveOk;
}

int PulseWaveBackend::Engine::Unprepare(Side& side, WaveHeader& header) {
  std::lock_guard<std::mutex> lock(side.queueMutex);
  if (side.queue.Contains(header)) return WaveError;
  header.dwFlags.fetch_and(~WHDR_PREPARED);
  return WaveOk;
}

// Tells the sound thread that playback has something to do. A write to an
// eventfd: no call into libpulse from the caller's thread.
void PulseWaveBackend::Engine::Wake() {
  if (wakeFd_ < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

std::string PulseWaveBackend::Engine::PinnedName(const Side& side) {
  if (loop_ == nullptr) return {};
  std::lock_guard<std::mutex> lock(loopMutex_);
  return side.pinned;
}

// ---- PulseWaveBackend

PulseWaveBackend::PulseWaveBackend() : engine_(std::make_unique<Engine>()) {}

PulseWaveBackend::~PulseWaveBackend() = default;

std::vector<std::string> PulseWaveBackend::InputDeviceNames() { return engine_->DeviceNames(true); }

std::vector<std::string> PulseWaveBackend::OutputDeviceNames() {
  return engine_->DeviceNames(false);
}

std::vector<SoundDevice> PulseWaveBackend::InputDevices() { return engine_->Devices(true); }

uint64_t PulseWaveBackend::DeviceListGeneration() { return engine_->Generation(); }

bool PulseWaveBackend::ListenForCapture(CaptureListener listener, void* context) {
  Engine::Side& side = engine_->capture_;
  std::lock_guard<std::mutex> lock(side.queueMutex);
  side.listener = listener;
  side.listenerContext = listener != nullptr ? context : nullptr;
  return true;
}

namespace {

// Whether a caller's handle is the one the side was opened with.
bool Is(WaveHandle handle, WaveHandle open) { return handle != 0 && handle == open; }

}  // namespace

int PulseWaveBackend::InOpen(WaveHandle& handle, uint32_t deviceId) {
  return engine_->Open(engine_->capture_, handle, deviceId);
}

int PulseWaveBackend::InPrepareHeader(WaveHandle handle, WaveHeader& header) {
  if (!Is(handle, engine_->capture_.handle)) return WaveError;
  header.dwFlags.fetch_or(WHDR_PREPARED);
  return WaveOk;
}

int PulseWaveBackend::InUnprepareHeader(WaveHandle handle, WaveHeader& header) {
  if (!Is(handle, engine_->capture_.handle)) return WaveError;
  return engine_->Unprepare(engine_->capture_, header);
}

int PulseWaveBackend::InAddBuffer(WaveHandle handle, WaveHeader& header) {
  if (!Is(handle, engine_->capture_.handle)) return WaveError;
  return engine_->AddBuffer(engine_->capture_, header);
}

int PulseWaveBackend::InStart(WaveHandle handle) {
  if (!Is(handle, engine_->capture_.handle)) return WaveError;
  engine_->capture_.started = true;
  return WaveOk;
}

int PulseWaveBackend::InStop(WaveHandle handle) {
  if (!Is(handle, engine_->capture_.handle)) return WaveError;
  engine_->StopCapture();
  return WaveOk;
}

int PulseWaveBackend::InReset(WaveHandle handle) {
  if (!Is(handle, engine_->capture_.handle)) return WaveError;
  engine_->capture_.started = false;
  engine_->ResetQueue(engine_->capture_);
  return WaveOk;
}

int PulseWaveBackend::InClose(WaveHandle handle) {
  if (!Is(handle, engine_->capture_.handle)) return WaveError;
  return engine_->Close(engine_->capture_);
}

int PulseWaveBackend::OutOpen(WaveHandle& handle, uint32_t deviceId) {
  return engine_->Open(engine_->playback_, handle, deviceId);
}

int PulseWaveBackend::OutPrepareHeader(WaveHandle handle, WaveHeader& header) {
  if (!Is(handle, engine_->playback_.handle)) return WaveError;
  header.dwFlags.fetch_or(WHDR_PREPARED);
  return WaveOk;
}

int PulseWaveBackend::OutUnprepareHeader(WaveHandle handle, WaveHeader& header) {
  if (!Is(handle, engine_->playback_.handle)) return WaveError;
  return engine_->Unprepare(engine_->playback_, header);
}

int PulseWaveBackend::OutWrite(WaveHandle handle, WaveHeader& header) {
  if (!Is(handle, engine_->playback_.handle)) return WaveError;
  return engine_->AddBuffer(engine_->playback_, header);
}

int PulseWaveBackend::OutPause(WaveHandle handle) {
  if (!Is(handle, engine_->playback_.handle)) return WaveError;
  engine_->playback_.paused = true;
  engine_->Wake();
  return WaveOk;
}

int PulseWaveBackend::OutRestart(WaveHandle handle) {
  if (!Is(handle, engine_->playback_.handle)) return WaveError;
  engine_->playback_.paused = false;
  engine_->Wake();
  return WaveOk;
}

int PulseWaveBackend::OutReset(WaveHandle handle) {
  if (!Is(handle, engine_->playback_.handle)) return WaveError;
  engine_->ResetQueue(engine_->playback_);
  return WaveOk;
}

int PulseWaveBackend::OutClose(WaveHandle handle) {
  if (!Is(handle, engine_->playback_.handle)) return WaveError;
  return engine_->Close(engine_->playback_);
}

bool PulseWaveBackend::ServerConnected() const { return engine_->ServerConnected(); }

bool PulseWaveBackend::CaptureConnected() const { return engine_->capture_.connected.load(); }

bool PulseWaveBackend::PlaybackConnected() const { return engine_->playback_.connected.load(); }

std::string PulseWaveBackend::CaptureDeviceName() const {
  return engine_->PinnedName(engine_->capture_);
}

std::string PulseWaveBackend::PlaybackDeviceName() const {
  return engine_->PinnedName(engine_->playback_);
}

uint64_t PulseWaveBackend::SoundThreadWakeups() const { return engine_->Wakeups(); }

}  // namespace quillon
