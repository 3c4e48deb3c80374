// quillon-analyze against input and outputs that try to mislead it: every encoding
// libsndfile writes read through a pipe and by name, streams under file names, cut-short
// and damaged files, absurd rates, non-numbers, and outputs that are the input, FIFOs,
// full devices or closed pipes. The answer is the rows the file holds or a clear word,
// never invented rows, a hang or a destroyed recording.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/tools/sound_files.h"
#include "tests/tools/tool_runner.h"

namespace quillon::testing {
namespace {

namespace fs = std::filesystem;

class HostileInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quillon-hostile-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string Quoted(const std::string& name) const { return "'" + Path(name) + "'"; }
  RunResult Shell(const std::string& command) const { return RunShell(command, dir_); }
  RunResult Analyze(const std::string& arguments) const {
    return Shell(Tool(QUILLON_ANALYZE, arguments));
  }
  void WriteBytes(const std::string& name, const std::string& bytes) const {
    std::ofstream out(dir_ / name, std::ios::binary);
    out << bytes;
  }
  // A generated 45000 Hz 16-bit stereo recording with the IF in the left channel.
  std::vector<short> Generate(const std::string& name, const std::string& seconds) const {
    const RunResult gen = Shell(Tool(QUILLON_GEN, "--seconds " + seconds +
                                                      " --format if-left --offset 300 --phase 70 "
                                                      "--esn0 20 " +
                                                      Quoted(name)));
    EXPECT_EQ(gen.ExitStatus, 0) << gen.Err;
    return ReadShortSamples(Path(name));
  }
  // Runs two command lines at the same time; their results in order.
  std::pair<RunResult, RunResult> RunSideBySide(const std::string& first,
                                                const std::string& second) const {
    auto part = [this](const std::string& command, const std::string& name) {
      return "( ( " + command + " ) > " + Quoted(name + ".out") + " 2> " + Quoted(name + ".err") +
             "; echo $? > " + Quoted(name + ".status") + " )";
    };
    Shell(part(first, "first") + " & " + part(second, "second") + "; wait");
    auto result = [this](const std::string& name) {
      RunResult run;
      run.ExitStatus = std::atoi(ReadWholeFile(dir_ / (name + ".status")).c_str());
      run.Out = ReadWholeFile(dir_ / (name + ".out"));
      run.Err = ReadWholeFile(dir_ / (name + ".err"));
      return run;
    };
    return {result("first"), result("second")};
  }
  std::set<std::string> FolderContents() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename());
    return names;
  }

  fs::path dir_;
};

// Writes the samples as libsndfile writes this format; false when it cannot (some
// encodings take only certain rates, or write nothing at this one).
bool TryWriteSoundFile(const std::string& path, int format, int channels,
                       const std::vector<short>& samples) {
  SF_INFO info{};
  info.samplerate = 45000;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return false;
  const sf_count_t written =
      sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
  return written == static_cast<sf_count_t>(samples.size());
}

std::vector<short> LeftChannel(const std::vector<short>& stereo) {
  std::vector<short> left(stereo.size() / 2);
  for (std::size_t i = 0; i < left.size(); ++i) left[i] = stereo[2 * i];
  return left;
}

void PutLittle32(std::string& bytes, std::size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}
void PutBig32(std::string& bytes, std::size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}
uint32_t Big32(const std::string& bytes, std::size_t at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// Through a pipe the analyzer must give exactly what it gives by name (rows and status),
// or refuse the container with its word for that: rows that differ are invented or lost.
// Every container and encoding libsndfile writes, whole, cut to a third, and (WAV) with
// the data size a stream writer leaves, 0xFFFFFFFE.
TEST_F(HostileInputTest, EveryEncodingLibsndfileWrites_GivesThePipeTheRowsOfTheName) {
  // Three blocks and a bit: a third of the file is one block.
  const std::vector<short> stereo = Generate("reference.wav", "0.5");
  ASSERT_EQ(stereo.size(), 2u * 22500u);
  const std::vector<short> mono = LeftChannel(stereo);

  int majors = 0, subtypes = 0;
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &majors, sizeof majors);
  sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE_COUNT, &subtypes, sizeof subtypes);
  ASSERT_GT(majors, 20);
  int compared = 0, refused = 0;
  for (int m = 0; m < majors; ++m) {
    SF_FORMAT_INFO major{};
    major.format = m;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &major, sizeof major);
    // A container refused on standard input is refused by its first bytes, whatever its
    // encoding: once is enough.
    bool containerRefused = false;
    for (int t = 0; t < subtypes && !containerRefused; ++t) {
      SF_FORMAT_INFO subtype{};
      subtype.format = t;
      sf_command(nullptr, SFC_GET_FORMAT_SUBTYPE, &subtype, sizeof subtype);
      SF_INFO check{};
      check.samplerate = 45000;
      check.format = major.format | subtype.format;
      check.channels = 2;
      int channels = 2;
      if (!sf_format_check(&check)) {
        check.channels = channels = 1;
        if (!sf_format_check(&check)) continue;
      }
      const std::string name = std::string("f") + std::to_string(m) + "-" + std::to_string(t) +
                               "." + major.extension;
      SCOPED_TRACE(std::string(major.name) + " / " + subtype.name + " (" + name + ")");
      if (!TryWriteSoundFile(Path(name), check.format, channels, channels == 2 ? stereo : mono)) {
        std::printf("[ figures  ] %s / %s: libsndfile writes no such file at 45000 Hz\n",
                    major.name, subtype.name);
        continue;
      }
      const std::string whole = ReadWholeFile(dir_ / name);
      std::vector<std::string> variants = {name, "third-" + name};
      WriteBytes(variants[1], whole.substr(0, whole.size() / 3));
      const std::size_t data = whole.find("data");
      if ((major.format == SF_FORMAT_WAV || major.format == SF_FORMAT_WAVEX) &&
          data != std::string::npos && data + 8 <= whole.size()) {
        std::string endless = whole;
        PutLittle32(endless, data + 4, 0xFFFFFFFE);
        variants.push_back("endless-" + name);
        WriteBytes(variants.back(), endless);
      }
      for (const std::string& variant : variants) {
        SCOPED_TRACE(variant);
        // The two runs side by side, to halve the time of a long table.
        const auto [piped, byName] = RunSideBySide(
            "cat " + Quoted(variant) + " | " + Tool(QUILLON_ANALYZE, "--format if-left -"),
            Tool(QUILLON_ANALYZE, "--format if-left " + Quoted(variant)));
        if (piped.Err.find("give other recordings by file name") != std::string::npos) {
          EXPECT_EQ(piped.ExitStatus, 2);
          ++refused;
          containerRefused = true;
          break;
        }
        ++compared;
        EXPECT_EQ(piped.ExitStatus, byName.ExitStatus) << piped.Err << byName.Err;
        EXPECT_EQ(piped.Out, byName.Out) << piped.Err << byName.Err;
      }
    }
  }
  std::printf("[ figures  ] %d recordings compared through a pipe and by name, %d refused\n",
              compared, refused);
  EXPECT_GT(compared, 150);
}

// An AIFF whose sound data begins after the offset its SSND chunk declares: by name and
// through a pipe alike.
TEST_F(HostileInputTest, AiffWithSoundDataOffset_GivesThePipeTheRowsOfTheName) {
  const std::vector<short> stereo = Generate("reference.wav", "1");
  WriteSoundFile(Path("plain.aiff"), SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 45000, 2, stereo);
  std::string aiff = ReadWholeFile(dir_ / "plain.aiff");
  const std::size_t ssnd = aiff.find("SSND");
  ASSERT_NE(ssnd, std::string::npos);
  ASSERT_EQ(Big32(aiff, ssnd + 8), 0u);
  constexpr uint32_t Offset = 96;
  PutBig32(aiff, ssnd + 8, Offset);
  aiff.insert(ssnd + 16, std::string(Offset, '\x5A'));
  PutBig32(aiff, ssnd + 4, Big32(aiff, ssnd + 4) + Offset);
  PutBig32(aiff, 4, Big32(aiff, 4) + Offset);
  WriteBytes("offset.aiff", aiff);

  const RunResult reference = Analyze("--format if-left " + Quoted("reference.wav"));
  const RunResult byName = Analyze("--format if-left " + Quoted("offset.aiff"));
  const RunResult piped =
      Shell("cat " + Quoted("offset.aiff") + " | " + Tool(QUILLON_ANALYZE, "--format if-left -"));
  ASSERT_EQ(reference.ExitStatus, 0) << reference.Err;
  EXPECT_EQ(byName.ExitStatus, 0) << byName.Err;
  EXPECT_EQ(byName.Out, reference.Out);  // the offset is honoured by name ...
  EXPECT_EQ(piped.ExitStatus, 0) << piped.Err;
  EXPECT_EQ(piped.Out, byName.Out);  // ... and through the pipe
}

// Input that cannot seek gets the treatment of standard input whatever its name: a pipe
// named /dev/stdin, a FIFO, and bash's process substitution.
TEST_F(HostileInputTest, StreamsUnderAnyName_AreReadLikeStandardInput) {
  const std::vector<short> stereo = Generate("reference.wav", "1");
  const RunResult reference = Analyze("--format if-left " + Quoted("reference.wav"));
  ASSERT_EQ(reference.ExitStatus, 0) << reference.Err;
  std::vector<short> noise(stereo.size());
  uint32_t state = 7;
  for (short& sample : noise) {
    state = state * 1664525u + 1013904223u;
    sample = static_cast<short>(state >> 19);
  }
  WriteSoundFile(Path("r.rf64"), SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 45000, 2, stereo);
  WriteSoundFile(Path("r.caf"), SF_FORMAT_CAF | SF_FORMAT_PCM_16, 45000, 2, stereo);
  WriteSoundFile(Path("r.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 45000, 2, stereo);
  WriteSoundFile(Path("noise.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 45000, 2, noise);
  WriteBytes("junk.mp3", std::string("\xFF\xF3\x00\x00", 4) + "garbagegarbage");
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);

  struct Case {
    std::string file;
    std::string errorPart;  // empty: the rows of the file by name
  };
  const Case cases[] = {
      {"reference.wav", ""},
      {"r.rf64", ""},
      {"r.caf", ""},
      {"r.flac", ""},
      {"noise.flac", ""},
      {"junk.mp3", "begins like MPEG audio"},
  };
  for (const Case& c : cases) {
    const RunResult byName = Analyze("--format if-left " + Quoted(c.file));
    const std::string commands[] = {
        "cat " + Quoted(c.file) + " | " + Tool(QUILLON_ANALYZE, "--format if-left /dev/stdin"),
        "cat " + Quoted(c.file) + " > " + Quoted("fifo") + " & " +
            Tool(QUILLON_ANALYZE, "--format if-left " + Quoted("fifo")),
        "bash -c \"" + Tool(QUILLON_ANALYZE, "--format if-left <(cat " + Quoted(c.file) + ")") +
            "\"",
    };
    for (const std::string& command : commands) {
      SCOPED_TRACE(command);
      const RunResult run = Shell(command);
      if (c.errorPart.empty()) {
        EXPECT_EQ(run.ExitStatus, 0) << run.Err;
        EXPECT_EQ(run.Out, byName.Out) << run.Err;
        if (c.file == "reference.wav" || c.file == "r.rf64") {
          EXPECT_EQ(run.Out, reference.Out);
        }
      } else {
        EXPECT_EQ(run.ExitStatus, 2) << run.Err;
        EXPECT_EQ(run.Out, "");
        EXPECT_EQ(CountLines(run.Err), 1) << run.Err;
        EXPECT_NE(run.Err.find(c.errorPart), std::string::npos) << run.Err;
      }
    }
  }
}

// A file cut short is read as far as it goes, and the summary says how much of what its
// header declares is missing; the exit status stays 0. Whole files, and the placeholder
// lengths sox leaves in a header written to a pipe, say nothing of the kind.
TEST_F(HostileInputTest, CutShortFiles_SayHowMuchIsMissing) {
  const std::vector<short> stereo = Generate("reference.wav", "1");
  ASSERT_EQ(stereo.size(), 2u * 45000u);
  struct Case {
    const char* name;
    int format;
  };
  const Case cases[] = {
      {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"float32.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
      {"pcm24.wavex", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24},
      {"pcm16.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
      {"pcm16.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},
      {"pcm16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
      {"pcm16.au", SF_FORMAT_AU | SF_FORMAT_PCM_16},
      {"pcm16.nist", SF_FORMAT_NIST | SF_FORMAT_PCM_16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if ((c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT) {
      WriteSoundFile(Path(c.name), c.format, 45000, 2, ToFullScale(stereo));
    } else {
      WriteSoundFile(Path(c.name), c.format, 45000, 2, stereo);
    }
    const std::string whole = ReadWholeFile(dir_ / c.name);
    const std::string cut = std::string("cut-") + c.name;
    WriteBytes(cut, whole.substr(0, whole.size() * 2 / 3));
    SF_INFO info{};
    SNDFILE* file = sf_open(Path(cut).c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    sf_close(file);
    const long long held = info.frames, missing = 45000 - held;
    ASSERT_GT(missing, 10000);
    char expected[200];
    std::snprintf(expected, sizeof expected,
                  "; cut short: its header declares 45000 frames (1.00 s), %lld frames (%.2f s) "
                  "of them are missing",
                  missing, missing / 45000.0);

    const RunResult wholeRun = Analyze("--format if-left " + Quoted(c.name));
    EXPECT_EQ(wholeRun.ExitStatus, 0) << wholeRun.Err;
    EXPECT_EQ(wholeRun.Err.find("cut short"), std::string::npos) << wholeRun.Err;
    for (const std::string& command :
         {Tool(QUILLON_ANALYZE, "--format if-left " + Quoted(cut)),
          "cat " + Quoted(cut) + " | " + Tool(QUILLON_ANALYZE, "--format if-left -")}) {
      SCOPED_TRACE(command);
      const RunResult run = Shell(command);
      EXPECT_EQ(run.ExitStatus, 0) << run.Err;
      EXPECT_EQ(CountLines(run.Err), 1) << run.Err;
      EXPECT_NE(run.Err.find(expected), std::string::npos) << run.Err << "\nwanted " << expected;
      // The rows of what is there are those of the whole file.
      EXPECT_EQ(CountLines(run.Out), 1 + static_cast<int>(held / 7200));
      EXPECT_EQ(wholeRun.Out.compare(0, run.Out.size(), run.Out), 0);
    }
  }
  // sox writing to a pipe cannot fix its header's length: that is no damage.
  for (const char* type : {"wav", "aiff", "au"}) {
    SCOPED_TRACE(type);
    const RunResult run = Shell("sox " + Quoted("reference.wav") + " -t " + type + " - | " +
                                Tool(QUILLON_ANALYZE, "--format if-left -"));
    EXPECT_EQ(run.ExitStatus, 0) << run.Err;
    EXPECT_EQ(run.Err.find("cut short"), std::string::npos) << run.Err;
    EXPECT_EQ(CountLines(run.Out), 7);
  }
}

// Cut-short files in the containers and encodings whose bytes do not tell their frames
// (GSM 6.10, G.721/G.723, NMS ADPCM, DWVW, IMA/MS ADPCM) or that keep their length in a
// header of their own (VOC, MAT5, AVR, 8SVX): the cut is told, by name and through a pipe;
// whole files say nothing of it. Containers that keep no length say that it could not be
// checked, whole or cut. Never silence.
TEST_F(HostileInputTest, CutShortFilesInEveryEncoding_SayTheyAreCutOrCouldNotBeChecked) {
  const std::vector<short> stereo = Generate("reference.wav", "1");
  const std::vector<short> mono = LeftChannel(stereo);
  struct Case {
    const char* name;
    int format;
    bool checked;  // false: the container keeps no length to compare with
  };
  const Case cases[] = {
      {"gsm.wav", SF_FORMAT_WAV | SF_FORMAT_GSM610, true},
      {"g721.wav", SF_FORMAT_WAV | SF_FORMAT_G721_32, true},
      {"nms.wav", SF_FORMAT_WAV | SF_FORMAT_NMS_ADPCM_16, true},
      {"ima.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, true},
      {"gsm.aiff", SF_FORMAT_AIFF | SF_FORMAT_GSM610, true},
      {"dwvw16.aiff", SF_FORMAT_AIFF | SF_FORMAT_DWVW_16, true},
      {"dwvw24.aiff", SF_FORMAT_AIFF | SF_FORMAT_DWVW_24, true},
      {"g721.au", SF_FORMAT_AU | SF_FORMAT_G721_32, true},
      {"g723.au", SF_FORMAT_AU | SF_FORMAT_G723_24, true},
      {"ima.w64", SF_FORMAT_W64 | SF_FORMAT_IMA_ADPCM, true},
      {"ms.w64", SF_FORMAT_W64 | SF_FORMAT_MS_ADPCM, true},
      {"gsm.w64", SF_FORMAT_W64 | SF_FORMAT_GSM610, true},
      {"pcm16.voc", SF_FORMAT_VOC | SF_FORMAT_PCM_16, true},
      {"ulaw.voc", SF_FORMAT_VOC | SF_FORMAT_ULAW, true},
      {"pcm16.mat5", SF_FORMAT_MAT5 | SF_FORMAT_PCM_16, true},
      {"double.mat5", SF_FORMAT_MAT5 | SF_FORMAT_DOUBLE, true},
      {"pcm16.avr", SF_FORMAT_AVR | SF_FORMAT_PCM_16, true},
      {"pcm16.svx", SF_FORMAT_SVX | SF_FORMAT_PCM_16, true},
      {"pcm16.ircam", SF_FORMAT_IRCAM | SF_FORMAT_PCM_16, false},
      {"pcm16.paf", SF_FORMAT_PAF | SF_FORMAT_PCM_16, false},
      {"pcm16.pvf", SF_FORMAT_PVF | SF_FORMAT_PCM_16, false},
      {"dpcm16.xi", SF_FORMAT_XI | SF_FORMAT_DPCM_16, false},
      {"pcm16.mpc2k", SF_FORMAT_MPC2K | SF_FORMAT_PCM_16, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SF_INFO check{};
    check.samplerate = 45000;
    check.channels = 1;
    check.format = c.format;
    ASSERT_TRUE(sf_format_check(&check));
    if ((c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_DOUBLE) {
      WriteSoundFile(Path(c.name), c.format, 45000, 1, ToFullScale(mono));
    } else {
      WriteSoundFile(Path(c.name), c.format, 45000, 1, mono);
    }
    const std::string whole = ReadWholeFile(dir_ / c.name);
    ASSERT_GT(whole.size(), 2000u);
    const std::string cut = std::string("cut-") + c.name;
    WriteBytes(cut, whole.substr(0, whole.size() * 2 / 3));
    for (const std::string& file : {std::string(c.name), cut}) {
      const bool isCut = file == cut;
      for (const std::string& command :
           {Tool(QUILLON_ANALYZE, "--format if-left " + Quoted(file)),
            "cat " + Quoted(file) + " | " + Tool(QUILLON_ANALYZE, "--format if-left -")}) {
        SCOPED_TRACE(command);
        const RunResult run = Shell(command);
        if (run.Err.find("give other recordings by file name") != std::string::npos) continue;
        EXPECT_EQ(run.ExitStatus, 0) << run.Err;
        EXPECT_EQ(CountLines(run.Err), 1) << run.Err;
        EXPECT_EQ(run.Err.find("cut short") != std::string::npos, c.checked && isCut) << run.Err;
        EXPECT_EQ(run.Err.find("its length could not be checked") != std::string::npos,
                  !c.checked)
            << run.Err;
      }
    }
  }
}

// A WAV's declared length near 2 GiB or beyond is believed unless it is a pipe writer's
// placeholder (sox's 0x7FFFF000, "unknown" 0xFFFFFFFF): the generator's own six-hour
// recording cut to a megabyte says how much is missing, by name and through a pipe.
TEST_F(HostileInputTest, LongDeclaredLengths_AreBelievedUnlessPlaceholders) {
  const std::vector<short> stereo = Generate("reference.wav", "1");
  const std::string reference = ReadWholeFile(dir_ / "reference.wav");
  ASSERT_EQ(reference.compare(36, 4, "data"), 0);
  struct Case {
    uint32_t dataBytes;
    const char* note;
  };
  const Case cases[] = {
      {0x7F100000, "; cut short: its header declares 532938752 frames"},
      {0x80000000, "; cut short: its header declares 536870912 frames"},
      {3888000000u, "; cut short: its header declares 972000000 frames (21600.00 s)"},
      {0x7F000000, "; its length could not be checked (its header gives the placeholder"},
      {0x7FFFF000, "; its length could not be checked (its header gives the placeholder"},
      {0xFFFFFFFF, "; its length could not be checked (its header gives the placeholder"},
  };
  for (const Case& c : cases) {
    std::string bytes = reference;
    PutLittle32(bytes, 40, c.dataBytes);
    PutLittle32(bytes, 4, c.dataBytes + 36);
    const std::string name = "declares-" + std::to_string(c.dataBytes) + ".wav";
    WriteBytes(name, bytes);
    for (const std::string& command :
         {Tool(QUILLON_ANALYZE, "--format if-left " + Quoted(name)),
          "cat " + Quoted(name) + " | " + Tool(QUILLON_ANALYZE, "--format if-left -")}) {
      SCOPED_TRACE(command);
      const RunResult run = Shell(command);
      EXPECT_EQ(run.ExitStatus, 0) << run.Err;
      EXPECT_NE(run.Err.find(c.note), std::string::npos) << run.Err;
      EXPECT_EQ(CountLines(run.Out), 7);
    }
  }
  // The generator's own: a megabyte of six hours.
  const RunResult cutGenerator =
      Shell(Tool(QUILLON_GEN, "--seconds 21600 --format if-left -") + " | head -c 1000044 > " +
            Quoted("six-hours.wav"));
  ASSERT_EQ(ReadWholeFile(dir_ / "six-hours.wav").size(), 1000044u);
  for (const std::string& command :
       {Tool(QUILLON_ANALYZE, "--format if-left " + Quoted("six-hours.wav")),
        "cat " + Quoted("six-hours.wav") + " | " + Tool(QUILLON_ANALYZE, "--format if-left -")}) {
    SCOPED_TRACE(command);
    const RunResult run = Shell(command);
    EXPECT_EQ(run.ExitStatus, 0) << run.Err;
    EXPECT_NE(run.Err.find("; cut short: its header declares 972000000 frames (21600.00 s), "
                           "971750000 frames (21594.44 s) of them are missing"),
              std::string::npos)
        << run.Err;
  }
}

// Containers whose libsndfile reader walks the whole length of the file it is told of
// (MIDI sample dump, Amiga IFF): read at once by name, with the rows of their samples.
TEST_F(HostileInputTest, ContainersWhoseReaderWalksTheFile_AreReadAtOnce) {
  const std::vector<short> stereo = Generate("reference.wav", "1");
  WriteSoundFile(Path("mono.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 45000, 1,
                 LeftChannel(stereo));
  const RunResult reference = Analyze("--format if-left " + Quoted("mono.wav"));
  ASSERT_EQ(reference.ExitStatus, 0) << reference.Err;
  WriteSoundFile(Path("r.svx"), SF_FORMAT_SVX | SF_FORMAT_PCM_16, 45000, 1, LeftChannel(stereo));
  const RunResult sox = Shell("sox " + Quoted("mono.wav") + " " + Quoted("r.sds"));
  ASSERT_EQ(sox.ExitStatus, 0) << sox.Err;
  for (const char* name : {"r.svx", "r.sds"}) {
    SCOPED_TRACE(name);
    const RunResult run = Shell(std::string("timeout -k 5 20 '") + QUILLON_ANALYZE +
                                "' --format if-left " + Quoted(name));
    EXPECT_EQ(run.ExitStatus, 0) << run.Err;
    EXPECT_EQ(CountLines(run.Out), CountLines(reference.Out));
    if (std::string(name) == "r.svx") {
      EXPECT_EQ(run.Out, reference.Out);
    }
  }
}

// An Ogg whose end cannot be found has no known length: the message says so and how much
// was read, instead of quoting libsndfile's "unknown" count.
TEST_F(HostileInputTest, OggWithBrokenLastPage_SaysItsLengthIsUnknown) {
  const std::vector<short> stereo = Generate("reference.wav", "1");
  WriteSoundFile(Path("whole.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS, 45000, 2, stereo);
  const std::string whole = ReadWholeFile(dir_ / "whole.ogg");
  WriteBytes("broken.ogg", whole.substr(0, whole.size() - 300));
  const RunResult run = Analyze("--format if-left --symbols " + Quoted("broken.qsym") + " " +
                                Quoted("broken.ogg"));
  EXPECT_EQ(run.ExitStatus, 2) << run.Err;
  EXPECT_EQ(run.Err.find("9223372036854775807"), std::string::npos) << run.Err;
  // Not a success: the symbols file is not left behind, nor its temporary.
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename().string().find("broken.qsym"), std::string::npos)
        << entry.path();
  }
  EXPECT_NE(run.Err.find("broken.ogg: damaged or cut short: its length could not be found, and "),
            std::string::npos)
      << run.Err;
  EXPECT_NE(run.Err.find("frames could be read"), std::string::npos) << run.Err;
}

// A NaN, an infinity or a finite value beyond full scale (3e38 in a float file, 1e300 in
// a double one) in a recording that is resampled is cleaned in the recording's own
// samples: the rows are those of the file with 0 (NaN) or full scale in its place, each
// counts once, and only a NaN counts as not a number.
TEST_F(HostileInputTest, NonNumbersAndHugeValuesBeforeResampling_AreCleanedAndCountedOnce) {
  std::vector<double> values(2 * 48000);
  for (std::size_t i = 0; i < values.size(); i += 2) {
    values[i] = 0.25 * std::sin(2 * M_PI * 12300.0 * static_cast<double>(i / 2) / 48000.0);
  }
  struct Case {
    const char* name;
    int encoding;
    double value, cleaned;
    const char* note;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double highest = 32767.0 / 32768.0;
  const char* oneClipped = "; 1 samples clipped to 16 bits\n";
  const Case cases[] = {
      {"nan", SF_FORMAT_DOUBLE, nan, 0.0,
       "; 0 samples clipped to 16 bits; 1 samples were not numbers and read as 0"},
      {"plus-inf", SF_FORMAT_DOUBLE, inf, highest, oneClipped},
      {"minus-inf", SF_FORMAT_DOUBLE, -inf, -1.0, oneClipped},
      {"float-3e38", SF_FORMAT_FLOAT, 3e38, highest, oneClipped},
      {"float-minus-3e38", SF_FORMAT_FLOAT, -3e38, -1.0, oneClipped},
      {"double-1e300", SF_FORMAT_DOUBLE, 1e300, highest, oneClipped},
      {"double-minus-1e300", SF_FORMAT_DOUBLE, -1e300, -1.0, oneClipped},
      {"double-1.5", SF_FORMAT_DOUBLE, 1.5, highest, oneClipped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> hostile = values, clean = values;
    hostile[2 * 20000] = c.value;
    clean[2 * 20000] = c.cleaned;
    const std::string name = std::string(c.name) + ".wav";
    WriteSoundFile(Path(name), SF_FORMAT_WAV | c.encoding, 48000, 2, hostile);
    WriteSoundFile(Path("clean.wav"), SF_FORMAT_WAV | c.encoding, 48000, 2, clean);
    const RunResult want = Analyze("--format if-left " + Quoted("clean.wav"));
    ASSERT_EQ(want.ExitStatus, 0) << want.Err;
    const RunResult run = Analyze("--format if-left " + Quoted(name));
    EXPECT_EQ(run.ExitStatus, 0) << run.Err;
    EXPECT_EQ(run.Out, want.Out);
    EXPECT_NE(run.Err.find(c.note), std::string::npos) << run.Err;
  }
}

// An AIFF's rate: an 80-bit extended number.
std::string Extended80Bytes(double value) {
  std::string bytes(10, '\0');
  uint16_t signAndExponent = std::signbit(value) ? 0x8000 : 0;
  uint64_t mantissa = 0;
  if (std::isnan(value)) {
    signAndExponent |= 0x7FFF;
    mantissa = uint64_t{3} << 62;
  } else if (std::isinf(value)) {
    signAndExponent |= 0x7FFF;
    mantissa = uint64_t{1} << 63;
  } else if (value != 0) {
    int exponent = 0;
    const double fraction = std::frexp(std::fabs(value), &exponent);  // 0.5 <= fraction < 1
    signAndExponent |= static_cast<uint16_t>(exponent - 1 + 16383);
    mantissa = static_cast<uint64_t>(std::ldexp(fraction, 64));
  }
  bytes[0] = static_cast<char>(signAndExponent >> 8);
  bytes[1] = static_cast<char>(signAndExponent);
  for (int i = 0; i < 8; ++i) bytes[2 + i] = static_cast<char>(mantissa >> (56 - 8 * i));
  return bytes;
}

// Rates no sound card or receiver delivers, and rates that are no rate at all (NaN, an
// infinity, negative), are refused with the rate the header declares, before any row,
// by name and through a pipe; 1000 Hz is the lowest accepted.
TEST_F(HostileInputTest, AbsurdSampleRates_AreRefusedWithTheDeclaredRate) {
  struct Case {
    const char* name;
    int format;
    double rate;
    const char* errorPart;  // nullptr: accepted
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"zero.wav", SF_FORMAT_WAV, 0, "declares a sample rate of 0 Hz"},
      {"zero.au", SF_FORMAT_AU, 0, "declares a sample rate of 0 Hz"},
      {"zero.aiff", SF_FORMAT_AIFF, 0, "declares a sample rate of 0 Hz"},
      {"one.aiff", SF_FORMAT_AIFF, 1, "has a sample rate of 1 Hz; rates below 1000 Hz"},
      {"low.wav", SF_FORMAT_WAV, 999, "has a sample rate of 999 Hz; rates below 1000 Hz"},
      {"lowest.wav", SF_FORMAT_WAV, 1000, nullptr},
      {"nan.aiff", SF_FORMAT_AIFF, nan, "declares a sample rate of NaN Hz"},
      {"inf.aiff", SF_FORMAT_AIFF, inf, "declares a sample rate of +inf Hz"},
      {"huge.aiff", SF_FORMAT_AIFF, 1e300,
       "has a sample rate of 1e+300 Hz; rates above 100000000 Hz"},
      {"negative.aiff", SF_FORMAT_AIFF, -45000, "declares a sample rate of -45000 Hz"},
      {"int-max.wav", SF_FORMAT_WAV, 2147483647,
       "has a sample rate of 2147483647 Hz; rates above 100000000 Hz"},
      {"two-to-31.au", SF_FORMAT_AU, 2147483648.0,
       "has a sample rate of 2147483648 Hz; rates above 100000000 Hz"},
      {"nan.caf", SF_FORMAT_CAF, nan, "declares a sample rate of NaN Hz"},
      {"negative.caf", SF_FORMAT_CAF, -45000, "declares a sample rate of -45000 Hz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written at a valid rate, 20000 frames, then the header's rate field is set.
    WriteSoundFile(Path(c.name), c.format | SF_FORMAT_PCM_16, 8000, 1,
                   std::vector<short>(20000, 300));
    std::string bytes = ReadWholeFile(dir_ / c.name);
    if (c.format == SF_FORMAT_WAV) {
      PutLittle32(bytes, 24, static_cast<uint32_t>(c.rate));
    } else if (c.format == SF_FORMAT_AU) {
      PutBig32(bytes, 16, static_cast<uint32_t>(c.rate));
    } else if (c.format == SF_FORMAT_AIFF) {
      const std::size_t comm = bytes.find("COMM");
      ASSERT_NE(comm, std::string::npos);
      bytes.replace(comm + 16, 10, Extended80Bytes(c.rate));
    } else {
      // CAF: a big-endian double after the desc chunk's type and 64-bit size.
      const std::size_t desc = bytes.find("desc");
      ASSERT_NE(desc, std::string::npos);
      uint64_t bits = 0;
      std::memcpy(&bits, &c.rate, sizeof bits);
      for (int i = 0; i < 8; ++i) bytes[desc + 12 + i] = static_cast<char>(bits >> (56 - 8 * i));
    }
    WriteBytes(c.name, bytes);
    for (const std::string& command :
         {Tool(QUILLON_ANALYZE, "--format if-left " + Quoted(c.name)),
          Tool(QUILLON_ANALYZE, "--format if-left - < " + Quoted(c.name)),
          "cat " + Quoted(c.name) + " | " + Tool(QUILLON_ANALYZE, "--format if-left -")}) {
      SCOPED_TRACE(command);
      const RunResult run = Shell(command);
      if (c.errorPart == nullptr) {
        EXPECT_EQ(run.ExitStatus, 0) << run.Err;
        EXPECT_NE(run.Err.find("resampled from 1000 Hz"), std::string::npos) << run.Err;
        continue;
      }
      EXPECT_EQ(run.ExitStatus, 2) << run.Err;
      EXPECT_EQ(run.Out, "");
      EXPECT_EQ(CountLines(run.Err), 1) << run.Err;
      EXPECT_NE(run.Err.find(c.errorPart), std::string::npos) << run.Err;
    }
  }
}

// Outputs that would destroy the recording or wait for ever are refused before anything
// is written; a run that fails leaves the targets as they were and nothing behind.
TEST_F(HostileInputTest, DangerousOutputs_AreRefusedAndNothingIsLeftBehind) {
  Generate("x.wav", "1");
  const std::string recording = ReadWholeFile(dir_ / "x.wav");
  fs::create_hard_link(dir_ / "x.wav", dir_ / "hard.wav");
  fs::create_symlink(dir_ / "x.wav", dir_ / "soft.wav");
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  WriteBytes("old.png", "an older picture");
  WriteBytes("old.sym", "older symbols");
  WriteBytes("text.wav", "not a recording at all");
  // A link to a file not yet made: both outputs would land on new.sym.
  fs::create_symlink("new.sym", dir_ / "dangling.sym");
  const std::set<std::string> before = FolderContents();

  struct Case {
    std::string arguments;
    int status;
    std::string errorPart;
  };
  const std::string x = Quoted("x.wav");
  const Case cases[] = {
      {"--symbols " + x + " " + x, 2, "is the recording being read"},
      {"--plot " + x + " " + x, 2, "is the recording being read"},
      {"--symbols " + Quoted("hard.wav") + " " + x, 2, "is the recording being read"},
      {"--plot " + Quoted("soft.wav") + " " + x, 2, "is the recording being read"},
      {"--symbols " + x + " - < " + x, 2, "is the recording being read"},
      {"--symbols " + Quoted("fifo") + " " + x, 2, "is a FIFO"},
      {"--plot " + Quoted("fifo") + " " + x, 2, "is a FIFO"},
      {"--symbols " + Quoted("new.sym") + " --plot " + Quoted("dangling.sym") + " " + x, 2,
       "name the same file"},
      {"--symbols " + Quoted("dangling.sym") + " --plot " + Path("new.sym") + " " + x, 2,
       "name the same file"},
      {"--symbols " + Quoted("old.sym") + " --plot " + Quoted("old.png") + " " +
           Quoted("text.wav"),
       2, "not a readable sound file"},
      {"--symbols " + Quoted("old.sym") + " --plot " + Quoted("old.png") + " " +
           Quoted("missing.wav"),
       2, "No such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const RunResult run = Analyze(c.arguments);
    EXPECT_EQ(run.ExitStatus, c.status) << run.Err;
    EXPECT_EQ(CountLines(run.Err), 1) << run.Err;
    EXPECT_NE(run.Err.find(c.errorPart), std::string::npos) << run.Err;
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(ReadWholeFile(dir_ / "x.wav"), recording);
    EXPECT_EQ(ReadWholeFile(dir_ / "old.png"), "an older picture");
    EXPECT_EQ(ReadWholeFile(dir_ / "old.sym"), "older symbols");
    EXPECT_EQ(FolderContents(), before);
  }

  // A run that succeeds replaces the targets, through a link too, and leaves nothing else.
  fs::create_symlink(dir_ / "old.sym", dir_ / "link.sym");
  const RunResult run = Analyze("--symbols " + Quoted("link.sym") + " --plot " +
                                Quoted("old.png") + " " + x + " > /dev/null");
  EXPECT_EQ(run.ExitStatus, 0) << run.Err;
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.sym"));
  EXPECT_EQ(ReadWholeFile(dir_ / "old.sym").substr(0, 4), "QSYM");
  EXPECT_EQ(ReadWholeFile(dir_ / "old.png").substr(1, 3), "PNG");
  std::set<std::string> after = before;
  after.insert("link.sym");
  EXPECT_EQ(FolderContents(), after);
  struct stat status {};
  ASSERT_EQ(stat(Path("old.png").c_str(), &status), 0);
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
}

// An output named through a descriptor (/dev/fd/3, /proc/self/fd/3, /proc/PID/fd/3) is
// the file that descriptor holds once the recording is open, which is the recording
// itself (or its temporary copy, or the FIFO it arrives through): refused with status 2,
// the recording untouched and nothing left behind, and never a hang.
TEST_F(HostileInputTest, OutputsNamedThroughTheInputsDescriptor_AreRefused) {
  Generate("x.wav", "1");
  const std::vector<short> stereo = ReadShortSamples(Path("x.wav"));
  WriteSoundFile(Path("x.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 45000, 2, stereo);
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  const std::string wav = ReadWholeFile(dir_ / "x.wav"), flac = ReadWholeFile(dir_ / "x.flac");
  const std::set<std::string> before = FolderContents();
  // The recording takes the first free descriptor, 3, when the shell passes no others.
  const std::string closeDescriptors = "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ";
  const std::string analyze = std::string("timeout -k 5 20 '") + QUILLON_ANALYZE + "' ";
  struct Case {
    std::string command;
    std::string errorPart;
  };
  std::vector<Case> cases;
  for (const char* option : {"--symbols ", "--plot "}) {
    for (const char* file : {"x.wav", "x.flac"}) {
      for (const char* name : {"/dev/fd/3", "/proc/self/fd/3"}) {
        cases.push_back({analyze + "--format if-left " + option + name + " " + Quoted(file),
                         "is the recording being read"});
      }
      // The program's own number: the shell's, which the analyzer takes over by exec.
      cases.push_back({"timeout -k 5 20 sh -c 'exec \"$0\" --format if-left " +
                           std::string(option) + "/proc/$$/fd/3 \"$1\"' '" + QUILLON_ANALYZE +
                           "' " + Quoted(file),
                       "is the recording being read"});
    }
  }
  // Standard input itself, by its name.
  cases.push_back({analyze + "--format if-left --plot /dev/stdin - < " + Quoted("x.wav"),
                   "is the recording being read (standard input)"});
  // Standard input copied to a temporary file (FLAC needs seeking): the copy is descriptor 3.
  cases.push_back({"cat " + Quoted("x.flac") + " | " + analyze +
                       "--format if-left --symbols /proc/self/fd/3 -",
                   "is the recording being read (standard input)"});
  // A FIFO: the analyzer would wait for ever on its own input.
  for (const char* option : {"--symbols ", "--plot "}) {
    cases.push_back({"timeout 20 sh -c \"cat " + Quoted("x.wav") + " > " + Quoted("fifo") +
                         "\" & " + analyze + "--format if-left " + option +
                         "/proc/self/fd/3 " + Quoted("fifo"),
                     "/proc/self/fd/3 is a FIFO"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const RunResult run = Shell(closeDescriptors + c.command);
    EXPECT_EQ(run.ExitStatus, 2) << run.Err;
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(CountLines(run.Err), 1) << run.Err;
    EXPECT_NE(run.Err.find(c.errorPart), std::string::npos) << run.Err;
    EXPECT_TRUE(ReadWholeFile(dir_ / "x.wav") == wav) << "x.wav was changed";
    EXPECT_TRUE(ReadWholeFile(dir_ / "x.flac") == flac) << "x.flac was changed";
    EXPECT_EQ(FolderContents(), before);
  }
}

// Every output's failure stops the analysis at once with status 1 and names that output;
// a reader that goes away ends it quietly with status 1.
TEST_F(HostileInputTest, FailingOutputs_StopAtOnceAndNameTheOutput) {
  Generate("x.wav", "2");
  const std::string bytes = ReadWholeFile(dir_ / "x.wav");
  // A WAV header of unknown length followed by silence for ever: only a failing output
  // can end the analysis.
  std::string header = bytes.substr(0, 44);
  ASSERT_EQ(header.compare(36, 4, "data"), 0);
  PutLittle32(header, 40, 0x7FFFF000);  // what sox leaves when it writes to a pipe
  PutLittle32(header, 4, 0x7FFFF000 + 36);
  WriteBytes("header.wav", header);
  const std::string endless = "cat " + Quoted("header.wav") + " /dev/zero | ";
  const std::string x = Quoted("x.wav");
  struct Case {
    std::string command;
    std::string message;
  };
  const Case cases[] = {
      {Tool(QUILLON_ANALYZE, x) + " > /dev/full",
       "cannot write the table to standard output: No space left on device"},
      {endless + Tool(QUILLON_ANALYZE, "-") + " > /dev/full",
       "cannot write the table to standard output: No space left on device"},
      {Tool(QUILLON_ANALYZE, "--symbols - " + x) + " > /dev/full",
       "cannot write the symbols to standard output: No space left on device"},
      {endless + Tool(QUILLON_ANALYZE, "--symbols - -") + " > /dev/full",
       "cannot write the symbols to standard output: No space left on device"},
      {endless + Tool(QUILLON_ANALYZE, "--symbols /dev/full -") + " > /dev/null",
       "cannot write the symbols to /dev/full: No space left on device"},
      {Tool(QUILLON_ANALYZE, "--plot /dev/full " + x) + " > /dev/null",
       "cannot write the plot /dev/full: No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const RunResult run = Shell(c.command);
    EXPECT_EQ(run.ExitStatus, 1) << run.Err;
    // The failure is the last word and the only one (the picture is drawn after the
    // summary line), with nothing of the PNG library's own.
    const std::string line = std::string("quillon-analyze: ") + c.message + "\n";
    EXPECT_TRUE(run.Err.size() >= line.size() &&
                run.Err.compare(run.Err.size() - line.size(), line.size(), line) == 0)
        << run.Err;
    EXPECT_EQ(run.Err.find("cannot"), run.Err.size() - line.size() + 17) << run.Err;
    EXPECT_EQ(run.Err.find("rror"), std::string::npos) << run.Err;
  }

  // A reader that stops early: the rows arrive block by block, and `head` is gone after
  // the first line.
  const std::size_t firstBlocks = 44 + 2 * 7200 * 4;
  WriteBytes("first.part", bytes.substr(0, firstBlocks));
  WriteBytes("rest.part", bytes.substr(firstBlocks));
  const std::string slowly =
      "{ cat " + Quoted("first.part") + "; sleep 1; cat " + Quoted("rest.part") + "; } | ";
  for (const std::string& arguments : {std::string("-"), std::string("--symbols - -")}) {
    SCOPED_TRACE(arguments);
    const RunResult run = Shell("( " + slowly + Tool(QUILLON_ANALYZE, arguments) + "; echo $? > " +
                                Quoted("status") + " ) | head -c 10");
    EXPECT_EQ(run.ExitStatus, 0);
    EXPECT_EQ(ReadWholeFile(dir_ / "status"), "1\n");
    EXPECT_EQ(run.Err, "");
  }
}

}  // namespace
}  // namespace quillon::testing
