#pragma once
// The wave interface on a stream of blocks instead of a sound server: standard
// input, datagrams or a TCP connection, converted to 45000 Hz stereo 16-bit
// frames by a BlockSource of the caller's. The one capture "device" is the
// source; there is no playback.
//
// A delivery thread of our own takes each whole 7200-frame block from the
// source and copies it into the first queued capture buffer, which then gets
// WHDR_DONE, and calls the capture listener: the processing tick sees blocks
// exactly as from the sound server. A block that finds no queued buffer (the
// consumer is behind, or the capture is not started) either waits for one
// (WhenStalled::Wait: a pipe whose writer may wait too) or, after waiting 2 s,
// is dropped and counted (WhenStalled::Drop: a live source that must not queue
// without bound). At the source's end the backend says so (Ended) and calls the
// listener once more.
//
// Health, judged over each 10 s of the stream's frames and said as events
// (TakeSourceEvents): "clipping" when more than 0.1 % of the samples are at
// full scale, "dropped" when blocks were dropped.
//
// All calls of the WaveBackend interface come from one thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/wave_audio.h"

namespace quillon {

// Something a source has to say, as an event's word and detail.
struct SourceEvent {
  std::string Word;
  std::string Detail;
};

class BlockSource {
 public:
  virtual ~BlockSource() = default;
  // Waits for the next block and points `frames` at its 7200 frames (interleaved
  // left, right); false at the end of the input. Called on the delivery thread.
  virtual bool NextBlock(const int16_t*& frames) = 0;
  // Whether a network source is connected now (any thread).
  virtual bool Connected() const { return true; }
  // What the source has to say since the last call (any thread).
  virtual std::vector<SourceEvent> TakeEvents() { return {}; }
};

class StreamWaveBackend : public WaveBackend {
 public:
  enum class WhenStalled { Wait, Drop };

  StreamWaveBackend(std::string inputName, std::unique_ptr<BlockSource> source,
                    WhenStalled stalled);
  ~StreamWaveBackend() override;
  StreamWaveBackend(const StreamWaveBackend&) = delete;
  StreamWaveBackend& operator=(const StreamWaveBackend&) = delete;

  std::vector<std::string> InputDeviceNames() override;
  std::vector<std::string> OutputDeviceNames() override;
  bool ServerConnected() const override;
  bool ListenForCapture(CaptureListener listener, void* context) override;

  int InOpen(WaveHandle& handle, uint32_t deviceId) override;
  int InPrepareHeader(WaveHandle handle, WaveHeader& header) override;
  int InUnprepareHeader(WaveHandle handle, WaveHeader& header) override;
  int InAddBuffer(WaveHandle handle, WaveHeader& header) override;
  int InStart(WaveHandle handle) override;
  int InStop(WaveHandle handle) override;
  int InReset(WaveHandle handle) override;
  int InClose(WaveHandle handle) override;

  // No playback: every call fails.
  int OutOpen(WaveHandle& handle, uint32_t deviceId) override;
  int OutPrepareHeader(WaveHandle handle, WaveHeader& header) override;
  int OutUnprepareHeader(WaveHandle handle, WaveHeader& header) override;
  int OutWrite(WaveHandle handle, WaveHeader& header) override;
  int OutPause(WaveHandle handle) override;
  int OutRestart(WaveHandle handle) override;
  int OutReset(WaveHandle handle) override;
  int OutClose(WaveHandle handle) override;

  // The source has ended and every block it gave has been delivered or dropped.
  bool Ended() const;
  // Blocks given WHDR_DONE so far, and blocks dropped for want of a buffer.
  uint64_t DeliveredBlocks() const;
  uint64_t DroppedBlocks() const;
  // The source's events since the last call; no allocation when there are none.
  std::vector<SourceEvent> TakeSourceEvents();

  struct Shared;  // what the delivery thread shares with the calls

 private:
  std::string inputName_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace quillon
