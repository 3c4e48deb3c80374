#pragma once
// Recording the input ("入力を録音"): the recorder, made with its queue at the
// first recording and kept, and the folder the recordings go to. A front end
// that never records (quillon-monitor) never carries the queue.

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app/input_recorder.h"

namespace quillon {

struct InputRecording {
  std::unique_ptr<InputRecorder> Recorder;  // none until the first recording starts
  // The folder of the settings file (RECDIR), or the default one.
  std::string RecordingFolder;
  std::string DefaultRecordingFolder;  // the music folder or the home folder
  int64_t RecordingStartMs = 0;        // the input watch's clock at the start of the recording
};

// The folder a load sets: the file's RECDIR, or the default when it names none.
void SetRecordingFolder(InputRecording& recording, const std::string& fileFolder);

// Starts recording into a new WAV file named by the local time `now`; a
// missing folder is made (mode 0700). False when the folder or the file
// cannot be made: `message` then says that the recording could not be
// started, in which folder and why.
bool StartInputRecording(InputRecording& recording, std::time_t now, std::string& message);
void StopInputRecording(InputRecording& recording);
bool InputRecordingRuns(const InputRecording& recording);
// A recording runs, or has a failure left to report (its writer is finishing
// the file): a silent tick must still come once a second for it.
bool InputRecordingAwaitsEnd(const InputRecording& recording);
// The tick's part: a captured block to a running recording (InputRecorder::Push).
void PushRecordedBlock(InputRecording& recording, std::span<const int16_t> frames,
                       int64_t gapBeforeMs);

// The time missing from a running recording before the block that arrived at
// `now`, in ms: nothing unless the input stopped for NoInputAfterMs (from the
// previous block, `lastCaptureMs`, or from the start of the recording), and
// less the block's own 160 ms.
int64_t RecordingGapMs(const InputRecording& recording, int64_t lastCaptureMs, int64_t now);
// A recording that stopped by itself since the last call: the message, once.
std::optional<std::string> TakeInputRecordingFailure(InputRecording& recording);

}  // namespace quillon
