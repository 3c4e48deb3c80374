/*
 * Lets a BlockSource act as a capture device. InOpen starts one detached thread running Deliver,
 * which pulls blocks from the source and copies each into the oldest buffer queued by InAddBuffer,
 * provided InStart has been called. The interface calls and the thread meet only in Shared, whose
 * Mutex guards the queue, the flags, the listener and the health events. A caller opens, prepares
 * headers, adds them and starts; a finished header must be added again to receive another block.
 */
#include "audio/stream_backend.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "dsp/constants.h"

namespace quillon {

// Owned jointly by the backend object and the delivery thread, so it outlives the backend while
// the thread is still inside a source read. Source is called without Mutex held; the three atomics
// can be read without it.
struct StreamWaveBackend::Shared {
  std::unique_ptr<BlockSource> Source;
  WhenStalled Stalled = WhenStalled::Drop;
  std::mutex Mutex;
  std::condition_variable Changed;
  std::deque<WaveHeader*> Queue;  // at most the rings' two buffers
  bool Started = false;
  bool Stopping = false;
  bool ThreadRunning = false;
  CaptureListener Listener = nullptr;
  void* ListenerContext = nullptr;
  std::atomic<bool> Ended{false};
  std::atomic<uint64_t> Delivered{0};
  std::atomic<uint64_t> Dropped{0};
  // The health of what arrives, judged over each 10 s of frames on the
  // delivery thread, said through the events.
  std::vector<SourceEvent> Events;  // under Mutex
  // Running sums of the current interval, touched only by JudgeHealth.
  int64_t IntervalFrames = 0;
  int64_t FullScaleSamples = 0;
  // Value of Dropped when drops were last reported; the difference is what the next event says.
  uint64_t DroppedSaid = 0;
};

namespace {

constexpr WaveHandle CaptureHandle = 1;
constexpr std::size_t MostQueued = 8;
// How long a block of a live source waits for a buffer before it is dropped: a
// receiver a little behind catches up, one stalled loses blocks (and the source
// what does not fit behind them).
constexpr auto DropAfter = std::chrono::seconds(2);

// Over each 10 s of the stream's frames: more than 0.1 % of the samples at full
// scale is clipping; blocks dropped since the last interval are said.
constexpr int64_t HealthFrames = 10 * SampleRateHz;
constexpr double ClippingShare = 0.001;

// Must be called with Mutex held, because it appends to Events. Intervals end on whole blocks:
// 450000 frames are passed at the 63rd block of 7200, so an interval really holds 453600 frames,
// and clipping is said from 908 full-scale samples among its 907200.
void JudgeHealth(StreamWaveBackend::Shared& s, const int16_t* frames) {
  int64_t full = 0;
  for (int i = 0; i < CaptureBlockSamples; ++i) full += frames[i] == 32767 || frames[i] == -32768;
  s.FullScaleSamples += full;
  s.IntervalFrames += BlockFrames;
  if (s.IntervalFrames < HealthFrames) return;
  // Two samples per frame, left and right, hence the 2.0.
  const double share = static_cast<double>(s.FullScaleSamples) / (2.0 * s.IntervalFrames);
  if (share > ClippingShare) {
    char text[96];
    std::snprintf(text, sizeof text, "%.2f %% of the samples of 10 s at full scale", share * 100);
    s.Events.push_back({"clipping", text});
  }
  // The block being judged has not met the queue yet, so if it is dropped it counts towards the
  // next interval.
  const uint64_t dropped = s.Dropped.load();
  if (dropped != s.DroppedSaid) {
    s.Events.push_back({"dropped", std::to_string(dropped - s.DroppedSaid) +
                                       " blocks dropped in 10 s, the receiver being behind"});
    s.DroppedSaid = dropped;
  }
  s.IntervalFrames = 0;
  s.FullScaleSamples = 0;
}

// Body of the delivery thread. The source must keep `frames` valid until the next NextBlock, since
// the copy happens after the wait for a buffer.
void Deliver(const std::shared_ptr<StreamWaveBackend::Shared>& shared) {
  StreamWaveBackend::Shared& s = *shared;
  for (;;) {
    const int16_t* frames = nullptr;
    // Read without the lock: this may block for long, and the interface calls must still get
    // through.
    const bool got = s.Source->NextBlock(frames);
    std::unique_lock<std::mutex> lock(s.Mutex);
    // The backend may have been destroyed during the read; leave before touching a buffer or
    // calling a listener.
    if (s.Stopping) return;
    if (got) JudgeHealth(s, frames);
    if (!got) {
      s.Ended = true;
      // Copied under the lock and called after releasing it, so a listener that wakes the caller's
      // thread does not leave it waiting on Mutex.
      const auto listener = s.Listener;
      void* context = s.ListenerContext;
      lock.unlock();
      if (listener != nullptr) listener(context);
      return;
    }
    const auto ready = [&] { return s.Stopping || (s.Started && !s.Queue.empty()); };
    if (s.Stalled == StreamWaveBackend::WhenStalled::Wait) {
      s.Changed.wait(lock, ready);
    } else {
      // The timeout result is ignored because the state is tested again below. Two seconds is 12.5
      // block periods of 160 ms, during which the source itself has to hold what arrives.
      s.Changed.wait_for(lock, DropAfter, ready);
    }
    if (s.Stopping) return;
    // Reached with no buffer only under Drop; the Wait branch returns once there is one or the
    // backend is stopping.
    if (!s.Started || s.Queue.empty()) {
      ++s.Dropped;
      continue;
    }
    WaveHeader& header = *s.Queue.front();
    s.Queue.pop_front();
    // A buffer shorter than a block gets its beginning and the rest is lost: 10000 bytes of a
    // 28800-byte block leave 18800 undelivered. A longer one is still marked done after one block.
    const uint32_t bytes = std::min<uint32_t>(header.dwBufferLength, CaptureBlockBytes);
    std::memcpy(header.lpData, frames, bytes);
    header.dwBytesRecorded = bytes;
    // Set last, so whoever sees WHDR_DONE also sees the samples and the byte count.
    header.dwFlags.fetch_or(WHDR_DONE);
    ++s.Delivered;
    const auto listener = s.Listener;
    void* context = s.ListenerContext;
    lock.unlock();
    if (listener != nullptr) listener(context);
  }
}

}  // namespace

StreamWaveBackend::StreamWaveBackend(std::string inputName, std::unique_ptr<BlockSource> source,
                                     WhenStalled stalled)
    : inputName_(std::move(inputName)), shared_(std::make_shared<Shared>()) {
  shared_->Source = std::move(source);
  shared_->Stalled = stalled;
}

// Copies into buffers are made under Mutex, so once this holds the lock none is in progress, and
// Stopping prevents later ones. Headers still queued are forgotten without WHDR_DONE.
StreamWaveBackend::~StreamWaveBackend() {
  std::lock_guard<std::mutex> lock(shared_->Mutex);
  shared_->Stopping = true;
  shared_->Listener = nullptr;
  shared_->Queue.clear();
  shared_->Changed.notify_all();
  // The thread may wait in the source's read for ever (standard input); it owns
  // its share of the state and ends with the process.
}

std::vector<std::string> StreamWaveBackend::InputDeviceNames() { return {inputName_}; }
std::vector<std::string> StreamWaveBackend::OutputDeviceNames() { return {}; }
bool StreamWaveBackend::ServerConnected() const { return shared_->Source->Connected(); }

// Listener and context change together under the lock, so the thread never pairs one with the
// other's predecessor.
bool StreamWaveBackend::ListenForCapture(CaptureListener listener, void* context) {
  std::lock_guard<std::mutex> lock(shared_->Mutex);
  shared_->Listener = listener;
  shared_->ListenerContext = context;
  return true;
}

int StreamWaveBackend::InOpen(WaveHandle& handle, uint32_t deviceId) {
  handle = 0;
  if (deviceId != 0) return WaveError;
  std::lock_guard<std::mutex> lock(shared_->Mutex);
  // The thread is started once and survives InClose; opening again reuses it. Reading begins here,
  // not at InStart, so under Drop blocks can be lost before the start.
  if (!shared_->ThreadRunning) {
    shared_->ThreadRunning = true;
    std::thread(Deliver, shared_).detach();
  }
  handle = CaptureHandle;
  return WaveOk;
}

int StreamWaveBackend::InPrepareHeader(WaveHandle handle, WaveHeader& header) {
  if (handle != CaptureHandle || header.lpData == nullptr) return WaveError;
  header.dwFlags.fetch_or(WHDR_PREPARED);
  return WaveOk;
}

int StreamWaveBackend::InUnprepareHeader(WaveHandle handle, WaveHeader& header) {
  if (handle != CaptureHandle) return WaveError;
  std::lock_guard<std::mutex> lock(shared_->Mutex);
  // A queued header may still be written by the thread, so it stays prepared until delivered or
  // reset.
  if (std::find(shared_->Queue.begin(), shared_->Queue.end(), &header) != shared_->Queue.end()) {
    return WaveError;
  }
  header.dwFlags.fetch_and(~WHDR_PREPARED);
  return WaveOk;
}

int StreamWaveBackend::InAddBuffer(WaveHandle handle, WaveHeader& header) {
  // Four bytes is one stereo frame, the least a buffer may hold.
  if (handle != CaptureHandle || (header.dwFlags.load() & WHDR_PREPARED) == 0 ||
      header.lpData == nullptr || header.dwBufferLength < 4) {
    return WaveError;
  }
  std::lock_guard<std::mutex> lock(shared_->Mutex);
  auto& queue = shared_->Queue;
  if (queue.size() >= MostQueued || std::find(queue.begin(), queue.end(), &header) != queue.end()) {
    return WaveError;
  }
  header.dwBytesRecorded = 0;
  // Cleared before queueing; afterwards it could erase the mark of a new block.
  header.dwFlags.fetch_and(~WHDR_DONE);
  queue.push_back(&header);
  shared_->Changed.notify_all();
  return WaveOk;
}

int StreamWaveBackend::InStart(WaveHandle handle) {
  if (handle != CaptureHandle) return WaveError;
  std::lock_guard<std::mutex> lock(shared_->Mutex);
  shared_->Started = true;
  shared_->Changed.notify_all();
  return WaveOk;
}

// Queued buffers stay queued and are filled after the next InStart.
int StreamWaveBackend::InStop(WaveHandle handle) {
  if (handle != CaptureHandle) return WaveError;
  std::lock_guard<std::mutex> lock(shared_->Mutex);
  shared_->Started = false;
  return WaveOk;
}

// Every queued buffer comes back done and empty.
int StreamWaveBackend::InReset(WaveHandle handle) {
  if (handle != CaptureHandle) return WaveError;
  std::lock_guard<std::mutex> lock(shared_->Mutex);
  // The listener is not called for these buffers.
  for (WaveHeader* header : shared_->Queue) {
    header->dwBytesRecorded = 0;
    header->dwFlags.fetch_or(WHDR_DONE);
  }
  shared_->Queue.clear();
  shared_->Started = false;
  return WaveOk;
}

// Unlike InReset, this forgets queued buffers without marking them done; a caller waiting for
// WHDR_DONE must reset first.
int StreamWaveBackend::InClose(WaveHandle handle) {
  if (handle != CaptureHandle) return WaveError;
  std::lock_guard<std::mutex> lock(shared_->Mutex);
  shared_->Queue.clear();
  shared_->Started = false;
  return WaveOk;
}

int StreamWaveBackend::OutOpen(WaveHandle& handle, uint32_t) {
  handle = 0;
  return WaveError;
}
int StreamWaveBackend::OutPrepareHeader(WaveHandle, WaveHeader&) { return WaveError; }
int StreamWaveBackend::OutUnprepareHeader(WaveHandle, WaveHeader&) { return WaveError; }
int StreamWaveBackend::OutWrite(WaveHandle, WaveHeader&) { return WaveError; }
int StreamWaveBackend::OutPause(WaveHandle) { return WaveError; }
int StreamWaveBackend::OutRestart(WaveHandle) { return WaveError; }
int StreamWaveBackend::OutReset(WaveHandle) { return WaveError; }
int StreamWaveBackend::OutClose(WaveHandle) { return WaveError; }

bool StreamWaveBackend::Ended() const { return shared_->Ended.load(); }
uint64_t StreamWaveBackend::DeliveredBlocks() const { return shared_->Delivered.load(); }
uint64_t StreamWaveBackend::DroppedBlocks() const { return shared_->Dropped.load(); }
std::vector<SourceEvent> StreamWaveBackend::TakeSourceEvents() {
  // Taken before locking, so the source's own code never runs under Mutex. Its events come ahead
  // of the health events.
  std::vector<SourceEvent> events = shared_->Source->TakeEvents();
  std::lock_guard<std::mutex> lock(shared_->Mutex);
  if (shared_->Events.empty()) return events;
  if (events.empty()) {
    events.swap(shared_->Events);
  } else {
    for (SourceEvent& event : shared_->Events) events.push_back(std::move(event));
    shared_->Events.clear();
  }
  return events;
}

}  // namespace quillon
