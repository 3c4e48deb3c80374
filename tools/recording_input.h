#pragma once
// Reading a recording for the analyzer: any container and encoding libsndfile
// reads, at any sample rate, mono or stereo, from a named file or from standard
// input, handed out as the receiver captures it: 45000 Hz stereo 16-bit frames,
// one 7200-frame block at a time.
//
// - Integer encodings of every width are read as 16-bit values by libsndfile, as
//   the receiver's sound card delivers them.
// - Floating-point encodings are read as floating point, scaled by 32768
//   (1.0 is full scale), rounded to the nearest integer and clipped to
//   -32768..32767; the clipped samples are counted.
// - Another sample rate is converted to 45000 Hz by libsoxr at its high quality
//   (in double precision, then scaled, rounded and clipped the same way).
// - A mono recording becomes the left channel (an IF in the left channel); the
//   right channel stays 0. Only `FormatIfLeft` accepts one.
// - Standard input: the container is recognised from the first bytes. Those that
//   libsndfile reads correctly from a pipe are streamed; those it needs to seek in
//   are first copied to an unlinked temporary file (up to a limit); anything else
//   is refused. Unknown data never reaches libsndfile's format probe from a pipe.
//   When standard input is a regular file it is read like a named file, and any
//   input that cannot seek (a named pipe, process substitution, socket or character
//   device) is read like a pipe on standard input, whatever its name. Only the
//   encodings whose rows from a pipe equal their rows by name are streamed (integer
//   PCM, floating point, u-law and A-law, in the containers listed below); the
//   others are spooled like the containers that need seeking.
// - The length a header declares is compared with what the recording holds, so that
//   a cut-short file is reported (RecordingFacts::DeclaredFrames, DeclaredDataBytes);
//   where the container keeps no length, or only a pipe writer's placeholder, the facts
//   say so (LengthUnchecked).
// - Rates below 1000 Hz are refused (no sound card delivers them), and above 100 MHz;
//   the rate a WAV, RF64, AIFF, AU or CAF header declares is judged as declared, so that
//   NaN, infinities, negative and huge rates are refused with the figure the file holds.

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/file_identity.h"
#include "tools/raw_format.h"

namespace quillon {

// Up to 4 GiB of standard input are copied to a temporary file when the container
// needs seeking (RF64, CAF, FLAC, Ogg, VOC, MPEG audio).
inline constexpr int64_t DefaultSpoolLimitBytes = int64_t{4} << 30;

struct RecordingOpenOptions {
  int InputFormat = 0;    // 0..3, dsp/front_end.h; decides whether mono is accepted
  int StandardInput = 0;  // the descriptor "-" reads (a test may pass a pipe)
  int64_t SpoolLimitBytes = DefaultSpoolLimitBytes;
  // Headerless samples in this form instead of a recording with a header: the
  // file or stream is read as it is, nothing is sniffed.
  std::optional<RawFormat> Raw;
  // Complex input only (2 channels, InputFormat iq or qi): the signal at +ShiftHz
  // in the band is moved to its centre before resampling. |ShiftHz| must be
  // below half the input's rate.
  double ShiftHz = 0;
};

// What the recording is, as far as the summary and the progress bar need it.
struct RecordingFacts {
  int SampleRateHz = 0;        // the recording's own rate
  int Channels = 0;            // 1 or 2
  int64_t Frames = -1;         // at the recording's own rate; -1 when unknown (a stream)
  bool Streamed = false;       // read as it arrives from a pipe: each row is handed on at once
  // The frames the header declares, when it declares a length (-1 otherwise, also for
  // the placeholder lengths that programs writing to a pipe put there). More than the
  // recording holds: it was cut short.
  int64_t DeclaredFrames = -1;
  // Where the encoding does not tell frames from bytes (ADPCM, GSM, DWVW, ...): the bytes
  // of audio data the header declares and the fewer that the file holds (-1: not cut).
  int64_t DeclaredDataBytes = -1;
  int64_t HeldDataBytes = -1;
  // Why the length could not be checked against the header, empty when it was (a
  // container that keeps no length, or the placeholder of a program writing to a pipe).
  std::string LengthUnchecked;
  // The library could not find the end of a file that should know its length (an Ogg
  // whose last page is broken).
  bool LengthUnknown = false;
  bool FloatingPoint = false;  // scaled, rounded and clipped to 16 bits
  bool Resampled = false;      // SampleRateHz differs from 45000
};

struct StreamResampler;
struct DeclaredLength;

class RecordingInput {
 public:
  RecordingInput();
  ~RecordingInput();
  RecordingInput(const RecordingInput&) = delete;
  RecordingInput& operator=(const RecordingInput&) = delete;

  // Opens `path` ("-" for standard input). On failure returns false with `error`
  // holding what is wrong with the input, as a phrase that follows its name
  // ("contains no audio data").
  bool Open(const char* path, const RecordingOpenOptions& options, std::string& error);

  const RecordingFacts& Facts() const { return facts_; }
  // The files the recording is read through, as opened: the named file or standard
  // input, and the temporary copy or the relay pipe made of a stream. No output may be
  // any of them.
  const std::vector<FileIdentity>& OpenedFiles() const { return openedFiles_; }

  // Points `block` at the next 45000 Hz stereo frames, up to one block (7200) of
  // them, and returns how many. Fewer than a block: the recording ended there or
  // could not be read further (see ReadError).
  int64_t Next(const int16_t*& block);

  // Frames of the recording's own rate read so far.
  int64_t InputFramesRead() const { return inputFramesRead_; }
  // Samples (not frames) that lay beyond the 16-bit range after scaling.
  int64_t ClippedSamples() const { return clippedSamples_; }
  // Samples that were not numbers (NaN), read as 0; counted in the recording's own
  // samples (before resampling), as are the values beyond full scale among the clipped
  // samples.
  int64_t InvalidSamples() const { return invalidSamples_; }

  // A reading error met so far (libsndfile or standard input), empty if none.
  std::string ReadError() const;

  // Closes the recording (also done by the destructor).
  void Close();

 private:
  void SetLength(const DeclaredLength& length, int64_t fileBytes);
  int64_t FillBatch();
  int64_t ReadShortFrames(int64_t frames);
  int64_t ReadDoubleFrames(double* to, int64_t frames);
  void CleanSourceSamples(int64_t count);
  void StoreScaled(const double* samples, int64_t frames, int channels, int16_t* to);
  void MixDown(double* samples, int64_t frames);

  SNDFILE* file_ = nullptr;
  RecordingFacts facts_;
  std::vector<FileIdentity> openedFiles_;
  bool direct_ = false;
  // --shift: the phasor turning each complex sample, its step per sample, and
  // which channel holds I (0) or Q.
  // The turn of each sample is a table's (the turns of 0..1023 steps) times
  // the turn at the start of the table's current pass, which advances by 1024
  // steps per pass: no long chain of products from sample to sample.
  bool shifting_ = false;
  int inPhaseChannel_ = 0;
  std::vector<double> turnRe_, turnIm_;
  std::size_t turnIndex_ = 0;
  double passRe_ = 1, passIm_ = 0, passStepRe_ = 1, passStepIm_ = 0;  // 45000 Hz stereo integer: libsndfile writes the frames itself
  int64_t batchFrames_ = 0;
  std::vector<int16_t> batch_;       // 45000 Hz stereo frames handed out by Next
  std::vector<int16_t> monoShorts_;  // one channel's integer samples before widening
  std::vector<double> sourceDoubles_;
  std::vector<double> resampledDoubles_;
  std::unique_ptr<StreamResampler> resampler_;
  int64_t available_ = 0;
  int64_t position_ = 0;
  bool ended_ = false;
  bool sourceEnded_ = false;
  int64_t inputFramesRead_ = 0;
  int64_t clippedSamples_ = 0;
  int64_t invalidSamples_ = 0;
  int64_t sourceChunkFrames_ = 0;  // frames of the recording's rate read per call
  int64_t sourceAvailable_ = 0;
  int64_t sourcePosition_ = 0;
  std::string resampleError_;
  std::shared_ptr<struct RelayStatus> relay_;  // set when standard input is relayed
};

// The lowest and the highest sample rate accepted.
inline constexpr int MinimumSampleRateHz = 1000;
inline constexpr int MaximumSampleRateHz = 100000000;

// The container at the start of a byte stream, as standard input is judged.
enum class StreamHandling { Stream, Spool, Refuse };
struct SniffedContainer {
  const char* Name;  // "WAV", ..., or nullptr when not recognised
  StreamHandling Handling;
};
SniffedContainer SniffContainer(std::span<const uint8_t> firstBytes);
// Bytes SniffContainer looks at (fewer only when the input is shorter).
inline constexpr std::size_t SniffBytes = 20;
// Bytes of a stream read before deciding whether it is streamed: its header, which
// tells the encoding. A longer header spools the stream.
inline constexpr std::size_t StreamHeaderBytes = 16384;

// Whether a container and encoding (an SF_FORMAT value) that libsndfile reads from a
// pipe gives there the rows it gives by name; the others are spooled.
bool StreamsFromPipe(int format);

}  // namespace quillon
