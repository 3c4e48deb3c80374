// Unusable input and malformed options: one clear line on standard error,
// exit status 2, no crash and no hang.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/tools/tool_runner.h"

namespace quillon::testing {
namespace {

namespace fs = std::filesystem;

// Runs the analyzer and the generator as separate processes on broken files and bad arguments,
// then checks exit status, standard error and standard output. Tests that need input build it in a
// fresh temporary folder, either as raw bytes or as real sound files, and pass its path on a shell
// command line. Rejections go through one shared check, and the callers add what that check leaves
// out: empty standard output for the analyzer, no output file for the generator. Two tests cover
// input that is usable in part: a damaged file keeps its finished rows but fails, and a too short
// one succeeds with the header alone.
class BadInputTest : public ::testing::Test {
 protected:
  // mkdtemp rewrites the X's in place, so the pattern has to be a writable array and not a pointer
  // to a literal. GoogleTest makes a new fixture object for each test, so files left by one test
  // are not seen by another.
  void SetUp() override {
    char pattern[] = "/tmp/quillon-bad-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Most callers put the result into a shell command without quotes, so names passed here must
  // hold no spaces or shell characters.
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Writes the string's full length, embedded zero bytes included. The stream closes on return, so
  // the file is complete before a tool is started on it.
  void WriteBytes(const std::string& name, const std::string& bytes) const {
    std::ofstream out(dir_ / name, std::ios::binary);
    out << bytes;
  }

  // Writes a 16-bit WAV file of constant samples. With frames at 0 it holds a header and no audio,
  // as nodata.wav needs. A fatal assertion here leaves only this helper, not the calling test.
  void WriteSound(const std::string& name, int rate, int channels, int frames) const {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(Path(name).c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    std::vector<short> samples(static_cast<std::size_t>(frames) * channels, 1000);
    // The count is in frames, not samples: 14400 stereo frames take 28800 values from the vector.
    sf_writef_short(file, samples.data(), frames);
    sf_close(file);
  }

  // Expects exit status 2 and exactly one line on standard error containing every part.
  void ExpectOneLineError(const RunResult& run, const std::vector<std::string>& parts) const {
    EXPECT_EQ(run.ExitStatus, 2) << run.Err;
    EXPECT_EQ(CountLines(run.Err), 1) << run.Err;
    for (const std::string& part : parts) {
      EXPECT_NE(run.Err.find(part), std::string::npos) << "missing '" << part << "' in " << run.Err;
    }
  }

  fs::path dir_;
};

TEST_F(BadInputTest, Analyzer_RejectsUnusableRecordings) {
  // A valid 45000 Hz stereo recording of two blocks, from which the broken ones are cut.
  WriteSound("good.wav", 45000, 2, 2 * 7200);
  const std::string good = ReadWholeFile(dir_ / "good.wav");
  // The cuts below, and the piped case that keeps just 44 bytes, mean something only if samples
  // follow the 44-byte header.
  ASSERT_GT(good.size(), 44u);

  // The piped case expects the first eight bytes, "This is ", in hex in the message, so a change
  // to this text must be made there too. The file also serves as a false folder in
  // text.wav/inside.wav.
  WriteBytes("text.wav", "This is not a recording at all, just some words.\n");
  WriteBytes("empty.wav", "");
  // 30 bytes end inside the format chunk; the 12 bytes of the next file hold only the RIFF and
  // WAVE marks with the size between them.
  WriteBytes("truncated.wav", good.substr(0, 30));
  WriteBytes("riff-only.wav", good.substr(0, 12));
  WriteSound("mono.wav", 45000, 1, 45000);
  WriteSound("quad-48k.wav", 48000, 4, 4800);
  WriteSound("nodata.wav", 45000, 2, 0);
  // An MPEG frame sync and junk: from a pipe, libsndfile's MPEG probe read outside its
  // buffer on these bytes.
  WriteBytes("junk.mp3", std::string("\xFF\xF3\x00\x00", 4) + "garbagegarbage");
  WriteBytes("id3-junk.mp3", "ID3\x04" + std::string(60, '\x00'));
  fs::create_directory(dir_ / "folder.wav");

  struct Case {
    std::string arguments;
    std::vector<std::string> messageParts;
  };
  const std::string junk = "'" + Path("junk.mp3") + "'";
  const std::vector<Case> cases = {
      {Path("missing.wav"), {Path("missing.wav"), "No such file"}},
      {Path("text.wav") + "/inside.wav", {"inside.wav", "Not a directory"}},
      {Path("folder.wav"), {Path("folder.wav"), "directory"}},
      {Path("text.wav"), {Path("text.wav"), "not a readable sound file"}},
      {Path("empty.wav"), {Path("empty.wav"), "not a readable sound file"}},
      {Path("truncated.wav"), {Path("truncated.wav"), "not a readable sound file"}},
      {Path("riff-only.wav"), {Path("riff-only.wav"), "not a readable sound file"}},
      {Path("mono.wav"), {Path("mono.wav"), "is mono (1 channel)", "--format if-left"}},
      {Path("quad-48k.wav"), {"has 4 channels", "2 channels are read, or 1 with --format if-left"}},
      {Path("nodata.wav"), {Path("nodata.wav"), "no audio data"}},
      {junk, {"junk.mp3: not a readable sound file", "begins like MPEG audio"}},
      {"- < " + Path("nodata.wav"), {"standard input", "no audio data"}},
      {"- < /dev/null", {"standard input: contains no data"}},
      {"- < " + Path("mono.wav"), {"standard input", "is mono"}},
      {"- < " + junk, {"standard input: not a readable sound file", "MPEG audio"}},
      {"- < " + Path("folder.wav"), {"standard input: is a directory"}},
  };
  for (const Case& c : cases) {
    // The shared check reports failures at its own lines, so the trace is what tells which case
    // failed.
    SCOPED_TRACE(c.arguments);
    const RunResult run = RunShell(Tool(QUILLON_ANALYZE, c.arguments), dir_);
    ExpectOneLineError(run, c.messageParts);
    // A refused recording must not leave even the table's header on standard output.
    EXPECT_EQ(run.Out, "");
  }

  // Through a pipe: the container is judged before libsndfile sees a byte.
  const std::vector<Case> piped = {
      // A header that promises data which never comes.
      {"head -c 44 '" + Path("good.wav") + "'", {"standard input", "contains no audio data"}},
      {"cat " + junk, {"standard input: not a readable sound file", "begins like MPEG audio"}},
      {"cat '" + Path("id3-junk.mp3") + "'", {"standard input: not a readable sound file", "MPEG"}},
      {"cat '" + Path("text.wav") + "'",
       {"standard input: is not a recording in a container read from standard input",
        "54 68 69 73 20 69 73 20", "give other recordings by file name"}},
      {"printf RIFF", {"standard input: is not a recording", "52 49 46 46)"}},
      {"cat '" + Path("mono.wav") + "'", {"standard input: is mono"}},
  };
  for (const Case& c : piped) {
    SCOPED_TRACE(c.arguments);
    // A pipeline ends with the status of its last command, so the status checked is the
    // analyzer's, not that of head, cat or printf.
    const RunResult run = RunShell(c.arguments + " | " + Tool(QUILLON_ANALYZE, "-"), dir_);
    ExpectOneLineError(run, c.messageParts);
    EXPECT_EQ(run.Out, "");
  }
}

TEST_F(BadInputTest, Analyzer_DamagedRecordingKeepsItsRowsAndFails) {
  // Noise-like samples, so that the compressed file is long enough to cut in the middle.
  SF_INFO info{};
  info.samplerate = 45000;
  info.channels = 2;
  info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(Path("whole.flac").c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  std::vector<short> samples(2 * 4 * 7200);
  uint32_t state = 12345;
  for (short& sample : samples) {
    // Unsigned arithmetic wraps modulo 2^32, and the fixed start value gives the same samples in
    // every run. The shift keeps the top 12 bits, so samples lie between 0 and 4095 and fit a
    // short.
    state = state * 1664525u + 1013904223u;
    sample = static_cast<short>(state >> 20);
  }
  sf_writef_short(file, samples.data(), 4 * 7200);
  sf_close(file);
  const std::string whole = ReadWholeFile(dir_ / "whole.flac");
  // Noise compresses evenly, so 60% of the bytes holds roughly 2.4 of the four blocks, which puts
  // the cut inside the audio and past the first full block.
  WriteBytes("cut.flac", whole.substr(0, whole.size() * 6 / 10));

  const RunResult complete = RunShell(Tool(QUILLON_ANALYZE, Path("whole.flac")), dir_);
  EXPECT_EQ(complete.ExitStatus, 0) << complete.Err;
  // The header and one row for each of the four 7200-frame blocks.
  EXPECT_EQ(CountLines(complete.Out), 5);

  const RunResult cut = RunShell(Tool(QUILLON_ANALYZE, Path("cut.flac")), dir_);
  EXPECT_EQ(cut.ExitStatus, 2);
  EXPECT_NE(cut.Err.find("cut short"), std::string::npos) << cut.Err;
  EXPECT_NE(cut.Err.find("of the 28800 frames"), std::string::npos) << cut.Err;
  // The blocks read before the damage keep their rows, identical to the whole file's.
  const int rows = CountLines(cut.Out) - 1;
  // The exact number of surviving rows depends on where the compressed frames fall, so only the
  // bounds are fixed: at least one row, but not all four.
  EXPECT_GE(rows, 1);
  EXPECT_LT(rows, 4);
  // Compares just the first cut.Out.size() characters, so the damaged file's table must be a
  // prefix of the complete one.
  EXPECT_EQ(complete.Out.compare(0, cut.Out.size(), cut.Out), 0);
}

TEST_F(BadInputTest, Analyzer_ShorterThanOneBlockPrintsOnlyTheHeader) {
  // One frame less than a block, the longest recording that still gives no row.
  WriteSound("short.wav", 45000, 2, 7199);
  const RunResult run = RunShell(Tool(QUILLON_ANALYZE, Path("short.wav")), dir_);
  EXPECT_EQ(run.ExitStatus, 0) << run.Err;
  EXPECT_EQ(run.Out, std::string(AnalyzerHeader) + "\n");
  EXPECT_NE(run.Err.find("0 blocks"), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("7199 frames"), std::string::npos) << run.Err;
}

TEST_F(BadInputTest, Analyzer_RejectsMalformedOptions) {
  // A valid recording of one block, so that a refusal can come only from the arguments.
  WriteSound("good.wav", 45000, 2, 7200);
  const std::string good = Path("good.wav");
  struct Case {
    std::string arguments;
    std::string messagePart;
  };
  // 22501 is one past the accepted limit of 22500, and the 20-digit step does not fit a 64-bit
  // integer. The quoted ' 5' and '5 ' reach the tool with their spaces, which number parsers such
  // as strtol would skip or stop at. Options after the file name are covered as well.
  const Case cases[] = {
      {"", "no input file"},
      {good + " " + good, "more than one input file"},
      {"--format xy " + good, "--format 'xy'"},
      {"--format 4 " + good, "--format '4'"},
      {"--format", "needs a value"},
      {"--afc maybe " + good, "--afc 'maybe'"},
      {"--afc 3 " + good, "--afc '3'"},
      {"--step 1.5 " + good, "--step"},
      {"--step abc " + good, "--step"},
      {"--step 99999999999999999999 " + good, "--step"},
      {"--step 22501 " + good, "--step"},
      {"--step ' 5' " + good, "not ' 5'"},
      {"--step '5 ' " + good, "not '5 '"},
      {"--verbose " + good, "unknown option --verbose"},
      {"-x " + good, "unknown option -x"},
      {good + " -v", "unknown option -v"},
      {"--plot - " + good, "--plot needs a file name, not '-'"},
      {"--symbols", "needs a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const RunResult run = RunShell(Tool(QUILLON_ANALYZE, c.arguments), dir_);
    ExpectOneLineError(run, {c.messagePart});
    EXPECT_EQ(run.Out, "");
  }
}

TEST_F(BadInputTest, Generator_RejectsMalformedOptionsAndWritesNothing) {
  struct Case {
    std::string arguments;
    std::string messagePart;
  };
  // Values that C number parsing accepts are here on purpose: nan, which makes every ordered
  // comparison false and so slips through a plain range check, inf, and a negative seed, which
  // strtoull would wrap. 18446744073709551616 is 2^64, one more than an unsigned 64-bit seed can
  // hold.
  const Case cases[] = {
      {"--seconds 0", "--seconds"},
      {"--seconds -3", "--seconds"},
      {"--seconds ten", "--seconds"},
      {"--seconds 1e9", "--seconds"},
      {"--seconds nan", "--seconds"},
      {"--amplitude 0", "--amplitude"},
      {"--amplitude 1.5", "--amplitude"},
      {"--amplitude 0.5x", "--amplitude"},
      {"--format fm", "--format 'fm'"},
      {"--offset 20000", "--offset"},
      {"--offset inf", "--offset"},
      {"--esn0 nan", "--esn0"},
      {"--esn0 -100", "--esn0"},
      {"--rolloff 1.2", "--rolloff"},
      {"--rolloff -0.1", "--rolloff"},
      {"--timing 8", "--timing"},
      {"--timing 2.5", "--timing"},
      {"--seed -3", "--seed"},
      {"--seed 18446744073709551616", "--seed"},
      {"--seconds ' 1'", "--seconds"},
      {"--seconds '1 '", "--seconds"},
      {"--offset ' 5'", "--offset"},
      {"--timing ' 2'", "--timing"},
      {"--timing '2 '", "--timing"},
      {"--seed ' 7'", "--seed"},
      {"--phase", "--phase"},  // takes the file name as its value
      {"--loud 1", "unknown option --loud"},
      {"-s 1", "unknown option -s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const RunResult run = RunShell(Tool(QUILLON_GEN, c.arguments + " " + Path("out.wav")), dir_);
    ExpectOneLineError(run, {c.messagePart});
    // The cases share one folder and one output name, so a file written by one of them would make
    // the later ones fail too.
    EXPECT_FALSE(fs::exists(dir_ / "out.wav"));
  }
  // The option is valid here, so the missing file name is the only thing to complain about.
  ExpectOneLineError(RunShell(Tool(QUILLON_GEN, "--seconds 1"), dir_), {"no output file"});
}

}  // namespace
}  // namespace quillon::testing
