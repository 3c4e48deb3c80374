/*
 * Moves sound blocks between the program and a wave device through two rings of two buffers each,
 * one for capture and one for playback. After an open, the first two steps of a ring queue its
 * buffers, and the second also starts the device. Later steps look at the one buffer due next and,
 * once the device is done with it, exchange its data and queue it again. Nothing here waits: a
 * step that finds its buffer still busy returns. The rings must be opened before they are stepped.
 */
#include "audio/audio_rings.h"

#include <algorithm>
#include <cstring>

namespace quillon {

namespace {

// Every member 0, as a freshly opened device expects its headers.
void ClearHeader(WaveHeader& header) {
  header.lpData = nullptr;
  header.dwBufferLength = 0;
  header.dwBytesRecorded = 0;
  header.dwFlags.store(0);
}

// Storing 0 drops the done flag of the last round along with the others. It therefore belongs
// after the unprepare and before the next prepare; a stale done flag would make the buffer look
// finished too early.
void PointHeader(WaveHeader& header, uint8_t* data, uint32_t length) {
  header.lpData = data;
  header.dwBufferLength = length;
  header.dwFlags.store(0);
}

void PointCaptureHeader(AudioRings& rings, int index) {
  PointHeader(rings.CaptureHeaders[index],
              reinterpret_cast<uint8_t*>(rings.CaptureBlocks[index].data()), CaptureBlockBytes);
}

void PointPlaybackHeader(AudioRings& rings, int index) {
  PointHeader(rings.PlaybackHeaders[index], rings.PlaybackBlocks[index].data(), PlaybackBlockBytes);
}

// VoiceOut bytes 0..5119 into a playback buffer. A shorter voiceOut (which the
// program never passes) leaves silence after its end rather than reading past it.
void FillPlaybackBlock(std::array<uint8_t, PlaybackBlockBytes>& block,
                       std::span<const uint8_t> voiceOut) {
  const std::size_t count = std::min<std::size_t>(voiceOut.size(), block.size());
  std::memcpy(block.data(), voiceOut.data(), count);
  std::fill(block.begin() + static_cast<std::ptrdiff_t>(count), block.end(), uint8_t{0});
}

}  // namespace

void OpenAudio(AudioRings& rings, WaveBackend& backend, uint32_t inputDeviceId,
               uint32_t outputDeviceId, int& lastProcessedCapture) {
  OpenCapture(rings, backend, inputDeviceId, lastProcessedCapture);
  OpenPlayback(rings, backend, outputDeviceId);
}

void OpenCapture(AudioRings& rings, WaveBackend& backend, uint32_t inputDeviceId,
                 int& lastProcessedCapture) {
  backend.InOpen(rings.CaptureHandle, inputDeviceId);
  for (WaveHeader& header : rings.CaptureHeaders) ClearHeader(header);
  rings.CaptureQueued = 0;
  rings.CaptureNext = 0;
  lastProcessedCapture = 9;
}

void OpenPlayback(AudioRings& rings, WaveBackend& backend, uint32_t outputDeviceId) {
  backend.OutOpen(rings.PlaybackHandle, outputDeviceId);
  // The output is held until PlaybackStep has queued both buffers and restarts it.
  backend.OutPause(rings.PlaybackHandle);
  for (WaveHeader& header : rings.PlaybackHeaders) ClearHeader(header);
  rings.PlaybackQueued = 0;
  rings.PlaybackNext = 0;
}

void CloseAudio(AudioRings& rings, WaveBackend& backend) {
  CloseCapture(rings, backend);
  ClosePlayback(rings, backend);
}

void CloseCapture(AudioRings& rings, WaveBackend& backend) {
  // The order follows the wave API: the reset gives queued buffers back, only then may they be
  // unprepared, and the close comes last.
  backend.InStop(rings.CaptureHandle);
  backend.InReset(rings.CaptureHandle);
  for (WaveHeader& header : rings.CaptureHeaders) {
    // A close may come before priming has finished. Headers that were not reached still have the
    // flags 0 from the open and are skipped.
    if (header.dwFlags.load() & WHDR_PREPARED)
      backend.InUnprepareHeader(rings.CaptureHandle, header);
  }
  backend.InClose(rings.CaptureHandle);
}

void ClosePlayback(AudioRings& rings, WaveBackend& backend) {
  backend.OutPause(rings.PlaybackHandle);
  backend.OutReset(rings.PlaybackHandle);
  for (WaveHeader& header : rings.PlaybackHeaders) {
    if (header.dwFlags.load() & WHDR_PREPARED) {
      backend.OutUnprepareHeader(rings.PlaybackHandle, header);
    }
  }
  backend.OutClose(rings.PlaybackHandle);
}

namespace {

// Priming over the first two calls, then at most one completed block, which
// `take` gets (all 7200 frames, whatever dwBytesRecorded says) before the
// buffer is queued again. True when a block was taken.
template <typename Take>
bool StepCapture(AudioRings& rings, WaveBackend& backend, const Take& take) {
  if (rings.CaptureQueued < 2) {
    const int index = rings.CaptureQueued;
    PointCaptureHeader(rings, index);
    backend.InPrepareHeader(rings.CaptureHandle, rings.CaptureHeaders[index]);
    backend.InAddBuffer(rings.CaptureHandle, rings.CaptureHeaders[index]);
    ++rings.CaptureQueued;
    // Recording starts only with both buffers queued, so the device has one to fill while the
    // other is being emptied.
    if (rings.CaptureQueued == 2) backend.InStart(rings.CaptureHandle);
    return false;
  }

  // Only the buffer expected next is looked at; its flag is written by the
  // backend's thread, so it is loaded afresh on every tick.
  const int index = rings.CaptureNext;
  WaveHeader& header = rings.CaptureHeaders[index];
  // The buffers are taken strictly in turn. If both are done, this call takes one and the next
  // call the other, which keeps the blocks in order.
  if ((header.dwFlags.load() & WHDR_DONE) == 0) return false;

  backend.InUnprepareHeader(rings.CaptureHandle, header);
  // `take` must finish with the block before InAddBuffer below, since from then on the device may
  // overwrite it.
  take(rings.CaptureBlocks[index]);
  PointCaptureHeader(rings, index);
  backend.InPrepareHeader(rings.CaptureHandle, header);
  backend.InAddBuffer(rings.CaptureHandle, header);
  // The index alternates 0, 1, 0, in the order in which the buffers were queued.
  rings.CaptureNext = (rings.CaptureNext + 1) % 2;
  return true;
}

}  // namespace

bool TakeCaptureBlock(AudioRings& rings, WaveBackend& backend,
                      std::span<int16_t, CaptureBlockSamples> frames) {
  // Both spans have the same fixed length, so the copy needs no size check.
  return StepCapture(rings, backend, [&](std::span<const int16_t, CaptureBlockSamples> block) {
    std::copy(block.begin(), block.end(), frames.begin());
  });
}

// Offers one block for output. When the buffer due next is still with the device, the call returns
// without keeping `voiceOut`, so that block is not played later.
void PlaybackStep(AudioRings& rings, WaveBackend& backend, std::span<const uint8_t> voiceOut) {
  if (rings.PlaybackQueued < 2) {
    const int index = rings.PlaybackQueued;
    FillPlaybackBlock(rings.PlaybackBlocks[index], voiceOut);
    PointPlaybackHeader(rings, index);
    backend.OutPrepareHeader(rings.PlaybackHandle, rings.PlaybackHeaders[index]);
    backend.OutWrite(rings.PlaybackHandle, rings.PlaybackHeaders[index]);
    ++rings.PlaybackQueued;
    // The second queued block ends the pause set by OpenPlayback, so playing begins with a block
    // in reserve.
    if (rings.PlaybackQueued == 2) backend.OutRestart(rings.PlaybackHandle);
    return;
  }

  const int index = rings.PlaybackNext;
  WaveHeader& header = rings.PlaybackHeaders[index];
  if ((header.dwFlags.load() & WHDR_DONE) == 0) return;

  // Writing here is allowed only because the done flag was seen: the device no longer reads this
  // buffer until OutWrite hands it over again.
  FillPlaybackBlock(rings.PlaybackBlocks[index], voiceOut);
  backend.OutUnprepareHeader(rings.PlaybackHandle, header);
  PointPlaybackHeader(rings, index);
  backend.OutPrepareHeader(rings.PlaybackHandle, header);
  backend.OutWrite(rings.PlaybackHandle, header);
  rings.PlaybackNext = (rings.PlaybackNext + 1) % 2;
}

}  // namespace quillon
