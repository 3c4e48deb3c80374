/*
 * Keeps a capture tied to one input chosen by name and turns what happens to it into reports.
 * StartNamedInput builds the chain and makes the first attempt; FollowNamedInput is then called
 * repeatedly and compares the backend's server flag and list generation with the copies in
 * NamedInput, so an unchanged state yields no reports. Both take the wanted input through the same
 * helper, which either opens the streams or reports waiting. The tick's own changes are translated
 * separately, without touching that state.
 */
#include "app/named_input.h"

#include <algorithm>

#include "app/app_core.h"

namespace quillon {
namespace {

std::string ListedInputs(const std::vector<SoundDevice>& inputs) {
  if (inputs.empty()) return "(none)";
  std::string text;
  for (const SoundDevice& device : inputs) {
    if (!text.empty()) text += ", ";
    text += device.Name;
  }
  return text;
}

bool IsListed(const std::vector<SoundDevice>& inputs, const std::string& name) {
  return std::any_of(inputs.begin(), inputs.end(),
                     [&](const SoundDevice& device) { return device.Name == name; });
}

void FetchInputs(AppGlobals& g, NamedInput& input) {
  // Read before the list: a change while it is fetched is fetched again.
  input.ListGeneration = g.Streams.Backend->DeviceListGeneration();
  input.ListFetched = true;
  input.Inputs = g.Streams.Backend->InputDevices();
  NoteInputList(g.Devices, input.Inputs, input.ListGeneration);
}

// Opens the capture on the wanted input when the list holds it.
void TakeWantedInput(AppGlobals& g, NamedInput& input, std::vector<InputReport>& reports) {
  const int position = ChooseNamedInput(input.Inputs, input.Wanted);
  if (position < 0) {
    // Once at the start, and again with every new list while it waits.
    reports.push_back({InputEvent::Waiting, ListedInputs(input.Inputs)});
    input.Waiting = true;
    return;
  }
  input.Waiting = false;
  // OpenStreams is given only g, so the choice has to be recorded in g.Devices before it runs.
  SelectInput(g.Devices, position);
  // This is a copy, because Inputs is replaced by the next fetch while the name is still needed to
  // find the device again.
  input.Opened = input.Inputs[static_cast<std::size_t>(position)];
  input.Listed = true;
  OpenStreams(g);
  reports.push_back({InputEvent::Started, input.Opened->Name});
}

}  // namespace

const char* InputEventWord(InputEvent event) {
  switch (event) {
    case InputEvent::Started: return "started";
    case InputEvent::NoInput: return "no-input";
    case InputEvent::InputBack: return "input-back";
    case InputEvent::ServerLost: return "server-lost";
    case InputEvent::ServerBack: return "server-back";
    case InputEvent::DeviceGone: return "device-gone";
    case InputEvent::DeviceBack: return "device-back";
    case InputEvent::Waiting: return "waiting";
    case InputEvent::Rate: return "rate";
  }
  // Reached only by a value outside the enumerators, as the switch covers all nine.
  return "?";
}

std::vector<InputReport> StartNamedInput(AppGlobals& g, NamedInput& input,
                                         const ChainOptions& options) {
  std::vector<InputReport> reports;
  CaptureOnly(g.Streams);
  BuildReceiverChain(g.Receiver, options);
  g.Display.SelectedInputFormat = options.InputFormat;
  BeginSoundStreams(g.Streams);
  RestartInputWatch(g.Watch);
  if (g.Streams.Backend == nullptr) return reports;
  FetchInputs(g, input);
  input.ServerUp = g.Streams.Backend->ServerConnected();
  // Queued ahead of the attempt below, so a lost server is told before any waiting.
  if (!input.ServerUp) reports.push_back({InputEvent::ServerLost, {}});
  TakeWantedInput(g, input, reports);
  return reports;
}

std::vector<InputReport> FollowNamedInput(AppGlobals& g, NamedInput& input) {
  std::vector<InputReport> reports;
  if (g.Streams.Backend == nullptr || g.Streams.Released) return reports;
  const bool serverUp = g.Streams.Backend->ServerConnected();
  if (serverUp != input.ServerUp) {
    input.ServerUp = serverUp;
    reports.push_back({serverUp ? InputEvent::ServerBack : InputEvent::ServerLost, {}});
  }
  // While the server is away its last list stands; the input's presence is
  // judged on the lists it gives.
  if (!serverUp) return reports;
  // A server that returns with the same generation yields ServerBack alone, and an input still
  // waited for is tried again only with a new list.
  if (input.ListFetched &&
      g.Streams.Backend->DeviceListGeneration() == input.ListGeneration) {
    return reports;
  }
  FetchInputs(g, input);
  if (!input.Opened) {
    TakeWantedInput(g, input, reports);
    return reports;
  }
  const bool listed = IsListed(input.Inputs, input.Opened->Name);
  // Only presence is tracked here: the streams are neither closed nor reopened and Opened stays
  // set, so a returning device gives DeviceBack rather than Started.
  if (listed != input.Listed) {
    input.Listed = listed;
    reports.push_back({listed ? InputEvent::DeviceBack : InputEvent::DeviceGone,
                       input.Opened->Name});
  }
  if (listed) {
    // The device number follows the device through the list (the sound layer
    // keeps the stream pinned to it by name).
    for (std::size_t number = 0; number < input.Inputs.size(); ++number) {
      // If an earlier entry disappears, a device that was at position 2 is found at 1, and that
      // number is selected.
      if (input.Inputs[number].Name == input.Opened->Name) {
        SelectInput(g.Devices, static_cast<int>(number));
      }
    }
  }
  return reports;
}

void StopNamedInput(AppGlobals& g) { ReleaseSoundStreams(g.Streams); }

std::optional<InputReport> InputStateReport(const TickResult& tick) {
  if (!tick.InputStateChanged) return std::nullopt;
  return InputReport{tick.NoInput ? InputEvent::NoInput : InputEvent::InputBack, {}};
}

std::optional<InputReport> InputRateReport(const TickResult& tick) {
  if (!tick.InputRateChanged) return std::nullopt;
  // A slow input at 96 % gives "slow", a tab and "96%". Making the first word a std::string is
  // what lets the + operators concatenate.
  return InputReport{InputEvent::Rate, std::string(tick.InputSlow ? "slow" : "real-time") + "\t" +
                                           std::to_string(tick.InputRatePercent) + "%"};
}

}  // namespace quillon
