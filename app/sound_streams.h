#pragma once
// The streams: the sound layer, the capture and playback rings on it, the
// hand-over of a captured block to the tick, and the wake-up the sound layer
// gives when a block has arrived.

#include <array>
#include <cstdint>
#include <memory>

#include "app/tick_wake.h"
#include "audio/audio_rings.h"
#include "audio/wave_audio.h"
#include "dsp/constants.h"

namespace quillon {

// Where the capture ring hands a completed block to the tick, as it came from
// the device: the ring's buffer goes back to the device at once.
struct CaptureHandOver {
  std::array<int16_t, CaptureBlockSamples> Frames{};
};

struct SoundStreams {
  std::unique_ptr<AudioRings> Rings = std::make_unique<AudioRings>();
  std::unique_ptr<CaptureHandOver> Capture = std::make_unique<CaptureHandOver>();
  // The platform's sound layer (or a scripted one in tests); owned by whoever
  // builds the receiver, and must outlive it.
  WaveBackend* Backend = nullptr;
  // Whether a playback stream is opened beside the capture (the window keeps
  // its silent output; quillon-monitor has none).
  bool PlaybackOn = true;
  // The wake-up the sound layer gives when a capture block has arrived, and
  // whether it gives one; without it the tick polls.
  TickWake Wake;
  bool BlocksAnnounced = false;
  // Set by the shutdown: the devices are closed and no tick runs any more.
  bool Released = false;
};

// The flags above are set here only, by the calls below: a front end attaches
// its sound layer, a start begins the run, a stop releases it.

// The sound layer a front end gives (nullptr: none) and whether a playback
// stream goes beside the capture.
void AttachSoundLayer(SoundStreams& streams, WaveBackend* backend, bool playback);
// The capture alone from here on (a front end without an output).
void CaptureOnly(SoundStreams& streams);
// A start: the ticks run from here on.
void BeginSoundStreams(SoundStreams& streams);
// The stop: no more wake-ups, both streams closed, and no tick runs any more.
// The rings and the hand-over stay allocated (a late event must find memory).
void ReleaseSoundStreams(SoundStreams& streams);

// Opens the capture on `inputId` and, when PlaybackOn, the playback on
// `outputId`; the rings start afresh (lastProcessedCapture = 9) and a
// sleeping tick is woken to prime them. Nothing without a sound layer.
void OpenSoundStreams(SoundStreams& streams, uint32_t inputId, uint32_t outputId,
                      int& lastProcessedCapture);
// Closes what OpenSoundStreams opened.
void CloseSoundStreams(SoundStreams& streams);

// Asks the sound layer for the wake-up; the descriptor to watch, or -1.
int AnnounceBlocks(SoundStreams& streams);
// Ends the wake-ups.
void StopAnnouncingBlocks(SoundStreams& streams);

}  // namespace quillon
