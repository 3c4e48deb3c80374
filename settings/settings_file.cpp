/*
 * Turns the settings file into one plain value and writes a smaller set of keys back. Loading
 * parses the file once into an IniDocument and passes each field's default from the struct as the
 * fallback, except for two window edges derived from values read earlier. Saving gathers views of
 * the new texts in one list for a single IniFile::WriteStrings call, so the group succeeds or
 * fails together. The two directions share only the table of spectrum key names.
 */
#include "settings/settings_file.h"

#include <vector>

#include "settings/ini_file.h"

namespace quillon {

namespace {

// WriteSettings pairs these names by index with its array of values, so both must keep the same
// order and length.
constexpr const char* SpectrumKeyNames[] = {"OPEN",   "LEFT", "TOP",   "WIDTH",
                                            "HEIGHT", "SPAN", "DBMIN", "DBMAX"};

}  // namespace

Settings ReadSettings(const std::string& path) {
  const IniDocument ini = IniDocument::Read(path);
  Settings s;
  s.Top = ini.ReadInteger("WINDOW", "TOP", s.Top);
  s.Left = ini.ReadInteger("WINDOW", "LEFT", s.Left);
  s.Width = ini.ReadInteger("WINDOW", "WIDTH", s.Width);
  s.Height = ini.ReadInteger("WINDOW", "HEIGHT", s.Height);
  // Wrapping 32-bit arithmetic: an absurd stored edge cannot overflow.
  const auto plus20 = [](int32_t edge) {
    // For example, 2147483647 wraps to -2147483629.
    return static_cast<int32_t>(static_cast<uint32_t>(edge) + 20u);
  };
  // Must follow the reads of TOP and LEFT: with TOP=300 and no TOP2 this gives 320, not the
  // struct's 120.
  s.Top2 = ini.ReadInteger("WINDOW", "TOP2", plus20(s.Top));
  s.Left2 = ini.ReadInteger("WINDOW", "LEFT2", plus20(s.Left));

  s.InputDevice = ini.ReadString("INI", "INPUTDEVICE", s.InputDevice);
  s.OutputDevice = ini.ReadString("INI", "OUTPUTDEVICE", s.OutputDevice);
  s.RunningTime = ini.ReadInteger("INI", "RUNNINGTIME", s.RunningTime);
  s.UpdateCheck = ini.ReadBool("INI", "UPDATECHK", s.UpdateCheck);

  s.Raw = ini.ReadBool("FILE", "RAW", s.Raw);
  s.Ctrl = ini.ReadBool("FILE", "CTRL", s.Ctrl);
  s.Wav = ini.ReadBool("FILE", "WAV", s.Wav);
  s.Amr = ini.ReadBool("FILE", "AMR", s.Amr);
  s.RecordingFolder = ini.ReadString("FILE", "RECDIR", s.RecordingFolder);

  s.SyncHighlightOff = ini.ReadBool("DEMOD", "SWPI", s.SyncHighlightOff);
  s.ConstellationOn = ini.ReadBool("DEMOD", "CONSTE", s.ConstellationOn);

  s.ControlMessages = ini.ReadBool("DISP", "BC", s.ControlMessages);
  s.Broadcast = ini.ReadBool("DISP", "BCCH", s.Broadcast);
  s.MessageDetails = ini.ReadBool("DISP", "REPST", s.MessageDetails);

  s.AfcMode = ini.ReadInteger("DEMOD", "AFC1", s.AfcMode);
  s.InputFormat = ini.ReadInteger("DEMOD", "FORMAT", s.InputFormat);
  s.PendingStepHz = ini.ReadInteger("DEMOD", "PRECFREQ", s.PendingStepHz);
  s.ScrambleFixed = ini.ReadInteger("DEMOD", "SCRCONST", s.ScrambleFixed);
  s.ScrambleValue = ini.ReadInteger("DEMOD", "SCRVALUE", s.ScrambleValue);

  SpectrumWindowSettings& w = s.Spectrum;
  w.Open = ini.ReadBool("SPECTRUM", "OPEN", w.Open);
  w.Left = ini.ReadInteger("SPECTRUM", "LEFT", w.Left);
  w.Top = ini.ReadInteger("SPECTRUM", "TOP", w.Top);
  w.Width = ini.ReadInteger("SPECTRUM", "WIDTH", w.Width);
  w.Height = ini.ReadInteger("SPECTRUM", "HEIGHT", w.Height);
  w.SpanHz = ini.ReadInteger("SPECTRUM", "SPAN", w.SpanHz);
  w.MinDb = ini.ReadInteger("SPECTRUM", "DBMIN", w.MinDb);
  w.MaxDb = ini.ReadInteger("SPECTRUM", "DBMAX", w.MaxDb);
  // No value holds a line break, so this fallback marks a missing key.
  for (const char* key : SpectrumKeyNames) {
    // Tests presence, not validity: an empty or unparsable DBMIN still sets the flag, while MinDb
    // keeps -120.
    if (ini.ReadString("SPECTRUM", key, "\n") != "\n") s.SpectrumInFile = true;
  }
  return s;
}

bool WriteSettings(const std::string& path, const SavedKeys& keys, std::string& error) {
  IniFile ini(path);
  const auto deviceName = [&ini](const std::optional<std::string>& chosen, const char* key,
                                 const char* fallback) {
    // A chosen name that is empty is still written; only an absent one falls back to the file.
    return chosen ? *chosen : ini.ReadString("INI", key, fallback);
  };
  // IniWrite holds views only, so these texts need named storage that lives until WriteStrings
  // returns.
  const std::string numbers[] = {std::to_string(keys.Left),  std::to_string(keys.Top),
                                 std::to_string(keys.Width), std::to_string(keys.Height),
                                 std::to_string(keys.Left2), std::to_string(keys.Top2)};
  const std::string input = deviceName(keys.InputDevice, "INPUTDEVICE", DefaultInputDeviceName);
  const std::string output = deviceName(keys.OutputDevice, "OUTPUTDEVICE", DefaultOutputDeviceName);
  std::vector<IniWrite> writes = {
      {"WINDOW", "LEFT", numbers[0]},  {"WINDOW", "TOP", numbers[1]},
      {"WINDOW", "WIDTH", numbers[2]}, {"WINDOW", "HEIGHT", numbers[3]},
      {"WINDOW", "LEFT2", numbers[4]}, {"WINDOW", "TOP2", numbers[5]},
      {"INI", "INPUTDEVICE", input},   {"INI", "OUTPUTDEVICE", output},
  };
  // Declared outside the block to outlive the write, and of fixed size so that no string moves
  // once a view points to it.
  std::string spectrum[8];
  if (keys.Spectrum) {
    const SpectrumWindowSettings& w = *keys.Spectrum;
    // Same order as SpectrumKeyNames; Open becomes 1 or 0 because ReadBool expects an integer.
    const int32_t values[] = {w.Open ? 1 : 0, w.Left,   w.Top,   w.Width,
                              w.Height,       w.SpanHz, w.MinDb, w.MaxDb};
    for (int i = 0; i < 8; ++i) {
      spectrum[i] = std::to_string(values[i]);
      writes.push_back({"SPECTRUM", SpectrumKeyNames[i], spectrum[i]});
    }
  }
  const bool written = ini.WriteStrings(writes);
  // Clears any earlier message, so a successful save leaves the error empty.
  error.clear();
  if (!written) error = "設定ファイル " + ini.Path() + " に書き込めません。\n" + ini.LastError();
  return written;
}

}  // namespace quillon
