#pragma once
// What a recording's header declares, read from its bytes rather than through
// libsndfile's view of them: the sample rate (judged before the library turns it
// into an integer) and the length of the audio data (so that a cut-short file is
// told from a whole one). For named files and streams alike.

#include <sndfile.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quillon {

// What the header says of the recording's length, read from the header itself: never
// through libsndfile with a length the file does not have (its readers of some
// containers then walk through a terabyte that is not there).
struct DeclaredLength {
  int64_t Frames = -1;    // the frames it declares, where its encoding tells them exactly
  int64_t DataBytes = -1; // otherwise the bytes of audio data it declares,
  uint64_t DataStart = 0; // from here
  std::string Unchecked;  // why the length cannot be checked, when it cannot
};

namespace recording_header {

// Opens the header as if the file were `length` bytes long; false when the library
// cannot read it.
bool ReadHeader(std::span<const uint8_t> bytes, int fd, sf_count_t length, SF_INFO& info);

// The offset field of an AIFF's sound data chunk (0 when there is none to be found).
uint32_t AiffSoundDataOffset(std::span<const uint8_t> bytes);

// The length the header of a file or stream read by libsndfile (`info`) declares:
// from the stream's first bytes, or from the file `fd` of `fileBytes` bytes.
DeclaredLength JudgeHeaderLength(std::span<const uint8_t> bytes, int fd, uint64_t fileBytes,
                                 const SF_INFO& info);

// The sample rate a header declares, read from the header itself where libsndfile would
// turn it into an integer it can misread (an AIFF's NaN as 67108864 Hz) or refuse with
// words about its own structures: WAV, RF64, AIFF, AU and CAF. Nothing for the others.
std::optional<double> HeaderSampleRate(std::span<const uint8_t> bytes);

// Why a rate is refused, empty when it is accepted.
std::string RateRefusal(double rate);

// libsndfile's own words when a header declares a rate of 0 ("SF_INFO struct
// incomplete"): its log of the failed open tells which field it was.
bool HeaderDeclaresNoRate();

}  // namespace recording_header
}  // namespace quillon
