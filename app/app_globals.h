#pragma once
// Everything the running program shares between its handlers: the chain's
// buffers and records, the rings and the few global scalars. One instance,
// created zero-filled at program load, lives until the program ends.

#include <cstdint>
#include <memory>
#include <string>

#include "app/receiver.h"
#include "audio/audio_rings.h"
#include "audio/wave_audio.h"

namespace quillon {

struct AppGlobals {
  std::unique_ptr<SampleBuffers> Buffers = std::make_unique<SampleBuffers>();
  ReceiverState State{};
  ChainState Chain{};
  ChainSetup Setup{};
  std::unique_ptr<AudioRings> Rings = std::make_unique<AudioRings>();
  WaveBackend* Backend = nullptr;   // the platform's sound layer, or a scripted one in tests

  uint32_t InputDeviceId = 0;
  uint32_t OutputDeviceId = 0;
  int32_t RunningSeconds = 0;
  char VersionText[256] = {};
  int32_t CurrentScrambleValue = 511;
  std::string SettingsPath;         // the executable's path with ".ini" in place of its extension
};

}  // namespace quillon
