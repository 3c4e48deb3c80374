#pragma once
// The two-buffer capture and playback rings, polled by the processing tick.

#include <array>
#include <cstdint>
#include <span>

#include "audio/wave_audio.h"
#include "dsp/constants.h"

namespace quillon {

struct AudioRings {
  std::array<std::array<int16_t, CaptureBlockSamples>, 2> CaptureBlocks{};
  std::array<WaveHeader, 2> CaptureHeaders;
  std::array<std::array<uint8_t, PlaybackBlockBytes>, 2> PlaybackBlocks{};
  std::array<WaveHeader, 2> PlaybackHeaders;
  int CaptureQueued = 0;
  int CaptureNext = 0;
  int PlaybackQueued = 0;
  int PlaybackNext = 0;
  WaveHandle CaptureHandle = 0;
  WaveHandle PlaybackHandle = 0;
};

// Opens both devices and resets both rings; sets lastProcessedCapture to 9.
void OpenAudio(AudioRings& rings, WaveBackend& backend, uint32_t inputDeviceId,
               uint32_t outputDeviceId, int& lastProcessedCapture);
// The same for one direction.
void OpenCapture(AudioRings& rings, WaveBackend& backend, uint32_t inputDeviceId,
                 int& lastProcessedCapture);
void OpenPlayback(AudioRings& rings, WaveBackend& backend, uint32_t outputDeviceId);

// Stops, resets, unprepares (only prepared headers) and closes both devices.
void CloseAudio(AudioRings& rings, WaveBackend& backend);
// The same for one direction.
void CloseCapture(AudioRings& rings, WaveBackend& backend);
void ClosePlayback(AudioRings& rings, WaveBackend& backend);

// The capture step of one tick: priming over the first two ticks, then at most
// one completed block handed over as it came: its 7200 frames (interleaved
// left, right) copied into `frames` before the buffer goes back to the device.
// True when a block was taken. The conversion into samples is the chain's
// (dsp/front_end.h).
bool TakeCaptureBlock(AudioRings& rings, WaveBackend& backend,
                      std::span<int16_t, CaptureBlockSamples> frames);

// The playback step for one processed block: voiceOut bytes 0..5119 into the ring.
void PlaybackStep(AudioRings& rings, WaveBackend& backend, std::span<const uint8_t> voiceOut);

}  // namespace quillon
