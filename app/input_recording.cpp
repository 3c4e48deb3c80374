/*
 * Wraps one recorder, made at the first start and then reused; before that, pushes and stops do
 * nothing. A gap must be worked out before its block is pushed, since pushing raises the queued
 * count.
 */
#include "app/input_recording.h"

#include <algorithm>

#include "app/input_watch.h"
#include "dsp/constants.h"

namespace quillon {

void SetRecordingFolder(InputRecording& r, const std::string& fileFolder) {
  r.RecordingFolder = fileFolder.empty() ? r.DefaultRecordingFolder : fileFolder;
}

bool StartInputRecording(InputRecording& r, std::time_t now, std::string& message) {
  std::string error;
  if (!r.Recorder) r.Recorder = std::make_unique<InputRecorder>();
  if (r.Recorder->Start(r.RecordingFolder, now, error)) return true;
  message = RecordingStartFailureMessage(r.RecordingFolder, error);
  return false;
}

void StopInputRecording(InputRecording& r) {
  if (r.Recorder) r.Recorder->Stop();
}

bool InputRecordingRuns(const InputRecording& r) { return r.Recorder && r.Recorder->Recording(); }

bool InputRecordingAwaitsEnd(const InputRecording& r) {
  return r.Recorder && r.Recorder->AwaitingEnd();
}

void PushRecordedBlock(InputRecording& r, std::span<const int16_t> frames, int64_t gapBeforeMs) {
  if (r.Recorder) r.Recorder->Push(frames, gapBeforeMs);
}

int64_t RecordingGapMs(const InputRecording& r, int64_t lastCaptureMs, int64_t now) {
  if (!InputRecordingRuns(r)) return 0;
  const int64_t blockMs = int64_t{BlockFrames} * 1000 / SampleRateHz;
  // Before the first queued block, time counts from the start of the recording; later from the
  // previous block, but never from before that start.
  const int64_t from =
      r.Recorder->QueuedBlocks() == 0 ? r.RecordingStartMs : std::max(lastCaptureMs, r.RecordingStartMs);
  if (now - from < NoInputAfterMs) return 0;
  // If 5000 ms reaches NoInputAfterMs, the gap is 4840 ms: the arriving block's own frames account
  // for 160.
  return std::max<int64_t>(0, now - from - blockMs);
}

std::optional<std::string> TakeInputRecordingFailure(InputRecording& r) {
  std::string path, reason;
  if (!r.Recorder || !r.Recorder->TakeFailure(path, reason)) return std::nullopt;
  return RecordingFailureMessage(path, reason);
}

}  // namespace quillon
