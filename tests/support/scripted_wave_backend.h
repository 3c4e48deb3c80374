#pragma once
// A sound backend for tests: it records every call, and buffers complete only
// when the test says so. It behaves like the wave interface where the rings can
// tell the difference:
//   - Prepare sets WHDR_PREPARED, Unprepare clears it (and fails, changing
//     nothing, while the buffer is still queued).
//   - AddBuffer/Write clear WHDR_DONE and queue the buffer; they fail on an
//     unprepared header or a device that is not open.
//   - CompleteCapture fills the oldest queued capture buffer (only while
//     capture is started); CompletePlayback finishes the oldest written
//     playback buffer (only while playback is not paused).
//   - InStop returns the buffer being filled (done, with what it holds so far);
//     InReset/OutReset return every queued buffer as done.
//   - Close fails while buffers are still queued.
// Everything runs on the test's thread; nothing completes by itself.
//
// Typical use:
//   ScriptedWaveBackend backend;
//   backend.inputNames = {"Line In", "Cable Output"};
//   OpenAudio(rings, backend, 1, 0, last);
//   TakeCaptureBlock(...); TakeCaptureBlock(...);  // priming, then "InStart"
//   backend.CompleteCapture(frames);               // buffer 0 done
//   TakeCaptureBlock(...);                         // hands buffer 0 over
//   EXPECT_EQ(backend.calls[0], "InOpen 1");

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/wave_audio.h"

namespace quillon {

class ScriptedWaveBackend : public WaveBackend {
 public:
  // Every call in order: the function name without "wave", then its device
  // number ("InOpen 1") or the header's number ("InAddBuffer 0"). Headers are
  // numbered per direction in the order the backend first sees them, which for
  // the rings is their ring index. Name queries record "InputDeviceNames" /
  // "OutputDeviceNames".
  std::vector<std::string> calls;

  // The device lists the backend reports, and the generation it reports for
  // them: a test that changes the lists while the receiver runs counts it up,
  // as the sound layer does.
  std::vector<std::string> inputNames;
  std::vector<std::string> outputNames;
  uint64_t listGeneration = 0;
  // Whether the sound server counts as reachable (ServerConnected).
  bool serverUp = true;

  // Whether ListenForCapture is taken (as the sound layer does); when it is,
  // CompleteCapture calls the listener after setting WHDR_DONE. Off by
  // default: the caller polls.
  bool announcesCapture = false;

  // Scripted results by function name ("InOpen", "OutWrite", ...). A call whose
  // scripted result is not WaveOk does nothing and returns that result; a
  // failed open leaves the handle 0, so that device delivers nothing.
  std::map<std::string, int> results;

  // Device state, for tests to inspect.
  WaveHandle inHandle = 0;   // 0 while capture is closed
  WaveHandle outHandle = 0;  // 0 while playback is closed
  bool captureStarted = false;
  bool playbackPaused = false;

  // A copy of the bytes of every playback buffer at the moment it was written.
  std::vector<std::vector<uint8_t>> playbackWrites;

  // Fills the oldest queued capture buffer with frames (interleaved left/right;
  // at most the buffer's length is copied, the rest of the buffer is left as
  // it was), sets dwBytesRecorded to the bytes copied and sets WHDR_DONE.
  // Returns false, changing nothing, if no buffer is queued or capture is not
  // started.
  bool CompleteCapture(std::span<const int16_t> frames);

  // Marks the oldest written playback buffer WHDR_DONE. Returns false if none
  // is queued or playback is paused.
  bool CompletePlayback();

  int QueuedCaptureCount() const { return static_cast<int>(captureQueue_.size()); }
  int QueuedPlaybackCount() const { return static_cast<int>(playbackQueue_.size()); }

  // The number a header has in the call log (-1 if never seen).
  int CaptureHeaderNumber(const WaveHeader& header) const;
  int PlaybackHeaderNumber(const WaveHeader& header) const;

  std::vector<std::string> InputDeviceNames() override;
  std::vector<std::string> OutputDeviceNames() override;
  uint64_t DeviceListGeneration() override { return listGeneration; }
  bool ServerConnected() const override { return serverUp; }
  bool ListenForCapture(CaptureListener listener, void* context) override;

  int InOpen(WaveHandle& handle, uint32_t deviceId) override;
  int InPrepareHeader(WaveHandle handle, WaveHeader& header) override;
  int InUnprepareHeader(WaveHandle handle, WaveHeader& header) override;
  int InAddBuffer(WaveHandle handle, WaveHeader& header) override;
  int InStart(WaveHandle handle) override;
  int InStop(WaveHandle handle) override;
  int InReset(WaveHandle handle) override;
  int InClose(WaveHandle handle) override;

  int OutOpen(WaveHandle& handle, uint32_t deviceId) override;
  int OutPrepareHeader(WaveHandle handle, WaveHeader& header) override;
  int OutUnprepareHeader(WaveHandle handle, WaveHeader& header) override;
  int OutWrite(WaveHandle handle, WaveHeader& header) override;
  int OutPause(WaveHandle handle) override;
  int OutRestart(WaveHandle handle) override;
  int OutReset(WaveHandle handle) override;
  int OutClose(WaveHandle handle) override;

 private:
  static constexpr WaveHandle CaptureHandleValue = 1;
  static constexpr WaveHandle PlaybackHandleValue = 2;

  // Records the call and returns its scripted result.
  int Record(const std::string& name, const std::string& argument = {});
  std::string Describe(std::vector<const WaveHeader*>& seen, const WaveHeader& header);
  static bool IsQueued(const std::deque<WaveHeader*>& queue, const WaveHeader& header);

  std::vector<const WaveHeader*> captureSeen_;
  std::vector<const WaveHeader*> playbackSeen_;
  std::deque<WaveHeader*> captureQueue_;
  std::deque<WaveHeader*> playbackQueue_;
  CaptureListener listener_ = nullptr;
  void* listenerContext_ = nullptr;
};

// A scripted backend whose named functions ("InAddBuffer", "OutWrite") throw,
// as a failing platform would.
class ThrowingBackend : public ScriptedWaveBackend {
 public:
  std::set<std::string> throwing;

  int InAddBuffer(WaveHandle handle, WaveHeader& header) override {
    MaybeThrow("InAddBuffer");
    return ScriptedWaveBackend::InAddBuffer(handle, header);
  }
  int OutWrite(WaveHandle handle, WaveHeader& header) override {
    MaybeThrow("OutWrite");
    return ScriptedWaveBackend::OutWrite(handle, header);
  }

 private:
  void MaybeThrow(const std::string& name) {
    if (throwing.count(name) != 0) throw std::runtime_error(name + " failed");
  }
};

}  // namespace quillon
