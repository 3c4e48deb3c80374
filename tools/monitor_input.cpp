/*
 * Turns the text of --input and of the dongle options into checked values, and opens a standard
 * input or network source as a backend for the receiver. ParseInputSource and ParseDongleOption
 * fill the structures, and DefaultRaw picks the sample form when none was given. OpenStreamInput
 * then combines them: a network source gets a NetworkFeed whose descriptor is read by
 * RecordingBlocks, while standard input is read directly. For rtl_tcp, DongleCommands and the
 * reading's shift both take their offset from DongleTuningOffsetHz, so tuning and shifting back
 * cancel out.
 */
#include "tools/monitor_input.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/network_feed.h"
#include "dsp/constants.h"
#include "tools/cli_numbers.h"
#include "tools/recording_input.h"

namespace quillon {
namespace {

// The conversion of the analyzer on a descriptor: whole blocks until the end.
class RecordingBlocks : public BlockSource {
 public:
  // The name "-" makes the input read the descriptor in StandardInput, so a network feed's
  // descriptor goes the same way as the real standard input.
  bool Open(int fd, const StreamInputOptions& options, std::string& error) {
    RecordingOpenOptions open;
    open.InputFormat = options.InputFormat;
    open.StandardInput = fd;
    open.Raw = options.Raw;
    open.ShiftHz = options.ShiftHz;
    return input_.Open("-", open, error);
  }
  bool NextBlock(const int16_t*& frames) override {
    // A short count is taken as the end, so a last partial block is not handed on.
    return input_.Next(frames) == BlockFrames;
  }
  // A network source feeding the descriptor read.
  void Feed(std::unique_ptr<NetworkFeed> feed) { feed_ = std::move(feed); }
  // Without a feed, as for standard input, there is no connection to lose, so the answer is true.
  bool Connected() const override { return feed_ == nullptr || feed_->Connected(); }
  std::vector<SourceEvent> TakeEvents() override {
    return feed_ == nullptr ? std::vector<SourceEvent>() : feed_->TakeEvents();
  }

 private:
  std::unique_ptr<NetworkFeed> feed_;  // before input_: outlives its reading
  RecordingInput input_;
};

bool ParsePort(const std::string& text, int& port, std::string& error) {
  long long value = 0;
  if (!ParseIntArg(text.c_str(), value) || value < 1 || value > 65535) {
    error = "the port needs to be a whole number from 1 to 65535, not '" + text + "'";
    return false;
  }
  port = static_cast<int>(value);
  return true;
}

// "HOST:PORT", the host possibly an IPv6 address in brackets.
bool ParseHostPort(const std::string& text, std::string& host, int& port, std::string& error) {
  // The last colon splits, because an IPv6 host has colons of its own: "[::1]:7355" gives host
  // "[::1]", then "::1" once the brackets are off, and port 7355. A text starting with its only
  // colon has no host and is refused.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    error = "'" + text + "' is not HOST:PORT";
    return false;
  }
  host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return ParsePort(text.substr(colon + 1), port, error);
}

}  // namespace

RawFormat DefaultNetworkRaw() {
  RawFormat raw;
  std::string error;
  ParseRawFormat("s16le:48000:1", raw, error);
  return raw;
}

// `dongle` changes only when the value is accepted; a refused one leaves the earlier setting in
// place.
bool ParseDongleOption(int which, const char* value, DongleSettings& dongle, std::string& error) {
  long long number = 0;
  const std::string quoted = std::string("'") + value + "'";
  switch (which) {
    case 0:
      if (!ParseIntArg(value, number) || number < 1 || number > MaximumDongleFrequencyHz) {
        error = "--freq needs a whole number of Hz from 1 to " +
                std::to_string(MaximumDongleFrequencyHz) + ", not " + quoted;
        return false;
      }
      dongle.FrequencyHz = number;
      return true;
    case 1:
      if (!ParseIntArg(value, number) || number < MinimumDongleRateHz ||
          number > MaximumDongleRateHz) {
        error = "--rate needs a whole number of Hz from " + std::to_string(MinimumDongleRateHz) +
                " to " + std::to_string(MaximumDongleRateHz) + ", not " + quoted;
        return false;
      }
      dongle.RateHz = static_cast<int>(number);
      return true;
    case 2: {
      if (std::strcmp(value, "auto") == 0) {
        // An empty gain is what later makes DongleCommands ask for automatic gain and leave out
        // the gain command.
        dongle.GainTenthsDb.reset();
        return true;
      }
      double db = 0;
      if (!ParseDoubleArg(value, db) || db < 0 || db > 100) {
        error = "--gain needs auto or a gain in dB from 0 to 100, not " + quoted;
        return false;
      }
      // Rounded, not cut, since a decimal fraction times ten can land just below the whole number;
      // 28.5 dB becomes 285.
      dongle.GainTenthsDb = static_cast<int>(std::lround(db * 10));
      return true;
    }
    default:
      if (!ParseIntArg(value, number) || number < -1000 || number > 1000) {
        error = "--ppm needs a whole number from -1000 to 1000, not " + quoted;
        return false;
      }
      dongle.Ppm = static_cast<int>(number);
      return true;
  }
}

// At the default 288000 Hz a quarter is 72000, so the cap gives 50000. The quarter is the smaller
// only below 200000 Hz, under the range --rate accepts.
int DongleTuningOffsetHz(int rateHz) { return std::min(rateHz / 4, 50000); }

std::vector<uint8_t> DongleCommands(const DongleSettings& dongle) {
  std::vector<uint8_t> bytes;
  // One code byte, then the value with its highest byte first: rate 288000 (hex 46500) goes out as
  // 02 00 04 65 00.
  auto command = [&](uint8_t code, uint32_t value) {
    bytes.push_back(code);
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
  };
  command(0x02, static_cast<uint32_t>(dongle.RateHz));
  command(0x01, static_cast<uint32_t>(dongle.FrequencyHz + DongleTuningOffsetHz(dongle.RateHz)));
  // Mode 1 is manual gain and has to come before the gain itself; mode 0 leaves the gain to the
  // tuner.
  command(0x03, dongle.GainTenthsDb ? 1 : 0);
  if (dongle.GainTenthsDb) command(0x04, static_cast<uint32_t>(*dongle.GainTenthsDb));
  // A negative correction travels as its two's complement: -1 is sent as FF FF FF FF.
  command(0x05, static_cast<uint32_t>(dongle.Ppm));
  return bytes;
}

std::optional<RawFormat> DefaultRaw(const InputSource& source, int dongleRateHz) {
  switch (source.Type) {
    case InputSource::Kind::RtlTcp: {
      RawFormat raw;
      std::string error;
      ParseRawFormat(("u8:" + std::to_string(dongleRateHz) + ":2").c_str(), raw, error);
      return raw;
    }
    case InputSource::Kind::Udp:
    case InputSource::Kind::Tcp:
      return DefaultNetworkRaw();
    default:
      return std::nullopt;
  }
}

bool ParseInputSource(const char* text, InputSource& source, std::string& error) {
  const std::string whole = text;
  // Filled apart and copied at the end, so a refused text leaves `source` untouched.
  InputSource parsed;
  // No value means another prefix; an empty string means the prefix stood alone. That is how
  // "pulse:" gets its own message.
  auto after = [&](const char* prefix) -> std::optional<std::string> {
    const std::size_t length = std::strlen(prefix);
    if (whole.compare(0, length, prefix) != 0) return std::nullopt;
    return whole.substr(length);
  };
  if (whole == "-") {
    parsed.Type = InputSource::Kind::StandardInput;
  } else if (whole == "pulse") {
    parsed.Type = InputSource::Kind::Pulse;
  } else if (const auto name = after("pulse:")) {
    if (name->empty()) {
      error = "pulse: needs an input's name (or give pulse alone)";
      return false;
    }
    parsed.Device = *name;
  } else if (const auto udp = after("udp:")) {
    parsed.Type = InputSource::Kind::Udp;
    if (udp->find(':') == std::string::npos) {
      parsed.Host = "127.0.0.1";
      if (!ParsePort(*udp, parsed.Port, error)) return false;
    } else if (!ParseHostPort(*udp, parsed.Host, parsed.Port, error)) {
      return false;
    }
  } else if (const auto tcp = after("tcp:")) {
    parsed.Type = InputSource::Kind::Tcp;
    if (!ParseHostPort(*tcp, parsed.Host, parsed.Port, error)) return false;
  } else if (const auto rtl = after("rtl_tcp:")) {
    parsed.Type = InputSource::Kind::RtlTcp;
    if (!ParseHostPort(*rtl, parsed.Host, parsed.Port, error)) return false;
  } else {
    error = "unknown source '" + whole +
            "'; pulse[:NAME], -, udp:[ADDR:]PORT, tcp:HOST:PORT or rtl_tcp:HOST:PORT";
    return false;
  }
  source = parsed;
  return true;
}

// Not for a Pulse source: a kind other than standard input, Udp or RtlTcp is treated as plain TCP
// here.
std::unique_ptr<StreamWaveBackend> OpenStreamInput(const InputSource& source,
                                                   const StreamInputOptions& options,
                                                   std::string& inputName, std::string& error) {
  if (source.Type == InputSource::Kind::StandardInput) {
    inputName = "standard input";
    auto blocks = std::make_unique<RecordingBlocks>();
    std::string why;
    if (!blocks->Open(STDIN_FILENO, options, why)) {
      error = inputName + ": " + why;
      return nullptr;
    }
    // A pipe's writer waits while the receiver is behind: nothing is lost.
    return std::make_unique<StreamWaveBackend>(inputName, std::move(blocks),
                                               StreamWaveBackend::WhenStalled::Wait);
  }
  const bool udp = source.Type == InputSource::Kind::Udp;
  const bool dongle = source.Type == InputSource::Kind::RtlTcp;
  // ParseHostPort took the brackets off an IPv6 host; they are put back so that the port stays
  // distinct, as in "udp:[::1]:7355".
  const bool v6 = source.Host.find(':') != std::string::npos;
  inputName = std::string(udp ? "udp:" : dongle ? "rtl_tcp:" : "tcp:") + (v6 ? "[" : "") + source.Host + (v6 ? "]" : "") +
              ":" + std::to_string(source.Port);
  StreamInputOptions reading = options;
  if (!reading.Raw) reading.Raw = DefaultNetworkRaw();
  NetworkFeed::Settings feedSettings;
  feedSettings.Type = udp ? NetworkFeed::Protocol::Udp : NetworkFeed::Protocol::Tcp;
  feedSettings.Host = source.Host;
  feedSettings.Port = source.Port;
  feedSettings.FrameBytes = reading.Raw->FrameBytes();
  feedSettings.DeclaredRateHz = reading.Raw->RateHz;
  if (dongle) {
    // The dongle's header, then the settings, on every connection; the wanted
    // signal lies below the tuned frequency by the offset and is shifted back.
    feedSettings.HeaderMagic = "RTL0";
    feedSettings.HeaderBytes = 12;
    feedSettings.Greeting = DongleCommands(options.Dongle);
    // Replaces the caller's ShiftHz instead of adding to it. It must use the same rate as the
    // greeting: tuned 50000 Hz high, the band is shifted by -50000.
    reading.ShiftHz = -DongleTuningOffsetHz(options.Dongle.RateHz);
  }
  std::string why;
  std::unique_ptr<NetworkFeed> feed = NetworkFeed::Start(feedSettings, why);
  if (!feed) {
    error = inputName + ": " + why;
    return nullptr;
  }
  auto blocks = std::make_unique<RecordingBlocks>();
  // Opened while `feed` is still held here; on failure `blocks` is destroyed before `feed`, the
  // same order the class keeps for its members.
  if (!blocks->Open(feed->ReadFd(), reading, why)) {
    error = inputName + ": " + why;
    return nullptr;
  }
  // From here the blocks own the feed, and Connected and TakeEvents answer from it.
  blocks->Feed(std::move(feed));
  // A live source: a receiver that falls behind loses blocks, counted.
  return std::make_unique<StreamWaveBackend>(inputName, std::move(blocks),
                                             StreamWaveBackend::WhenStalled::Drop);
}

}  // namespace quillon
