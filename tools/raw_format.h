#pragma once
// Headerless samples as --raw describes them: ENCODING:RATE:CHANNELS, such as
// "u8:2400000:2" (an SDR dongle's I/Q) or "s16le:48000:1" (network audio).

#include <string>

namespace quillon {

struct RawFormat {
  std::string Encoding;  // "s16le", "s16be", "s8", "u8" or "f32le"
  int SndfileFormat = 0; // the SF_FORMAT_RAW value libsndfile reads it with
  int RateHz = 0;        // 1000..10,000,000
  int Channels = 0;      // 1 (a real IF) or 2 (I/Q, Q/I or an IF in one channel)
  int BytesPerSample = 0;
  int FrameBytes() const { return BytesPerSample * Channels; }
};

inline constexpr int MinimumRawRateHz = 1000;
inline constexpr int MaximumRawRateHz = 10000000;

// Reads "ENCODING:RATE:CHANNELS". On failure returns false with `error` naming
// what is wrong ("unknown encoding 'x'; ...").
bool ParseRawFormat(const char* text, RawFormat& format, std::string& error);

// "s16le:48000:1".
std::string RawFormatText(const RawFormat& format);

}  // namespace quillon
