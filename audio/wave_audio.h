#pragma once
// The sound layer that stands in for the wave interface: devices by number and
// name, buffers described by headers whose done flag the backend sets from its
// own thread. Results are returned but the rings never examine them.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/device_rules.h"

namespace quillon {

inline constexpr uint32_t WHDR_DONE = 1;
inline constexpr uint32_t WHDR_PREPARED = 2;

struct WaveHeader {
  uint8_t* lpData = nullptr;
  uint32_t dwBufferLength = 0;
  uint32_t dwBytesRecorded = 0;
  std::atomic<uint32_t> dwFlags{0};  // written by the backend's thread, re-read every tick
};

using WaveHandle = int;  // 0 = not open
inline constexpr int WaveOk = 0;
inline constexpr int WaveError = 1;

// A sound backend: libpulse in the program, a scripted one in tests.
class WaveBackend {
 public:
  virtual ~WaveBackend() = default;

  // Human-readable device names; the position in the list is the device number.
  virtual std::vector<std::string> InputDeviceNames() = 0;
  virtual std::vector<std::string> OutputDeviceNames() = 0;

  // The input list with each device's server name, as InputDeviceNames gives
  // it (the same call for the device numbers). A backend without server names
  // gives each description as its name.
  virtual std::vector<SoundDevice> InputDevices() {
    std::vector<SoundDevice> devices;
    for (std::string& name : InputDeviceNames()) devices.push_back({name, name, false});
    return devices;
  }

  // Whether the sound server is reachable and the capture stream is running
  // on its device; a backend without a server is always connected.
  virtual bool ServerConnected() const { return true; }
  virtual bool CaptureConnected() const { return true; }

  // Grows by one each time the device lists change (a device came or went, the
  // server came back). Cheap, and never calls into the sound server: a caller
  // may poll it and fetch the lists again only when it has moved. A backend
  // whose lists never change returns 0.
  virtual uint64_t DeviceListGeneration() { return 0; }

  // Asks the backend to call listener(context) on its own thread each time it
  // has set WHDR_DONE on a capture buffer, so that the caller learns of a
  // block without polling the flags. The listener must be quick and must not
  // call back into the backend. A null listener ends the calls. Returns false
  // when the backend cannot do this; the caller then polls.
  using CaptureListener = void (*)(void* context);
  virtual bool ListenForCapture(CaptureListener /*listener*/, void* /*context*/) { return false; }

  // Capture: 45000 Hz, 2 channels, int16.
  virtual int InOpen(WaveHandle& handle, uint32_t deviceId) = 0;
  virtual int InPrepareHeader(WaveHandle handle, WaveHeader& header) = 0;
  virtual int InUnprepareHeader(WaveHandle handle, WaveHeader& header) = 0;
  virtual int InAddBuffer(WaveHandle handle, WaveHeader& header) = 0;
  virtual int InStart(WaveHandle handle) = 0;
  virtual int InStop(WaveHandle handle) = 0;
  virtual int InReset(WaveHandle handle) = 0;
  virtual int InClose(WaveHandle handle) = 0;

  // Playback: 16000 Hz, 1 channel, int16.
  virtual int OutOpen(WaveHandle& handle, uint32_t deviceId) = 0;
  virtual int OutPrepareHeader(WaveHandle handle, WaveHeader& header) = 0;
  virtual int OutUnprepareHeader(WaveHandle handle, WaveHeader& header) = 0;
  virtual int OutWrite(WaveHandle handle, WaveHeader& header) = 0;
  virtual int OutPause(WaveHandle handle) = 0;
  virtual int OutRestart(WaveHandle handle) = 0;
  virtual int OutReset(WaveHandle handle) = 0;
  virtual int OutClose(WaveHandle handle) = 0;
};

}  // namespace quillon
