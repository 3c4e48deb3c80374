/*
 * Opens and closes the capture and the optional playback on one attached sound layer, and switches
 * its wake-ups on and off. The layer must be attached first, as without one the calls here open
 * and announce nothing. PlaybackOn is read at the open and again at the close, so it has to keep
 * its value in between for the two to match.
 */
#include "app/sound_streams.h"

namespace quillon {

void OpenSoundStreams(SoundStreams& streams, uint32_t inputId, uint32_t outputId,
                      int& lastProcessedCapture) {
  if (streams.Backend == nullptr) return;
  OpenCapture(*streams.Rings, *streams.Backend, inputId, lastProcessedCapture);
  if (streams.PlaybackOn) OpenPlayback(*streams.Rings, *streams.Backend, outputId);
  // The new rings are primed by the next ticks, which a sleeping tick would
  // not run before the input watch falls due.
  if (streams.BlocksAnnounced) TickWake::Signal(&streams.Wake);
}

void CloseSoundStreams(SoundStreams& streams) {
  if (streams.Backend == nullptr) return;
  CloseCapture(*streams.Rings, *streams.Backend);
  if (streams.PlaybackOn) ClosePlayback(*streams.Rings, *streams.Backend);
}

int AnnounceBlocks(SoundStreams& streams) {
  if (streams.Backend == nullptr || !streams.Wake.Open()) return -1;
  // The layer is given the address of Wake, so `streams` must stay where it is until
  // StopAnnouncingBlocks withdraws it.
  streams.BlocksAnnounced = streams.Backend->ListenForCapture(&TickWake::Signal, &streams.Wake);
  return streams.BlocksAnnounced ? streams.Wake.Fd() : -1;
}

void AttachSoundLayer(SoundStreams& streams, WaveBackend* backend, bool playback) {
  streams.Backend = backend;
  streams.PlaybackOn = playback;
}

void CaptureOnly(SoundStreams& streams) { streams.PlaybackOn = false; }

void BeginSoundStreams(SoundStreams& streams) { streams.Released = false; }

void ReleaseSoundStreams(SoundStreams& streams) {
  StopAnnouncingBlocks(streams);
  CloseSoundStreams(streams);
  streams.Released = true;
}

// A repeated call does nothing, as the first one clears the flag.
void StopAnnouncingBlocks(SoundStreams& streams) {
  if (streams.BlocksAnnounced && streams.Backend != nullptr) {
    streams.Backend->ListenForCapture(nullptr, nullptr);
  }
  streams.BlocksAnnounced = false;
}

}  // namespace quillon
