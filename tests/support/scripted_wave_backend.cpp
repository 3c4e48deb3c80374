/*
 * Simulates one capture and one playback device in memory. The In and Out calls pass through
 * Record, which logs them and looks up a scripted result; a result other than WaveOk ends the call
 * before it touches a queue or a flag. Accepted headers wait in a queue per direction until a
 * completion, a stop or a reset marks them done and removes them. Queues and seen lists hold plain
 * pointers, so a header must stay alive and at its address while queued.
 */
#include "tests/support/scripted_wave_backend.h"

#include <algorithm>
#include <cstring>

namespace quillon {

namespace {

// Setting just this bit keeps WHDR_PREPARED, so a finished header can be queued again without a
// new prepare.
void MarkDone(WaveHeader& header) { header.dwFlags.fetch_or(WHDR_DONE); }

}  // namespace

// Logging comes before the lookup, so refused calls show up in calls too. The lookup uses the name
// alone: a result scripted for "InAddBuffer" applies to every header.
int ScriptedWaveBackend::Record(const std::string& name, const std::string& argument) {
  calls.push_back(argument.empty() ? name : name + " " + argument);
  auto it = results.find(name);
  return it == results.end() ? WaveOk : it->second;
}

// A header is identified by its address. The third new one finds two entries, is appended and gets
// "2"; closing the device does not clear the list, so numbers carry over to the next open.
std::string ScriptedWaveBackend::Describe(std::vector<const WaveHeader*>& seen,
                                          const WaveHeader& header) {
  auto it = std::find(seen.begin(), seen.end(), &header);
  if (it == seen.end()) {
    seen.push_back(&header);
    return std::to_string(seen.size() - 1);
  }
  return std::to_string(it - seen.begin());
}

bool ScriptedWaveBackend::IsQueued(const std::deque<WaveHeader*>& queue, const WaveHeader& header) {
  return std::find(queue.begin(), queue.end(), &header) != queue.end();
}

// Unlike Describe, this does not add an unknown header, so asking cannot shift later numbers.
int ScriptedWaveBackend::CaptureHeaderNumber(const WaveHeader& header) const {
  auto it = std::find(captureSeen_.begin(), captureSeen_.end(), &header);
  return it == captureSeen_.end() ? -1 : static_cast<int>(it - captureSeen_.begin());
}

int ScriptedWaveBackend::PlaybackHeaderNumber(const WaveHeader& header) const {
  auto it = std::find(playbackSeen_.begin(), playbackSeen_.end(), &header);
  return it == playbackSeen_.end() ? -1 : static_cast<int>(it - playbackSeen_.begin());
}

bool ScriptedWaveBackend::CompleteCapture(std::span<const int16_t> frames) {
  if (captureQueue_.empty() || !captureStarted) return false;
  WaveHeader& header = *captureQueue_.front();
  captureQueue_.pop_front();
  // Sizes are in bytes: four samples make 8 bytes, and a 6-byte buffer takes 6 of them.
  const std::size_t bytes = std::min<std::size_t>(frames.size_bytes(), header.dwBufferLength);
  if (bytes > 0 && header.lpData != nullptr) std::memcpy(header.lpData, frames.data(), bytes);
  header.dwBytesRecorded = static_cast<uint32_t>(bytes);
  MarkDone(header);
  // The listener runs inside this call, after the header has left the queue, so it may add the
  // same header again at once. InStop and InReset do not call it.
  if (listener_ != nullptr) listener_(listenerContext_);
  return true;
}

// A refusal leaves an earlier listener in place.
bool ScriptedWaveBackend::ListenForCapture(CaptureListener listener, void* context) {
  if (!announcesCapture) return false;
  listener_ = listener;
  listenerContext_ = context;
  return true;
}

bool ScriptedWaveBackend::CompletePlayback() {
  if (playbackQueue_.empty() || playbackPaused) return false;
  WaveHeader& header = *playbackQueue_.front();
  playbackQueue_.pop_front();
  MarkDone(header);
  return true;
}

std::vector<std::string> ScriptedWaveBackend::InputDeviceNames() {
  Record("InputDeviceNames");
  return inputNames;
}

std::vector<std::string> ScriptedWaveBackend::OutputDeviceNames() {
  Record("OutputDeviceNames");
  return outputNames;
}

int ScriptedWaveBackend::InOpen(WaveHandle& handle, uint32_t deviceId) {
  const int result = Record("InOpen", std::to_string(deviceId));
  if (result != WaveOk) {
    handle = 0;
    return result;
  }
  inHandle = handle = CaptureHandleValue;
  captureStarted = false;
  return WaveOk;
}

int ScriptedWaveBackend::InPrepareHeader(WaveHandle handle, WaveHeader& header) {
  // Describe runs before the result is known, so even a refused prepare gives the header its
  // number.
  const int result = Record("InPrepareHeader", Describe(captureSeen_, header));
  if (result != WaveOk) return result;
  // inHandle is 0 while closed, so without the zero test a 0 handle would match a closed device.
  if (handle == 0 || handle != inHandle) return WaveError;
  header.dwFlags.fetch_or(WHDR_PREPARED);
  return WaveOk;
}

int ScriptedWaveBackend::InUnprepareHeader(WaveHandle handle, WaveHeader& header) {
  const int result = Record("InUnprepareHeader", Describe(captureSeen_, header));
  if (result != WaveOk) return result;
  if (handle == 0 || handle != inHandle || IsQueued(captureQueue_, header)) return WaveError;
  header.dwFlags.fetch_and(~WHDR_PREPARED);
  return WaveOk;
}

int ScriptedWaveBackend::InAddBuffer(WaveHandle handle, WaveHeader& header) {
  const int result = Record("InAddBuffer", Describe(captureSeen_, header));
  if (result != WaveOk) return result;
  if (handle == 0 || handle != inHandle || (header.dwFlags.load() & WHDR_PREPARED) == 0 ||
      IsQueued(captureQueue_, header)) {
    return WaveError;
  }
  // Clears the previous round's mark; otherwise a polling caller would take the header for
  // finished at once.
  header.dwFlags.fetch_and(~WHDR_DONE);
  header.dwBytesRecorded = 0;
  captureQueue_.push_back(&header);
  return WaveOk;
}

int ScriptedWaveBackend::InStart(WaveHandle handle) {
  const int result = Record("InStart");
  if (result != WaveOk) return result;
  if (handle == 0 || handle != inHandle) return WaveError;
  captureStarted = true;
  return WaveOk;
}

int ScriptedWaveBackend::InStop(WaveHandle handle) {
  const int result = Record("InStop");
  if (result != WaveOk) return result;
  if (handle == 0 || handle != inHandle) return WaveError;
  // Just the front header comes back. With three queued, two remain and InClose fails until
  // InReset returns them.
  if (captureStarted && !captureQueue_.empty()) {
    MarkDone(*captureQueue_.front());
    captureQueue_.pop_front();
  }
  captureStarted = false;
  return WaveOk;
}

int ScriptedWaveBackend::InReset(WaveHandle handle) {
  const int result = Record("InReset");
  if (result != WaveOk) return result;
  if (handle == 0 || handle != inHandle) return WaveError;
  // Bytes recorded stay at the 0 set by InAddBuffer, so these headers come back done but empty.
  for (WaveHeader* header : captureQueue_) MarkDone(*header);
  captureQueue_.clear();
  captureStarted = false;
  return WaveOk;
}

int ScriptedWaveBackend::InClose(WaveHandle handle) {
  const int result = Record("InClose");
  if (result != WaveOk) return result;
  if (handle == 0 || handle != inHandle || !captureQueue_.empty()) return WaveError;
  inHandle = 0;
  captureStarted = false;
  return WaveOk;
}

int ScriptedWaveBackend::OutOpen(WaveHandle& handle, uint32_t deviceId) {
  const int result = Record("OutOpen", std::to_string(deviceId));
  if (result != WaveOk) {
    handle = 0;
    return result;
  }
  // The value differs from the capture handle, so a handle passed to the wrong direction is
  // refused.
  outHandle = handle = PlaybackHandleValue;
  playbackPaused = false;
  return WaveOk;
}

int ScriptedWaveBackend::OutPrepareHeader(WaveHandle handle, WaveHeader& header) {
  const int result = Record("OutPrepareHeader", Describe(playbackSeen_, header));
  if (result != WaveOk) return result;
  if (handle == 0 || handle != outHandle) return WaveError;
  header.dwFlags.fetch_or(WHDR_PREPARED);
  return WaveOk;
}

int ScriptedWaveBackend::OutUnprepareHeader(WaveHandle handle, WaveHeader& header) {
  const int result = Record("OutUnprepareHeader", Describe(playbackSeen_, header));
  if (result != WaveOk) return result;
  if (handle == 0 || handle != outHandle || IsQueued(playbackQueue_, header)) return WaveError;
  header.dwFlags.fetch_and(~WHDR_PREPARED);
  return WaveOk;
}

int ScriptedWaveBackend::OutWrite(WaveHandle handle, WaveHeader& header) {
  const int result = Record("OutWrite", Describe(playbackSeen_, header));
  if (result != WaveOk) return result;
  if (handle == 0 || handle != outHandle || (header.dwFlags.load() & WHDR_PREPARED) == 0 ||
      IsQueued(playbackQueue_, header)) {
    return WaveError;
  }
  header.dwFlags.fetch_and(~WHDR_DONE);
  if (header.lpData != nullptr) {
    playbackWrites.emplace_back(header.lpData, header.lpData + header.dwBufferLength);
  } else {
    // An empty entry keeps playbackWrites in step with the accepted writes.
    playbackWrites.emplace_back();
  }
  playbackQueue_.push_back(&header);
  return WaveOk;
}

int ScriptedWaveBackend::OutPause(WaveHandle handle) {
  const int result = Record("OutPause");
  if (result != WaveOk) return result;
  if (handle == 0 || handle != outHandle) return WaveError;
  // Pausing blocks CompletePlayback but not OutWrite, so buffers can be queued up before
  // OutRestart.
  playbackPaused = true;
  return WaveOk;
}

int ScriptedWaveBackend::OutRestart(WaveHandle handle) {
  const int result = Record("OutRestart");
  if (result != WaveOk) return result;
  if (handle == 0 || handle != outHandle) return WaveError;
  playbackPaused = false;
  return WaveOk;
}

int ScriptedWaveBackend::OutReset(WaveHandle handle) {
  const int result = Record("OutReset");
  if (result != WaveOk) return result;
  if (handle == 0 || handle != outHandle) return WaveError;
  // Unlike InReset, which also stops capture, this leaves the paused state as it was.
  for (WaveHeader* header : playbackQueue_) MarkDone(*header);
  playbackQueue_.clear();
  return WaveOk;
}

int ScriptedWaveBackend::OutClose(WaveHandle handle) {
  const int result = Record("OutClose");
  if (result != WaveOk) return result;
  if (handle == 0 || handle != outHandle || !playbackQueue_.empty()) return WaveError;
  outHandle = 0;
  playbackPaused = false;
  return WaveOk;
}

}  // namespace quillon
