#pragma once
// The settings file as a value: every key the receiver reads, read in one pass,
// and the eight keys it writes back. Plain C++; the windows and the
// application core copy the values in and out.

#include <cstdint>
#include <optional>
#include <string>

#include "devices/device_rules.h"  // the default device names

namespace quillon {

// [SPECTRUM]: the spectrum window. The view choices are kept as read; the window
// replaces a value it does not offer with its default.
struct SpectrumWindowSettings {
  bool Open = false;       // OPEN: opens with the main window
  int32_t Left = 540;      // LEFT: outer corner of the frame, as for the main window
  int32_t Top = 100;       // TOP
  int32_t Width = 640;     // WIDTH: client size
  int32_t Height = 360;    // HEIGHT
  int32_t SpanHz = 22500;  // SPAN: half-width of the frequency span in Hz
  int32_t MinDb = -120;    // DBMIN: bottom of the colour and line scale, dB full scale
  int32_t MaxDb = -20;     // DBMAX: top of the scale
};

// Every key of the settings file, with its default. A key that is missing or
// does not parse keeps the default; booleans are integers, non-zero is true.
struct Settings {
  // [WINDOW]
  int32_t Top = 100;     // TOP: main window top edge
  int32_t Left = 100;    // LEFT
  int32_t Width = 416;   // WIDTH: main window client width
  int32_t Height = 416;  // HEIGHT
  int32_t Top2 = 120;    // TOP2: settings dialog top edge; default TOP + 20
  int32_t Left2 = 120;   // LEFT2; default LEFT + 20
  // [INI]
  std::string InputDevice = DefaultInputDeviceName;    // INPUTDEVICE: saved input device name
  std::string OutputDevice = DefaultOutputDeviceName;  // OUTPUTDEVICE
  int32_t RunningTime = 0;                             // RUNNINGTIME: seconds
  bool UpdateCheck = true;                             // UPDATECHK
  // [FILE]
  bool Raw = false;             // RAW
  bool Ctrl = false;            // CTRL
  bool Wav = false;             // WAV
  bool Amr = true;              // AMR
  std::string RecordingFolder;  // RECDIR: where input recordings go; empty for the default
  // [DEMOD]
  bool SyncHighlightOff = false;  // SWPI
  bool ConstellationOn = true;    // CONSTE
  // [DISP]
  bool ControlMessages = true;  // BC
  bool Broadcast = true;        // BCCH
  bool MessageDetails = true;   // REPST
  // [DEMOD]
  int32_t AfcMode = 2;            // AFC1: any value is kept (0 off, 1 hold, 2 on)
  int32_t InputFormat = 0;        // FORMAT: any value is kept (0..3 name the layouts)
  int32_t PendingStepHz = 0;      // PRECFREQ
  int32_t ScrambleFixed = 0;      // SCRCONST: the dialog's check box, ticked when non-zero
  int32_t ScrambleValue = 65535;  // SCRVALUE
  // [SPECTRUM]
  SpectrumWindowSettings Spectrum;
  bool SpectrumInFile = false;  // the file holds at least one of those keys
};

// Reads every key from the file at `path`, which is read and parsed once. A
// missing or unreadable file gives the defaults; nothing is created.
Settings ReadSettings(const std::string& path);

// The eight keys written back: both windows' positions, the main window's
// client size and the names of the two selected devices.
struct SavedKeys {
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  int32_t Left2 = 0, Top2 = 0;
  // No value: no device of that kind is listed now, so the name the file holds
  // (or the default) is written back and the user's choice is not forgotten.
  std::optional<std::string> InputDevice;
  std::optional<std::string> OutputDevice;
  // No value: the [SPECTRUM] section is left as it is (a file that never had the
  // window open keeps no such section).
  std::optional<SpectrumWindowSettings> Spectrum;
};

// Writes LEFT, TOP, WIDTH, HEIGHT, LEFT2, TOP2, INPUTDEVICE, OUTPUTDEVICE and,
// when keys.Spectrum holds a value, [SPECTRUM] OPEN, LEFT, TOP, WIDTH, HEIGHT,
// SPAN, DBMIN, DBMAX, with one read and at most one atomic replacement of the
// file (none when no byte would change), keeping every other byte and the
// file's line ending. All or nothing: returns true when the keys were written;
// otherwise the file is as it was and `error` says why, naming the file.
bool WriteSettings(const std::string& path, const SavedKeys& keys, std::string& error);

}  // namespace quillon
