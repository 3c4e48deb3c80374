#pragma once
// The inside of the sound layer on libpulse (audio/pulse_wave_backend.h), shared
// by its two halves: pulse_devices.cpp, the server connection and the device
// directory, and pulse_streams.cpp, the streams with their queues of headers.
// Only these two files include it.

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
namespace pulse_layer {

inline constexpr uint32_t CaptureFrameBytes = 4;  // left, right s16
// Capture asks the source for a latency of half a block, 80 ms
// (PA_STREAM_ADJUST_LATENCY), so that a source no other client drives faster
// sends about two chunks per block. PulseAudio sends the chunks as the source
// makes them, so a source driven faster by another client sends more; the
// sound thread takes them in together (DefaultWaitSpacing).
inline constexpr uint32_t CaptureFragmentBytes = CaptureBlockBytes / 2;
// The server holds two playback blocks (320 ms) in all, its own buffer included.
inline constexpr uint32_t PlaybackTargetBytes = 2 * PlaybackBlockBytes;
// The server asks for playback data once half a block is missing (80 ms), not
// each time its graph has played a quantum (its default). PipeWire's
// PulseAudio server holds back a client's capture in any cycle of its graph in
// which a message to that client is still queued, and the request for playback
// data it would send every cycle is such a message: with the playback on the
// sink that drives the cable, the capture then came in bursts up to seconds
// late, the more so the fuller the playback was kept. (A whole block makes
// PulseAudio over the socket send the capture in bursts of half a second.)
inline constexpr uint32_t PlaybackRequestBytes = PlaybackBlockBytes / 2;
inline constexpr uint32_t ServerDefault = static_cast<uint32_t>(-1);

// Waits before the next connection attempt, by the number of failed attempts
// in a row; the last one repeats for as long as the server stays away. A
// server that comes back is found within a second: with the connection, the
// streams and two blocks for the quality figure, the window receives again
// well within 3 s. (A failed attempt costs a socket call or two.)
inline constexpr std::array<int, 3> ReconnectDelaysMs = {250, 500, 1000};
// A stream that failed on a device still listed is tried again after this.
inline constexpr int StreamRetryMs = 1000;
// How often the sound thread may block for new data while a stream runs. The
// server decides when data comes: over the socket (PipeWire, or PulseAudio
// without shared memory) in pieces of the capture fragment it granted, over
// shared memory as often as the source makes chunks, which a source driven at
// a low latency by another client does hundreds of times a second. So the
// thread takes in everything that has arrived each time it wakes (the socket
// is read until it is empty, without waiting), and, with no capture buffer
// being filled, blocks again no sooner than one capture fragment after it last
// woke (with one, see CaptureDueSlack). Without a capture stream, a quarter of
// the playback target (80 ms) plays the same part; the server holds the whole
// target, so playback never runs dry meanwhile.
inline constexpr auto DefaultWaitSpacing = std::chrono::milliseconds(80);
// Bounds on the spacing taken from what the server granted: at most three
// waits per block, and no piece of a block held longer than half a block.
inline constexpr auto MinWaitSpacing = std::chrono::milliseconds(55);
inline constexpr auto MaxWaitSpacing = std::chrono::milliseconds(80);
// While a capture buffer is being filled, the thread instead waits until the
// buffer is due: the time the bytes it still lacks take to arrive at the
// input's rate, and a little more for a server that sends in bursts; only its
// own wake-up (playback, a pause) ends that wait early. A block then costs the
// thread one wait, not two, and is handed over about the slack after its last
// frame came, where the fragment spacing let it wait up to 80 ms. Data that
// comes later than due wakes the thread as it arrives, but no sooner than the
// shortest wait after the last wake-up, so that a late block cannot make it
// wake for every piece.
inline constexpr auto CaptureDueSlack = std::chrono::milliseconds(20);
inline constexpr auto MinCaptureWait = std::chrono::milliseconds(40);
inline constexpr uint32_t CaptureBytesPerSecond = SampleRateHz * CaptureFrameBytes;
inline constexpr int FirstListWaitMs = 2000;
// Capture pieces left in the stream's queue before they are taken together,
// unless they finish the buffer being filled first.
inline constexpr int MaxCapturePiecesHeld = 8;
// What arrives while no capture buffer is queued (both the ring's buffers are
// full, waiting for the tick) stays in the stream's queue until the tick
// queues one again, up to this much; beyond it the oldest goes. A server that
// sends the capture in bursts (PipeWire's, which holds it back while a message
// to the client waits, see PlaybackRequestBytes) would otherwise lose whatever
// comes after the ring's second buffer.
inline constexpr std::size_t MaxCaptureBacklogBytes =
    8 * static_cast<std::size_t>(CaptureBlockBytes);

inline void MarkDone(WaveHeader& header) { header.dwFlags.fetch_or(WHDR_DONE); }

// Whole frames a capture buffer holds, in bytes.
inline uint32_t CaptureCapacity(const WaveHeader& header) {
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

}  // namespace pulse_layer

using namespace pulse_layer;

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
    int piecesHeld = 0;          // capture: pieces left in the stream's queue (sound thread)
    std::size_t bytesHeld = 0;   // capture: the bytes of those pieces (sound thread)
    std::size_t pieceTaken = 0;  // capture: bytes already taken from the queue's first piece
    // Capture: something waits in the stream's queue for a buffer; the caller's
    // thread wakes the sound thread when it queues one.
    std::atomic<bool> backlog{false};
    // Capture: told when buffers have been filled (ListenForCapture), under
    // listenerMutex, which the caller's thread takes only to change it.
    std::mutex listenerMutex;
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
  int64_t HeartbeatMs() const { return beatMs_.load(std::memory_order_relaxed); }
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
  int Deliver(Side& side, const uint8_t* data, std::size_t count);
  int TakeInCapture(Side& side, std::size_t readable);
  void AnnounceCapture(Side& side, int filled);
  std::size_t BytesToFinishBuffer(Side& side);
  std::chrono::steady_clock::time_point NextWait(std::chrono::steady_clock::time_point now);
  void WaitForWake(std::chrono::steady_clock::duration span);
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
  // The steady clock's ms at the loop's last pass; the longest idle wait.
  std::atomic<int64_t> beatMs_{0};
  static constexpr int MaxIdleWaitMs = 1000;
  // A test's hook: the thread stops for good at this time (none: epoch).
  std::chrono::steady_clock::time_point wedgeAt_{};
  std::atomic<bool> quitting_{false};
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

}  // namespace quillon
