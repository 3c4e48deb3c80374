#pragma once
// Writing and reading test recordings through libsndfile, in any container and
// encoding it offers.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <string>
#include <type_traits>
#include <vector>

namespace quillon::testing {

// Interleaved frames of `channels` channels: shorts for integer encodings (written
// unscaled into floating-point ones), doubles with 1.0 as full scale.
template <typename Sample>
void WriteSoundFile(const std::string& path, int format, int rate, int channels,
                    const std::vector<Sample>& samples) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
  sf_count_t written = 0;
  if constexpr (std::is_same_v<Sample, short>) {
    written = sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  } else {
    written = sf_write_double(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  }
  EXPECT_EQ(written, static_cast<sf_count_t>(samples.size()));
  sf_close(file);
}

inline std::vector<short> ReadShortSamples(const std::string& path, int* channels = nullptr) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  std::vector<short> samples(static_cast<std::size_t>(info.frames * info.channels));
  sf_read_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
  if (channels != nullptr) *channels = info.channels;
  return samples;
}

}  // namespace quillon::testing

namespace quillon::testing {

// The 16-bit samples as floating point, 32768 to 1.0: exact multiples of 1/32768.
inline std::vector<double> ToFullScale(const std::vector<short>& samples) {
  std::vector<double> values(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) values[i] = samples[i] / 32768.0;
  return values;
}

}  // namespace quillon::testing
