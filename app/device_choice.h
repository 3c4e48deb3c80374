#pragma once
// The devices the receiver uses: the lists as last fetched (position = device
// number), the positions selected in them, the numbers the streams open, the
// names the settings file holds and the names the streams were opened on.
// The rules are those of devices/device_rules.h; these calls apply them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/wave_audio.h"

namespace quillon {

struct DeviceChoice {
  std::vector<std::string> InputDeviceNames;
  std::vector<std::string> OutputDeviceNames;
  int InputSelected = -1;  // -1: the list is empty, or the device is absent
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
};

// A load: the saved names, the lists fetched afresh (none without a sound
// layer) and the saved devices selected (SelectSavedDevice). Allocates.
void LoadDevices(DeviceChoice& devices, WaveBackend* backend, const std::string& savedInput,
                 const std::string& savedOutput);

// The lists again when the sound layer's have changed, the saved devices
// followed through them (FollowSavedDevice). Returns whether a stream is not
// on the device it belongs to and must be opened again; false, without
// fetching, when the lists have not changed.
bool FollowDevices(DeviceChoice& devices, WaveBackend& backend, bool* changed = nullptr);

// The positions picked in the settings dialog become the selected devices and
// their names the saved ones (a list with no pick keeps its name).
void PickDevices(DeviceChoice& devices, int input, int output);

// A list given with its generation by a front end that chooses its input by
// server name (app/named_input.h): the descriptions as the input list.
void NoteInputList(DeviceChoice& devices, const std::vector<SoundDevice>& inputs,
                   uint64_t generation);
// Input `position` of that list is the selected device and the number opened.
void SelectInput(DeviceChoice& devices, int position);

// The streams were opened on the selected numbers (the playback too when
// `playback`): their names as listed.
void NoteOpenedDevices(DeviceChoice& devices, bool playback);

// The names a save writes (NameToSave).
std::optional<std::string> InputNameToSave(const DeviceChoice& devices);
std::optional<std::string> OutputNameToSave(const DeviceChoice& devices);

// What a device box shows: the selected device's name, else the one the stream
// is on, else nothing.
std::string ShownInputDevice(const DeviceChoice& devices);
std::string ShownOutputDevice(const DeviceChoice& devices);

}  // namespace quillon
