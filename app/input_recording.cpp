#include "app/input_recording.h"

namespace quillon {

void SetRecordingFolder(InputRecording& r, const std::string& fileFolder) {
  r.RecordingFolder = fileFolder.empty() ? r.DefaultRecordingFolder : fileFolder;
}

bool StartInputRecording(InputRecording& r, std::time_t now, std::string& message) {
  std::string error;
  if (r.Recorder->Start(r.RecordingFolder, now, error)) return true;
  message = RecordingFailureMessage(r.Recorder->Path(), error);
  return false;
}

void StopInputRecording(InputRecording& r) { r.Recorder->Stop(); }

bool InputRecordingRuns(const InputRecording& r) { return r.Recorder->Recording(); }

std::optional<std::string> TakeInputRecordingFailure(InputRecording& r) {
  std::string path, reason;
  if (!r.Recorder->TakeFailure(path, reason)) return std::nullopt;
  return RecordingFailureMessage(path, reason);
}

}  // namespace quillon
