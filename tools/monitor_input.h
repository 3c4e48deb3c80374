#pragma once
// quillon-monitor's inputs besides the sound server: standard input (a
// recording with a header, or headerless samples with --raw), and the
// network sources. Each is read by the analyzer's own conversion
// (tools/recording_input.h) and handed to the receiver's rings as a sound
// server's blocks would be (audio/stream_backend.h).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/stream_backend.h"
#include "tools/raw_format.h"

namespace quillon {

// --input SOURCE.
struct InputSource {
  enum class Kind { Pulse, StandardInput, Udp, Tcp, RtlTcp };
  Kind Type = Kind::Pulse;
  std::string Device;  // pulse:NAME; empty for the settings' or the first input
  std::string Host;    // udp: the address listened on; tcp, rtl_tcp: the server
  int Port = 0;
};

// Reads "pulse[:NAME]", "-", "udp:[ADDR:]PORT", "tcp:HOST:PORT" or
// "rtl_tcp:HOST:PORT". On failure false, `error` naming the problem.
bool ParseInputSource(const char* text, InputSource& source, std::string& error);

// An rtl_tcp server's settings (--freq, --rate, --gain, --ppm).
struct DongleSettings {
  int64_t FrequencyHz = 0;  // the wanted signal's
  int RateHz = 288000;
  std::optional<int> GainTenthsDb;  // none: automatic gain
  int Ppm = 0;
};
inline constexpr int MinimumDongleRateHz = 225001;
inline constexpr int MaximumDongleRateHz = 3200000;
inline constexpr int64_t MaximumDongleFrequencyHz = 4294967295LL;

// Reads --freq, --rate, --gain or --ppm (which: 0..3, in that order) into
// `dongle`; false with `error` naming the problem.
bool ParseDongleOption(int which, const char* value, DongleSettings& dongle, std::string& error);

// How far above the wanted frequency the dongle is tuned, so that its DC
// spike lies outside the channel; the band is shifted back by as much.
int DongleTuningOffsetHz(int rateHz);

// The commands sent to an rtl_tcp server on every connection: sample rate,
// frequency (the wanted one plus the offset), gain mode and gain, and the
// frequency correction; 5 bytes each.
std::vector<uint8_t> DongleCommands(const DongleSettings& dongle);

// What the stream's reading needs from the command line.
struct StreamInputOptions {
  std::optional<RawFormat> Raw;  // standard input: none reads a recording with a header
  double ShiftHz = 0;
  int InputFormat = 0;
  DongleSettings Dongle;  // rtl_tcp only
};

// The backend of a source other than the sound server, and the name its one
// input is listed under ("standard input", "udp:127.0.0.1:7355", ...). On
// failure nullptr, with `error` naming the problem as a sentence's end
// ("standard input: is not a recording ...").
std::unique_ptr<StreamWaveBackend> OpenStreamInput(const InputSource& source,
                                                   const StreamInputOptions& options,
                                                   std::string& inputName, std::string& error);

// The headerless form a network source takes without --raw.
RawFormat DefaultNetworkRaw();
// The form `source` takes without --raw: none for the sound server and
// standard input (which has a header then).
std::optional<RawFormat> DefaultRaw(const InputSource& source, int dongleRateHz);

}  // namespace quillon
