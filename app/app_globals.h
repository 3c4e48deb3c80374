#pragma once
// Everything the running receiver shares between the tick and the commands,
// as plain parts with owners, each in its own file with the calls that change
// it: the chain, the devices, the streams, the input watch, the recording and
// what the windows show. One instance, created zero-filled before anything
// runs, lives until the program ends. The front ends drive it through
// app/live_receiver.h, over the calls of app/app_core.h and app/named_input.h.

#include <string>

#include "app/device_choice.h"
#include "app/display_options.h"
#include "app/input_recording.h"
#include "app/input_watch.h"
#include "app/receiver_chain.h"
#include "app/sound_streams.h"
#include "app/spectrum_view.h"

namespace quillon {

struct AppGlobals {
  ReceiverChain Receiver;     // app/receiver_chain.h: buffers, state, set-up (BuildReceiverChain)
  DeviceChoice Devices;       // app/device_choice.h: lists, selections, saved and opened names
  SoundStreams Streams;       // app/sound_streams.h: the sound layer, the rings, the wake-up
  InputWatch Watch;           // app/input_watch.h: the silence of the input
  InputRecording Recording;   // app/input_recording.h: "入力を録音"
  DisplayOptions Display;     // app/display_options.h: what the windows show beside the chain
  SpectrumView Spectrum;      // app/spectrum_view.h: the spectrum window's stage and result
  std::string SettingsPath;   // which file: settings/settings_path.h
};

}  // namespace quillon
