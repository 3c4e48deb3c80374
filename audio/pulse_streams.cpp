// The sound layer on libpulse, second half: the record and playback streams
// with their queues of headers, filled and emptied by the sound thread, and
// the wave calls of the rings, which only queue headers and wake the thread.

#include "audio/pulse_engine.h"

namespace quillon {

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
    attr.minreq = PlaybackRequestBytes;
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
    side.piecesHeld = 0;
    side.bytesHeld = 0;
    side.pieceTaken = 0;
    side.backlog = false;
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
  side.pieceTaken = 0;
  side.backlog = false;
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

// libpulse calls this once for every piece the server sends, with all that is
// readable so far. Over shared memory a source driven at a low latency by
// another client sends a piece every few milliseconds, and every piece taken
// costs system calls in libpulse (two process-id checks, and the release of
// the piece to the server). So the pieces stay in the stream's queue until
// they finish the buffer being filled, or a few have gathered, and are then
// taken together: the buffer is handed over the moment its last frame
// arrives, as before, with fewer calls. Before InStart they are taken at once
// and dropped; with no buffer queued they wait for one (TakeInCapture).
void PulseWaveBackend::Engine::OnRead(pa_stream* stream, std::size_t bytes, void* userdata) {
  auto& side = *static_cast<Side*>(userdata);
  if (stream != side.stream) return;
  const std::size_t readable = bytes - std::min(bytes, side.pieceTaken);
  const std::size_t wanted = side.engine->BytesToFinishBuffer(side);
  // Each piece held keeps a slot of the server's shared memory in use, which
  // would otherwise be used again for the next piece: a few at most.
  if (wanted > 0 && readable < wanted && ++side.piecesHeld < MaxCapturePiecesHeld) {
    side.bytesHeld = readable;
    return;
  }
  side.engine->AnnounceCapture(side, side.engine->TakeInCapture(side, readable));
}

// Takes what the stream's queue holds (`readable` bytes, all there is) into the
// queued capture buffers in order. A piece larger than the buffer wanting it
// is taken in part, the rest left at the queue's front for the next buffer.
// What no buffer takes stays queued, up to MaxCaptureBacklogBytes, the oldest
// dropped beyond; before InStart it is dropped. Returns the buffers filled.
int PulseWaveBackend::Engine::TakeInCapture(Side& side, std::size_t readable) {
  pa_stream* stream = side.stream;
  side.piecesHeld = 0;
  side.bytesHeld = 0;
  int filled = 0;
  const void* data = nullptr;
  std::size_t piece = 0;
  while (readable > 0) {
    const std::size_t wanted = BytesToFinishBuffer(side);
    const bool started = side.started.load();
    if (wanted == 0 && started && readable <= MaxCaptureBacklogBytes) break;
    // `readable` is all there is: no look past it, which would only find the
    // queue empty.
    if (pa_stream_peek(stream, &data, &piece) != 0 || piece <= side.pieceTaken) break;
    const std::size_t rest = piece - side.pieceTaken;
    const uint8_t* from =
        data != nullptr ? static_cast<const uint8_t*>(data) + side.pieceTaken : nullptr;
    // A hole (no data for these bytes) is delivered as silence.
    const std::size_t take = wanted > 0 ? std::min(rest, wanted) : rest;
    if (wanted > 0) {
      filled += Deliver(side, from, take);
    } else {
      // Dropped: before InStart, or the oldest beyond the backlog's bound.
      std::lock_guard<std::mutex> lock(side.queueMutex);
      side.receivedBytes += take;
    }
    side.pieceTaken += take;
    readable -= std::min(readable, take);
    if (side.pieceTaken >= piece) {
      pa_stream_drop(stream);
      side.pieceTaken = 0;
    }
  }
  side.backlog = readable > 0;
  // The tick may have queued a buffer while this ran, before it could see the
  // backlog: look once more on the next wake-up.
  if (readable > 0 && BytesToFinishBuffer(side) > 0) Wake();
  return filled;
}

// The bytes that would finish the capture buffer being filled, the frame
// alignment at its start included; 0 when no buffer takes them.
std::size_t PulseWaveBackend::Engine::BytesToFinishBuffer(Side& side) {
  std::lock_guard<std::mutex> lock(side.queueMutex);
  if (!side.started.load() || side.queue.Empty()) return 0;
  std::size_t wanted = CaptureCapacity(side.queue.Front()) - side.frontBytes;
  if (side.frontBytes == 0) {
    const uint32_t misalignment = side.receivedBytes % CaptureFrameBytes;
    if (misalignment != 0) wanted += CaptureFrameBytes - misalignment;
  }
  return wanted;
}

// Fills the queued capture buffers in order; bytes with no buffer to take them,
// or before InStart, are dropped. Null data stands for silence. Returns the
// number of buffers it filled.
int PulseWaveBackend::Engine::Deliver(Side& side, const uint8_t* data, std::size_t count) {
  std::lock_guard<std::mutex> lock(side.queueMutex);
  int filled = 0;
  while (count > 0) {
    if (!side.started.load() || side.queue.Empty()) {
      side.receivedBytes += count;
      return filled;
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
      ++filled;
    }
  }
  return filled;
}

// Tells the listener of each filled capture buffer, outside the queue's lock:
// the caller's thread, woken by it, goes straight for that lock to queue the
// buffer again.
void PulseWaveBackend::Engine::AnnounceCapture(Side& side, int filled) {
  if (filled == 0) return;
  std::lock_guard<std::mutex> lock(side.listenerMutex);
  if (side.listener == nullptr) return;
  for (int i = 0; i < filled; ++i) side.listener(side.listenerContext);
}

void PulseWaveBackend::Engine::OnWrite(pa_stream*, std::size_t, void* userdata) {
  static_cast<Side*>(userdata)->engine->PumpPlayback();
}

void PulseWaveBackend::Engine::OnWake(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t,
                                      void* userdata) {
  uint64_t count = 0;
  while (::read(fd, &count, sizeof count) > 0) {
  }
  auto* self = static_cast<Engine*>(userdata);
  self->PumpPlayback();
  // A capture buffer queued while the stream's queue holds what came before it.
  Side& capture = self->capture_;
  if (capture.backlog.load() && capture.stream != nullptr &&
      pa_stream_get_state(capture.stream) == PA_STREAM_READY) {
    const std::size_t readable = pa_stream_readable_size(capture.stream);
    if (readable != static_cast<std::size_t>(-1)) {
      self->AnnounceCapture(
          capture, self->TakeInCapture(capture, readable - std::min(readable, capture.pieceTaken)));
    }
  }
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
  if (!side.capture || side.backlog.load()) Wake();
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

// ---- PulseWaveBackend: the streams

bool PulseWaveBackend::ListenForCapture(CaptureListener listener, void* context) {
  Engine::Side& side = engine_->capture_;
  // Once this returns, a listener taken away is called no more.
  std::lock_guard<std::mutex> lock(side.listenerMutex);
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

bool PulseWaveBackend::CaptureConnected() const { return engine_->capture_.connected.load(); }

bool PulseWaveBackend::PlaybackConnected() const { return engine_->playback_.connected.load(); }

std::string PulseWaveBackend::CaptureDeviceName() const {
  return engine_->PinnedName(engine_->capture_);
}

std::string PulseWaveBackend::PlaybackDeviceName() const {
  return engine_->PinnedName(engine_->playback_);
}

uint64_t PulseWaveBackend::SoundThreadWakeups() const { return engine_->Wakeups(); }
int64_t PulseWaveBackend::SoundThreadHeartbeatMs() const { return engine_->HeartbeatMs(); }

}  // namespace quillon
