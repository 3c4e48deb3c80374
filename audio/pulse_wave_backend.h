#pragma once
// The wave interface on the desktop sound server, through libpulse (PulseAudio,
// or PipeWire's PulseAudio server).
//
// A sound thread of our own runs libpulse's main loop and does all the work: it
// keeps the connection to the server, the device lists, and one record and one
// playback stream. The calls of the rings (prepare, add, write, start, restart)
// never call into libpulse: they queue headers under a small lock of this
// object and, for playback, wake the sound thread through an eventfd. Capture
// data is copied into the queued buffers by the sound thread as it arrives,
// and a buffer gets WHDR_DONE when all its whole frames are there: the
// processing tick only reads that flag (and, through ListenForCapture, is woken
// when a buffer has filled). Each time the sound thread wakes it takes in
// everything the server has sent, reading the socket until it is empty (over
// the socket, as PipeWire and PulseAudio without shared memory send audio, one
// pass of libpulse's loop takes in only one piece); it blocks again no sooner
// than one capture fragment (80 ms) after its last blocking wake-up, so it
// waits about twice per 160 ms block however small the server's chunks.
//
// Formats are fixed: capture 45000 Hz, 2 channels, s16le (the server
// resamples); playback 16000 Hz, 1 channel, s16le.
//
// Devices and pinning:
//   - The lists hold each device's description (what the lists show and the
//     settings save). Inputs in the order of OrderInputDevices
//     (devices/device_rules.h); outputs in the server's order.
//   - A device number given to InOpen/OutOpen is a position in the list the
//     caller last received from InputDeviceNames/OutputDeviceNames. The stream
//     is then pinned to that device's server name: it is connected with
//     PA_STREAM_DONT_MOVE, so the server never moves it to another device (a new
//     default plays no part). When the device goes, the stream ends; when a
//     device of that server name is listed again, the stream is connected to it
//     again by itself.
//   - A number opened while the caller's list was empty (no server yet) is
//     resolved against the first list the server gives.
//   - A number beyond a non-empty list opens nothing (handle 0, WaveError).
//
// Server connection: when the server goes away, or is not there at start, the
// sound thread tries again and again for as long as this object lives, waiting
// 0.25 s, 0.5 s and then 1 s between tries. On every connection it lists
// the devices afresh and reopens the streams that were open. Capture bytes that
// arrive while no buffer is queued, or before InStart, are dropped; a buffer
// half filled when its stream ends starts again from empty, so that every
// delivered block is one stretch of sound.
//
// All calls of the WaveBackend interface come from one thread (the GUI thread).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/wave_audio.h"

namespace quillon {

class PulseWaveBackend : public WaveBackend {
 public:
  // Starts the sound thread and the first connection attempt.
  PulseWaveBackend();
  ~PulseWaveBackend() override;
  PulseWaveBackend(const PulseWaveBackend&) = delete;
  PulseWaveBackend& operator=(const PulseWaveBackend&) = delete;

  // The lists as the server last gave them. The first call waits (at most 2 s)
  // for the first connection attempt to settle, so that a program started with
  // the server running sees its devices at once.
  std::vector<std::string> InputDeviceNames() override;
  std::vector<std::string> OutputDeviceNames() override;
  std::vector<SoundDevice> InputDevices() override;
  uint64_t DeviceListGeneration() override;
  // The listener runs on the sound thread, once for each capture buffer that
  // has filled and got WHDR_DONE, right after the queue's lock is let go.
  bool ListenForCapture(CaptureListener listener, void* context) override;

  int InOpen(WaveHandle& handle, uint32_t deviceId) override;
  int InPrepareHeader(WaveHandle handle, WaveHeader& header) override;
  int InUnprepareHeader(WaveHandle handle, WaveHeader& header) override;
  int InAddBuffer(WaveHandle handle, WaveHeader& header) override;
  int InStart(WaveHandle handle) override;
  int InStop(WaveHandle handle) override;
  int InReset(WaveHandle handle) override;
  int InClose(WaveHandle handle) override;

  int OutOpen(WaveHandle& handle, uint32_t deviceId) override;
  int OutPrepareHeader(WaveHandle handle, WaveHeader& header) override;
  int OutUnprepareHeader(WaveHandle handle, WaveHeader& header) override;
  int OutWrite(WaveHandle handle, WaveHeader& header) override;
  int OutPause(WaveHandle handle) override;
  int OutRestart(WaveHandle handle) override;
  int OutReset(WaveHandle handle) override;
  int OutClose(WaveHandle handle) override;

  // For diagnostics and tests: whether the server connection and each stream
  // are up, and the server name of the device each stream is pinned to (empty
  // while none is chosen).
  bool ServerConnected() const override;
  bool CaptureConnected() const override;
  bool PlaybackConnected() const;
  std::string CaptureDeviceName() const;
  std::string PlaybackDeviceName() const;
  // How many times the sound thread has come back from a wait that blocked
  // (passes that found data already there and did not wait are not counted).
  uint64_t SoundThreadWakeups() const;
  // When the sound thread last came round its loop, in ms of the steady
  // clock: at least once a second while it runs, with sound or without (no
  // server, no device, nothing arriving); older only when the thread is stuck.
  int64_t SoundThreadHeartbeatMs() const;

  class Engine;  // the sound thread's side; defined in the source file

 private:
  std::unique_ptr<Engine> engine_;
};

}  // namespace quillon
