#pragma once
// Everything the running receiver shares between the tick and the commands:
// the chain's buffers and records, the rings, the sound backend and the few
// global scalars. One instance, created zero-filled before anything runs,
// lives until the program ends. The calls of app/app_core.h work on it.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/input_recorder.h"
#include "app/receiver.h"
#include "app/tick_wake.h"
#include "audio/audio_rings.h"
#include "audio/wave_audio.h"
#include "dsp/constants.h"

namespace quillon {

// Milliseconds of a monotonic clock: what the tick measures the input's
// silence with.
int64_t SteadyClockMs();

// Where the capture ring hands a completed block to the tick, as it came from
// the device (see Tick): the ring's buffer goes back to the device at once.
struct CaptureHandOver {
  std::array<int16_t, CaptureBlockSamples> Frames{};
};

struct AppGlobals {
  std::unique_ptr<SampleBuffers> Buffers = std::make_unique<SampleBuffers>();
  ReceiverState State{};
  ChainState Chain{};
  ChainSetup Setup{};
  std::unique_ptr<AudioRings> Rings = std::make_unique<AudioRings>();
  std::unique_ptr<CaptureHandOver> Capture = std::make_unique<CaptureHandOver>();
  // The platform's sound layer (or a scripted one in tests); owned by whoever
  // builds the receiver, and must outlive it.
  WaveBackend* Backend = nullptr;

  // The input format the user chose (the settings dialog's buttons). The tick
  // hands it to the front end at the next processed block.
  int SelectedInputFormat = 0;
  // Whether the constellation view is drawn (its menu item).
  bool ConstellationViewOn = true;

  // The device lists of the latest settings load (position = device number)
  // and the positions selected in them (-1: the list is empty). A save writes
  // the names selected here.
  std::vector<std::string> InputDeviceNames;
  std::vector<std::string> OutputDeviceNames;
  int InputSelected = -1;
  int OutputSelected = -1;
  uint32_t InputDeviceId = 0;
  uint32_t OutputDeviceId = 0;
  // The names the settings file holds for the two devices (a device change
  // saves the picked ones first). A device is found again by this name when
  // the lists change; while it is absent the name is kept and saved unchanged.
  std::string SavedInputName, SavedOutputName;
  // The devices the streams were opened on, by name; none while they were
  // opened on an empty list.
  std::optional<std::string> OpenedInputName, OpenedOutputName;
  // The sound layer's list generation the lists above were fetched at.
  uint64_t DeviceListGeneration = 0;

  // The clock of the input watch (a test may put its own here), the time the
  // latest capture block arrived (or the devices opened), and whether no block
  // has come for a second since.
  int64_t (*NowMs)() = SteadyClockMs;
  int64_t LastCaptureMs = 0;
  bool NoInput = false;

  // The wake-up the sound layer gives when a capture block has arrived, and
  // whether it gives one (WakeTickOnBlocks); without it the tick polls.
  TickWake Wake;
  bool BlocksAnnounced = false;

  int32_t RunningSeconds = 0;
  char VersionText[256] = {};
  int32_t CurrentScrambleValue = 511;
  std::string SettingsPath;  // which file: settings/settings_path.h

  // Recording the input ("入力を録音"): the recorder, made once with its
  // queue; the folder of the settings file (RECDIR), or the default one.
  std::unique_ptr<InputRecorder> Recorder = std::make_unique<InputRecorder>();
  std::string RecordingFolder;
  std::string DefaultRecordingFolder;  // the music folder or the home folder
  int64_t RecordingStartMs = 0;        // NowMs() at the start of the recording

  // Set by the shutdown: the devices are closed and no tick runs any more.
  bool Released = false;
};

}  // namespace quillon
