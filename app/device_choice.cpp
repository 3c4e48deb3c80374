/*
 * Keeps each device's list position, the number a stream opens and its name in step while the
 * lists change. Loading and following fetch both lists, let the rules of devices/device_rules.h
 * choose positions, and copy a position into the device number only when it is not negative. The
 * opened names are looked up from those numbers afterwards, so they must be noted before the lists
 * are fetched again, or a number may mean another device. The saving and showing calls read this
 * state without changing it.
 */
#include "app/device_choice.h"

#include "devices/device_rules.h"

namespace quillon {
namespace {

std::optional<std::string> NameAt(const std::vector<std::string>& names, int position) {
  if (position < 0 || position >= static_cast<int>(names.size())) return std::nullopt;
  return names[static_cast<std::size_t>(position)];
}

// The name of device `id` of a list, or none when the list does not hold it.
std::optional<std::string> NameOf(const std::vector<std::string>& names, uint32_t id) {
  // A negative pick cast to unsigned by PickDevices also ends here: -1 becomes 4294967295, lies
  // past the end of the list and gives no name, so the saved one stays.
  if (id >= names.size()) return std::nullopt;
  return names[id];
}

std::string Shown(const std::vector<std::string>& names, int selected,
                  const std::optional<std::string>& opened) {
  // A selection of -1 falls through to the name the stream was opened on, and to an empty string
  // when there is none.
  if (auto name = NameAt(names, selected)) return *name;
  return opened.value_or(std::string());
}

}  // namespace

void LoadDevices(DeviceChoice& d, WaveBackend* backend, const std::string& savedInput,
                 const std::string& savedOutput) {
  d.SavedInputName = savedInput;
  d.SavedOutputName = savedOutput;
  d.InputDeviceNames.clear();
  d.OutputDeviceNames.clear();
  if (backend != nullptr) {
    // Read before the lists: a change while they are fetched is fetched again.
    d.DeviceListGeneration = backend->DeviceListGeneration();
    d.InputDeviceNames = backend->InputDeviceNames();
    d.OutputDeviceNames = backend->OutputDeviceNames();
  }
  d.InputSelected = SelectSavedDevice(d.InputDeviceNames, savedInput);
  d.OutputSelected = SelectSavedDevice(d.OutputDeviceNames, savedOutput);
  // Only an empty list leaves the device number as it was.
  if (d.InputSelected >= 0) d.InputDeviceId = static_cast<uint32_t>(d.InputSelected);
  if (d.OutputSelected >= 0) d.OutputDeviceId = static_cast<uint32_t>(d.OutputSelected);
}

bool FollowDevices(DeviceChoice& d, WaveBackend& backend, bool* changed) {
  // Cleared before the early return, so the flag is valid on both paths. It tells that the lists
  // were fetched again, while the return value tells that a stream must be reopened; the two are
  // separate answers.
  if (changed != nullptr) *changed = false;
  const uint64_t generation = backend.DeviceListGeneration();
  if (generation == d.DeviceListGeneration) return false;
  if (changed != nullptr) *changed = true;
  d.DeviceListGeneration = generation;
  d.InputDeviceNames = backend.InputDeviceNames();
  d.OutputDeviceNames = backend.OutputDeviceNames();
  const DeviceFollow input = FollowSavedDevice(d.InputDeviceNames, d.SavedInputName, d.OpenedInputName);
  const DeviceFollow output =
      FollowSavedDevice(d.OutputDeviceNames, d.SavedOutputName, d.OpenedOutputName);
  d.InputSelected = input.Selected;
  d.OutputSelected = output.Selected;
  if (input.Selected >= 0) d.InputDeviceId = static_cast<uint32_t>(input.Selected);
  if (output.Selected >= 0) d.OutputDeviceId = static_cast<uint32_t>(output.Selected);
  return input.Reopen || output.Reopen;
}

void PickDevices(DeviceChoice& d, int input, int output) {
  d.InputSelected = input;
  d.OutputSelected = output;
  if (auto picked = NameOf(d.InputDeviceNames, static_cast<uint32_t>(input))) {
    d.SavedInputName = *picked;
  }
  if (auto picked = NameOf(d.OutputDeviceNames, static_cast<uint32_t>(output))) {
    d.SavedOutputName = *picked;
  }
}

void NoteInputList(DeviceChoice& d, const std::vector<SoundDevice>& inputs, uint64_t generation) {
  d.DeviceListGeneration = generation;
  d.InputDeviceNames.clear();
  for (const SoundDevice& device : inputs) d.InputDeviceNames.push_back(device.Description);
}

void SelectInput(DeviceChoice& d, int position) {
  d.InputSelected = position;
  if (position >= 0) d.InputDeviceId = static_cast<uint32_t>(position);
}

void NoteOpenedDevices(DeviceChoice& d, bool playback) {
  // Looked up by the number, not by the selected position: when the position is -1 the number
  // still holds its last value. An empty list gives no name.
  d.OpenedInputName = NameOf(d.InputDeviceNames, d.InputDeviceId);
  // Without playback the output name noted earlier stays.
  if (playback) d.OpenedOutputName = NameOf(d.OutputDeviceNames, d.OutputDeviceId);
}

std::optional<std::string> InputNameToSave(const DeviceChoice& d) {
  return NameToSave(d.InputDeviceNames, d.InputSelected, d.SavedInputName, DefaultInputDeviceName);
}

std::optional<std::string> OutputNameToSave(const DeviceChoice& d) {
  return NameToSave(d.OutputDeviceNames, d.OutputSelected, d.SavedOutputName,
                    DefaultOutputDeviceName);
}

std::string ShownInputDevice(const DeviceChoice& d) {
  return Shown(d.InputDeviceNames, d.InputSelected, d.OpenedInputName);
}

std::string ShownOutputDevice(const DeviceChoice& d) {
  return Shown(d.OutputDeviceNames, d.OutputSelected, d.OpenedOutputName);
}

}  // namespace quillon
