/*
 * Converts between the colon-separated text and a RawFormat. Parsing splits the text, looks the
 * encoding up in the table, then checks the rate and the channels, stopping at the first fault.
 * The result is built in a local copy, so a failure leaves the caller's format untouched.
 */
#include "tools/raw_format.h"

#include <sndfile.h>

#include <cstring>

#include "tools/cli_numbers.h"

namespace quillon {
namespace {

struct Encoding {
  const char* Name;
  int Format;
  int Bytes;
};

// The one-byte encodings carry no endian flag, as a single byte has no order.
constexpr Encoding Encodings[] = {
    {"s16le", SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE, 2},
    {"s16be", SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG, 2},
    {"s8", SF_FORMAT_RAW | SF_FORMAT_PCM_S8, 1},
    {"u8", SF_FORMAT_RAW | SF_FORMAT_PCM_U8, 1},
    {"f32le", SF_FORMAT_RAW | SF_FORMAT_FLOAT | SF_ENDIAN_LITTLE, 4},
};

}  // namespace

bool ParseRawFormat(const char* text, RawFormat& format, std::string& error) {
  const std::string whole = text;
  const std::size_t first = whole.find(':');
  // Without a first colon this is npos too, so one test below catches both missing colons.
  const std::size_t second = first == std::string::npos ? first : whole.find(':', first + 1);
  if (second == std::string::npos || whole.find(':', second + 1) != std::string::npos) {
    error = "'" + whole + "' is not ENCODING:RATE:CHANNELS (such as s16le:48000:1)";
    return false;
  }
  const std::string encoding = whole.substr(0, first);
  // In "s16le:48000:1" the colons are at 5 and 11, so the rate is the 5 characters from 6.
  const std::string rate = whole.substr(first + 1, second - first - 1);
  const std::string channels = whole.substr(second + 1);
  RawFormat parsed;
  for (const Encoding& known : Encodings) {
    if (encoding == known.Name) {
      parsed.Encoding = known.Name;
      parsed.SndfileFormat = known.Format;
      parsed.BytesPerSample = known.Bytes;
    }
  }
  // Still empty means that no table name matched; the comparison is exact, so "S16LE" ends here
  // too.
  if (parsed.Encoding.empty()) {
    error = "unknown encoding '" + encoding + "'; s16le, s16be, s8, u8 or f32le";
    return false;
  }
  long long hz = 0;
  if (!ParseIntArg(rate.c_str(), hz) || hz < MinimumRawRateHz || hz > MaximumRawRateHz) {
    error = "the rate needs a whole number of Hz from 1000 to 10000000, not '" + rate + "'";
    return false;
  }
  long long count = 0;
  if (!ParseIntArg(channels.c_str(), count) || count < 1 || count > 2) {
    error = "the channels need to be 1 or 2, not '" + channels + "'";
    return false;
  }
  // The range checks above ensure that both values fit an int.
  parsed.RateHz = static_cast<int>(hz);
  parsed.Channels = static_cast<int>(count);
  format = parsed;
  return true;
}

std::string RawFormatText(const RawFormat& format) {
  return format.Encoding + ":" + std::to_string(format.RateHz) + ":" +
         std::to_string(format.Channels);
}

}  // namespace quillon
