#pragma once
// quillon-monitor's inputs besides the sound server: standard input (a
// recording with a header, or headerless samples with --raw), and the
// network sources. Each is read by the analyzer's own conversion
// (tools/recording_input.h) and handed to the receiver's rings as a sound
// server's blocks would be (audio/stream_backend.h).

#include <memory>
#include <optional>
#include <string>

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

// What the stream's reading needs from the command line.
struct StreamInputOptions {
  std::optional<RawFormat> Raw;  // standard input: none reads a recording with a header
  double ShiftHz = 0;
  int InputFormat = 0;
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
std::optional<RawFormat> DefaultRaw(const InputSource& source);

}  // namespace quillon
