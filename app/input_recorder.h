#pragma once
// Recording the input: every capture block the chain receives, as the exact
// 45000 Hz stereo 16-bit frames the sound layer delivered, into a WAV file
// that quillon-analyze can run through the same chain afterwards.
//
// The processing tick only copies a block into a queue allocated once, when
// the recorder is made; a writer thread of its own writes the file. The tick
// never waits for the disk and never allocates. When the queue is full (the
// disk cannot keep up) or a write fails, the recording stops by itself, the
// file is finished with what was written, and the failure waits for the
// window to report it; reception is not affected.

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <semaphore>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "dsp/constants.h"

namespace quillon {

// "入力を録音": the item of the main window's context menu that toggles recording.
inline constexpr const char* RecordMenuCaption = "入力を録音";

// The file name of a recording started at the local time `when`:
// "quillon-YYYYMMDD-HHMMSS.wav", and with `attempt` > 1 "…-HHMMSS-<attempt>.wav"
// (two recordings within one second do not overwrite each other).
std::string RecordingFileName(const std::tm& when, int attempt = 1);

// The message that tells the user a recording stopped: the file and the reason.
std::string RecordingFailureMessage(const std::string& path, const std::string& reason);

// The message that tells the user a recording could not be started: the
// folder and the reason (as Start gives it).
std::string RecordingStartFailureMessage(const std::string& folder, const std::string& reason);

// Why a file or folder of a recording could not be made, for the user: the
// receiver's own words for the usual causes, with the system's text after
// them ("… (Permission denied)"); the system's text alone for the rest.
std::string RecordingErrorReason(int error);

// Why the recorder gave up: its queue was full; the file reached the size a
// WAV header can describe.
extern const char* const RecordingQueueFullReason;
extern const char* const RecordingSizeLimitReason;

class InputRecorder {
 public:
  // 64 blocks: about ten seconds of input may wait for the disk.
  static constexpr std::size_t DefaultQueueBlocks = 64;

  // The data a WAV file can hold in whole blocks: its sizes are 32-bit, and
  // the 44-byte header counts too. About six and a half hours of input.
  static constexpr uint64_t WavDataLimit =
      (0xFFFFFFFFull - 44) / CaptureBlockBytes * CaptureBlockBytes;

  explicit InputRecorder(std::size_t queueBlocks = DefaultQueueBlocks,
                         uint64_t maxDataBytes = WavDataLimit);
  ~InputRecorder();  // stops a running recording and finishes its file
  InputRecorder(const InputRecorder&) = delete;
  InputRecorder& operator=(const InputRecorder&) = delete;

  // Creates a new file in `folder`, named by the local time `when`, never
  // replacing an existing file, and starts the writer. A missing folder is
  // made first (and its missing parents), each with mode 0700. False when the
  // folder or the file cannot be made: Path() then names the file tried and
  // `error` holds the reason (RecordingErrorReason).
  // A recording already running is stopped first.
  bool Start(const std::string& folder, std::time_t when, std::string& error);

  // The tick's part: queues one capture block of CaptureBlockSamples
  // interleaved values (left, right, left, ...). `gapBeforeMs` > 0: the input
  // stopped that long before this block; the file marks the gap there (see
  // app/recording_gaps.h) and its frames stay as they are. Does nothing unless
  // recording. Never waits, never allocates. A full queue ends the recording.
  void Push(std::span<const int16_t> frames, int64_t gapBeforeMs = 0);

  // Ends the recording: what is queued is written, the header finished, the
  // writer thread joined. Does nothing when no writer runs.
  void Stop();

  // True from a successful Start until Stop or a failure.
  bool Recording() const { return accepting_.load(std::memory_order_acquire); }

  // True from a successful Start until Stop, or until TakeFailure has handed
  // on the failure that ended it: while this holds, a failure may still be
  // on its way, though Recording() is already false (the writer clears its
  // accepting flag before it finishes the file and tells why it stopped).
  // Asked by the thread that calls Start, Stop and TakeFailure.
  bool AwaitingEnd() const { return writer_.joinable(); }

  // Once per failure: true when the recording stopped by itself, with the
  // file and the reason. Joins the finished writer. Cheap when nothing failed,
  // so the tick may ask every time.
  bool TakeFailure(std::string& path, std::string& reason);

  // The file of the current or latest recording.
  const std::string& Path() const { return path_; }

  // Blocks handed to the writer since Start (for tests and the display).
  uint64_t QueuedBlocks() const { return tail_.load(std::memory_order_acquire); }

 private:
  using Block = std::array<int16_t, CaptureBlockSamples>;

  void WriterLoop(void* file);

  std::vector<Block> queue_;
  std::vector<int64_t> gapsBefore_;  // per queue slot: the gap before its block, in ms
  // Single producer (the tick) and single consumer (the writer): the tick
  // advances tail_, the writer head_; both only grow while a recording runs.
  std::atomic<uint64_t> head_{0};
  std::atomic<uint64_t> tail_{0};
  std::counting_semaphore<> wake_{0};
  std::atomic<bool> accepting_{false};
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> overflowed_{false};
  std::atomic<bool> failed_{false};
  uint64_t maxDataBytes_;
  std::thread writer_;
  std::string path_;
  std::string failureReason_;  // written by the writer before failed_ is set
};

}  // namespace quillon
