#pragma once
// Recording the input ("入力を録音"): the recorder, made once with its queue,
// and the folder the recordings go to.

#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "app/input_recorder.h"

namespace quillon {

struct InputRecording {
  std::unique_ptr<InputRecorder> Recorder = std::make_unique<InputRecorder>();
  // The folder of the settings file (RECDIR), or the default one.
  std::string RecordingFolder;
  std::string DefaultRecordingFolder;  // the music folder or the home folder
};

// The folder a load sets: the file's RECDIR, or the default when it names none.
void SetRecordingFolder(InputRecording& recording, const std::string& fileFolder);

// Starts recording into a new WAV file named by the local time `now`. False
// when the file cannot be made: `message` then says which file and why.
bool StartInputRecording(InputRecording& recording, std::time_t now, std::string& message);
void StopInputRecording(InputRecording& recording);
bool InputRecordingRuns(const InputRecording& recording);
// A recording that stopped by itself since the last call: the message, once.
std::optional<std::string> TakeInputRecordingFailure(InputRecording& recording);

}  // namespace quillon
