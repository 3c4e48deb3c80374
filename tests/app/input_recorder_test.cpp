// The input recorder against the real file system and libsndfile: the frames
// that go in come out of the file unchanged; a folder that refuses the file, a
// full disk and a writer that falls behind each stop the recording with a
// reason, and the file that remains is a valid recording of what was written.

#include "app/input_recorder.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/recording_gaps.h"
#include "dsp/constants.h"
#include "tests/settings/temp_folder.h"
#include "tests/support/allocation_counter.h"

namespace quillon {
namespace {

// One block of recognisable frames: every value depends on the block number
// and its position, left and right differ.
std::vector<int16_t> NumberedBlock(int block) {
  std::vector<int16_t> frames(CaptureBlockSamples);
  uint32_t state = 0x9E3779B9u * static_cast<uint32_t>(block + 1);
  for (auto& value : frames) {
    state = state * 1664525u + 1013904223u;
    value = static_cast<int16_t>(state >> 16);
  }
  return frames;
}

// The sizes a strict reader goes by: the RIFF size is the file's length less
// eight, and the chunks (the data, and the comment after it where there is
// one) reach exactly to the end of the file.
void ExpectHeaderSizesMatchTheFile(const std::string& path) {
  const std::string bytes = ReadBytes(path);
  ASSERT_GE(bytes.size(), 12u);
  const auto le32 = [&bytes](std::size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
  };
  EXPECT_EQ(le32(4), bytes.size() - 8);
  bool data = false;
  std::size_t at = 12;
  for (; at + 8 <= bytes.size(); at += 8 + le32(at + 4) + (le32(at + 4) & 1)) {
    if (bytes.compare(at, 4, "data") == 0) data = true;
  }
  EXPECT_TRUE(data) << "no data chunk in " << path;
  EXPECT_EQ(at, bytes.size()) << "the chunks do not end with the file";
}

struct Recording {
  int Format = 0;
  int SampleRate = 0;
  int Channels = 0;
  std::vector<int16_t> Samples;
  std::string Magic;    // the first four bytes of the file
  std::string Comment;  // libsndfile's SF_STR_COMMENT
};

Recording ReadRecording(const std::string& path) {
  Recording recording;
  recording.Magic = ReadBytes(path).substr(0, 4);
  ExpectHeaderSizesMatchTheFile(path);
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
    return recording;
  }
  recording.Format = info.format;
  recording.SampleRate = info.samplerate;
  recording.Channels = info.channels;
  recording.Samples.resize(static_cast<std::size_t>(info.frames * info.channels));
  EXPECT_EQ(sf_read_short(file, recording.Samples.data(),
                          static_cast<sf_count_t>(recording.Samples.size())),
            static_cast<sf_count_t>(recording.Samples.size()));
  if (const char* comment = sf_get_string(file, SF_STR_COMMENT)) recording.Comment = comment;
  sf_close(file);
  return recording;
}

// The recording is 45000 Hz stereo 16-bit PCM in a WAV file and holds the first
// `sampleCount` values of blocks 0, 1, 2, ... of NumberedBlock.
void ExpectNumberedSamples(const Recording& recording, std::size_t sampleCount) {
  EXPECT_EQ(recording.Magic, "RIFF");
  EXPECT_EQ(recording.Format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(recording.SampleRate, SampleRateHz);
  EXPECT_EQ(recording.Channels, 2);
  ASSERT_EQ(recording.Samples.size(), sampleCount);
  for (std::size_t at = 0; at < sampleCount; at += CaptureBlockSamples) {
    const std::vector<int16_t> expected = NumberedBlock(static_cast<int>(at / CaptureBlockSamples));
    const std::size_t count = std::min<std::size_t>(CaptureBlockSamples, sampleCount - at);
    ASSERT_EQ(std::memcmp(recording.Samples.data() + at, expected.data(), count * sizeof(int16_t)),
              0)
        << "block " << at / CaptureBlockSamples;
  }
}

void ExpectNumberedBlocks(const Recording& recording, int count) {
  ExpectNumberedSamples(recording, static_cast<std::size_t>(count) * CaptureBlockSamples);
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// Waits for the recorder to give up by itself.
bool WaitForFailure(InputRecorder& recorder, std::string& path, std::string& reason) {
  for (int i = 0; i < 1000; ++i) {
    if (recorder.TakeFailure(path, reason)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// 2026-12-17 07:31:02 local time.
std::time_t SampleTime() {
  std::tm when{};
  when.tm_year = 126;
  when.tm_mon = 11;
  when.tm_mday = 17;
  when.tm_hour = 7;
  when.tm_min = 31;
  when.tm_sec = 2;
  when.tm_isdst = -1;
  return std::mktime(&when);
}

TEST(RecordingFileName, NamesTheLocalDateAndTime) {
  std::tm when{};
  when.tm_year = 126;
  when.tm_mon = 0;
  when.tm_mday = 5;
  when.tm_hour = 23;
  when.tm_min = 4;
  when.tm_sec = 9;
  EXPECT_EQ(RecordingFileName(when), "quillon-20260105-230409.wav");
  EXPECT_EQ(RecordingFileName(when, 2), "quillon-20260105-230409-2.wav");
}

TEST(InputRecorder, WritesTheFramesUnchangedIntoAWavFile) {
  TempFolder folder;
  InputRecorder recorder;
  std::string error;
  ASSERT_TRUE(recorder.Start(folder.Path(), SampleTime(), error)) << error;
  EXPECT_TRUE(recorder.Recording());
  EXPECT_EQ(recorder.Path(), folder.Path() + "/quillon-20261217-073102.wav");
  constexpr int Blocks = 25;
  for (int block = 0; block < Blocks; ++block) {
    recorder.Push(NumberedBlock(block));
    // The pace of the tick, now and then, so that the writer also sees single blocks.
    if (block % 5 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  recorder.Stop();
  EXPECT_FALSE(recorder.Recording());
  // Blocks after the stop are not recorded.
  recorder.Push(NumberedBlock(99));
  ExpectNumberedBlocks(ReadRecording(recorder.Path()), Blocks);
  std::string path, reason;
  EXPECT_FALSE(recorder.TakeFailure(path, reason));
}

TEST(InputRecorder, HeaderIsValidWhileRecording) {
  // A program that is killed leaves a file that plays to its last written block.
  TempFolder folder;
  InputRecorder recorder;
  std::string error;
  ASSERT_TRUE(recorder.Start(folder.Path(), SampleTime(), error)) << error;
  for (int block = 0; block < 3; ++block) recorder.Push(NumberedBlock(block));
  const std::string path = recorder.Path();
  const auto expectedSize = static_cast<std::uintmax_t>(3 * CaptureBlockBytes);
  for (int i = 0; i < 500 && std::filesystem::file_size(path) < expectedSize; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ExpectNumberedBlocks(ReadRecording(path), 3);
  recorder.Stop();
}

TEST(InputRecorder, NeverReplacesAnExistingFile) {
  TempFolder folder;
  const std::string taken = folder.Path() + "/quillon-20261217-073102.wav";
  WriteBytes(taken, "someone else's file");
  InputRecorder recorder;
  std::string error;
  ASSERT_TRUE(recorder.Start(folder.Path() + "/", SampleTime(), error)) << error;
  recorder.Push(NumberedBlock(0));
  recorder.Stop();
  EXPECT_EQ(recorder.Path(), folder.Path() + "/quillon-20261217-073102-2.wav");
  EXPECT_EQ(ReadBytes(taken), "someone else's file");
  ExpectNumberedBlocks(ReadRecording(recorder.Path()), 1);

  // A second recording within the same second gets the next name.
  ASSERT_TRUE(recorder.Start(folder.Path(), SampleTime(), error)) << error;
  recorder.Stop();
  EXPECT_EQ(recorder.Path(), folder.Path() + "/quillon-20261217-073102-3.wav");
  ExpectNumberedBlocks(ReadRecording(recorder.Path()), 0);
}

// The folder at start: a missing one is made (0700, with its missing
// parents) and the recording starts; one that cannot be made or written is
// reported with the receiver's own words for the cause and the system's text.
TEST(InputRecorder, FolderAtStartIsMadeOrItsRefusalReported) {
  TempFolder folder;
  const std::string readOnly = folder.Path() + "/read-only";
  ASSERT_EQ(::mkdir(readOnly.c_str(), 0555), 0);
  const std::string plainFile = folder.Path() + "/plain-file";
  WriteBytes(plainFile, "not a folder");
  struct Case {
    std::string Folder;
    bool AsNobody;
    int Error;  // 0: the recording starts
  } cases[] = {
      {readOnly, true, EACCES},
      {readOnly + "/missing", true, EACCES},
      {plainFile, false, ENOTDIR},
      {plainFile + "/missing", false, ENOTDIR},
      {folder.Path() + "/new/deeper", false, 0},
      {folder.Path() + "/new/other/", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Folder);
    InputRecorder recorder;
    std::string error;
    bool started;
    {
      std::optional<Unprivileged> asNobody;
      if (c.AsNobody) asNobody.emplace();
      started = recorder.Start(c.Folder, SampleTime(), error);
    }
    const std::string prefix = c.Folder.back() == '/' ? c.Folder : c.Folder + "/";
    EXPECT_EQ(recorder.Path(), prefix + "quillon-20261217-073102.wav");
    if (c.Error == 0) {
      ASSERT_TRUE(started) << error;
      recorder.Push(NumberedBlock(0));
      recorder.Stop();
      ExpectNumberedBlocks(ReadRecording(recorder.Path()), 1);
      struct stat info {};
      ASSERT_EQ(::stat(c.Folder.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0700u);
      ASSERT_EQ(::stat((folder.Path() + "/new").c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0700u);
      continue;
    }
    EXPECT_FALSE(started);
    EXPECT_FALSE(recorder.Recording());
    EXPECT_EQ(error, RecordingErrorReason(c.Error));
    recorder.Push(NumberedBlock(0));  // ignored, no crash
    std::string path, reason;
    EXPECT_FALSE(recorder.TakeFailure(path, reason));
  }
  EXPECT_TRUE(FilesIn(readOnly).empty());
  EXPECT_EQ(ReadBytes(plainFile), "not a folder");
}

// The reason in the receiver's words where it has them, always with the
// system's own text; the start message says "could not be started", with the
// folder and the reason.
TEST(InputRecorder, StartFailureMessageNamesTheFolderAndTheReason) {
  struct Case {
    int Error;
    const char* OwnWords;  // nullptr: the system's text alone
  } cases[] = {{EACCES, "権限がありません"},
               {EROFS, "読み取り専用"},
               {ENOSPC, "空きがありません"},
               {ENOTDIR, "フォルダーではない"},
               {EIO, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Error);
    const std::string reason = RecordingErrorReason(c.Error);
    EXPECT_NE(reason.find(std::strerror(c.Error)), std::string::npos) << reason;
    if (c.OwnWords != nullptr) {
      EXPECT_NE(reason.find(c.OwnWords), std::string::npos) << reason;
    } else {
      EXPECT_EQ(reason, std::strerror(c.Error));
    }
    const std::string message = RecordingStartFailureMessage("/srv/recordings", reason);
    EXPECT_EQ(message, "入力の録音を開始できませんでした。\nフォルダー: /srv/recordings\n" + reason);
  }
}

TEST(InputRecorder, FullDiskStopsTheRecordingAndKeepsAValidFile) {
  TempFolder folder;
  InputRecorder recorder;
  std::string error;
  ASSERT_TRUE(recorder.Start(folder.Path(), SampleTime(), error)) << error;
  std::string path, reason;
  bool failed = false;
  int pushed = 0;
  {
    // Room for the header and about four and a half blocks.
    FileSizeLimit fullDisk(4 * CaptureBlockBytes + CaptureBlockBytes / 2 + 100);
    for (; pushed < 40 && !failed; ++pushed) {
      recorder.Push(NumberedBlock(pushed));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      failed = recorder.TakeFailure(path, reason);
    }
    if (!failed) failed = WaitForFailure(recorder, path, reason);
  }
  ASSERT_TRUE(failed);
  EXPECT_FALSE(recorder.Recording());
  EXPECT_EQ(path, recorder.Path());
  EXPECT_NE(reason.find(std::strerror(EFBIG)), std::string::npos) << reason;
  const std::string message = RecordingFailureMessage(path, reason);
  EXPECT_NE(message.find(path), std::string::npos);
  EXPECT_NE(message.find(reason), std::string::npos);

  // What fitted: four whole blocks and the whole frames of the fifth that did.
  const Recording recording = ReadRecording(path);
  EXPECT_GE(recording.Samples.size(), 4u * CaptureBlockSamples);
  EXPECT_LT(recording.Samples.size(), 5u * CaptureBlockSamples);
  EXPECT_EQ(recording.Samples.size() % 2, 0u);
  ExpectNumberedSamples(recording, recording.Samples.size());

  // Later blocks are ignored, and the failure is told once.
  recorder.Push(NumberedBlock(0));
  EXPECT_FALSE(recorder.TakeFailure(path, reason));
  recorder.Stop();
}

TEST(InputRecorder, FullQueueStopsTheRecordingWithoutAGap) {
  TempFolder folder;
  InputRecorder recorder(2);
  std::string error;
  ASSERT_TRUE(recorder.Start(folder.Path(), SampleTime(), error)) << error;
  std::vector<std::vector<int16_t>> blocks50;
  for (int block = 0; block < 50; ++block) blocks50.push_back(NumberedBlock(block));
  // Blocks far faster than any writer: the queue of two fills.
  int pushed = 0;
  while (recorder.Recording() && pushed < 100000) recorder.Push(blocks50[pushed++ % 50]);
  ASSERT_FALSE(recorder.Recording()) << "the writer kept up with " << pushed << " blocks";
  std::string path, reason;
  ASSERT_TRUE(WaitForFailure(recorder, path, reason));
  EXPECT_EQ(reason, RecordingQueueFullReason);
  EXPECT_EQ(path, recorder.Path());
  // Every block queued before the overflow is in the file, in order.
  const Recording recording = ReadRecording(path);
  const auto blocks = static_cast<int>(recording.Samples.size() / CaptureBlockSamples);
  EXPECT_EQ(static_cast<uint64_t>(blocks), recorder.QueuedBlocks());
  EXPECT_EQ(blocks, pushed - 1);
  if (blocks <= 50) ExpectNumberedBlocks(recording, blocks);
}

TEST(InputRecorder, FileStopsAtTheWavSizeLimit) {
  TempFolder folder;
  InputRecorder recorder(InputRecorder::DefaultQueueBlocks, 3 * CaptureBlockBytes);
  std::string error;
  ASSERT_TRUE(recorder.Start(folder.Path(), SampleTime(), error)) << error;
  for (int block = 0; block < 5; ++block) recorder.Push(NumberedBlock(block));
  std::string path, reason;
  ASSERT_TRUE(WaitForFailure(recorder, path, reason));
  EXPECT_EQ(reason, RecordingSizeLimitReason);
  ExpectNumberedBlocks(ReadRecording(path), 3);
  // The real limit: whole blocks, and the header's sizes stay within 32 bits.
  EXPECT_EQ(InputRecorder::WavDataLimit % CaptureBlockBytes, 0u);
  EXPECT_LE(InputRecorder::WavDataLimit + 44, 0xFFFFFFFFull);
  EXPECT_GT(InputRecorder::WavDataLimit + 44 + CaptureBlockBytes, 0xFFFFFFFFull);
}

// Each gap is marked before its block with its length; the frames are those
// pushed, one after the other, and a recording without gaps has no comment.
TEST(InputRecorder, GapsAreMarkedBeforeTheirBlocks) {
  TempFolder folder;
  InputRecorder recorder;
  std::string error;
  ASSERT_TRUE(recorder.Start(folder.Path(), SampleTime(), error)) << error;
  const int64_t gapsMs[] = {0, 3000, 0, 0, 250, -5};
  for (int block = 0; block < 6; ++block) recorder.Push(NumberedBlock(block), gapsMs[block]);
  recorder.Stop();
  const Recording recording = ReadRecording(recorder.Path());
  ExpectNumberedBlocks(recording, 6);
  const std::vector<RecordingGap> gaps = ParseRecordingGaps(recording.Comment);
  ASSERT_EQ(gaps.size(), 2u) << recording.Comment;
  EXPECT_EQ(gaps[0].Frame, BlockFrames);
  EXPECT_EQ(gaps[0].Milliseconds, 3000);
  EXPECT_EQ(gaps[1].Frame, 4 * BlockFrames);
  EXPECT_EQ(gaps[1].Milliseconds, 250);

  ASSERT_TRUE(recorder.Start(folder.Path(), SampleTime() + 1, error)) << error;
  recorder.Push(NumberedBlock(0));
  recorder.Stop();
  EXPECT_EQ(ReadRecording(recorder.Path()).Comment, "");
}

TEST(RecordingGaps, CommentsReadBackAndStrangeOnesGiveNoGaps) {
  const std::vector<RecordingGap> two = {{7200, 5000}, {64800, 12000}};
  EXPECT_EQ(FormatRecordingGaps(two), "quillon input gaps (frame/ms): 7200/5000 64800/12000");
  struct Case {
    const char* Comment;
    std::size_t Gaps;  // the first ones of `two`
  } cases[] = {
      {"quillon input gaps (frame/ms): 7200/5000 64800/12000", 2},
      {"quillon input gaps (frame/ms): 7200/5000 64800/12000 junk", 2},
      {"quillon input gaps (frame/ms): 7200/5000 100/1", 1},  // out of order
      {"quillon input gaps (frame/ms): 7200/5000 64800/-1", 1},
      {"quillon input gaps (frame/ms): 7200/5000 99999999999999999999/1", 1},
      {"quillon input gaps (frame/ms): 7200/", 0},
      {"quillon input gaps (frame/ms):", 0},
      {"recorded on my radio", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Comment);
    const std::vector<RecordingGap> gaps = ParseRecordingGaps(c.Comment);
    ASSERT_EQ(gaps.size(), c.Gaps);
    for (std::size_t i = 0; i < gaps.size(); ++i) {
      EXPECT_EQ(gaps[i].Frame, two[i].Frame);
      EXPECT_EQ(gaps[i].Milliseconds, two[i].Milliseconds);
    }
  }
}

TEST(InputRecorder, PushAllocatesNothing) {
  TempFolder folder;
  InputRecorder recorder;
  std::string error;
  ASSERT_TRUE(recorder.Start(folder.Path(), SampleTime(), error)) << error;
  const std::vector<int16_t> block = NumberedBlock(1);
  const long before = test::AllocationCount();
  for (int i = 0; i < 20; ++i) recorder.Push(block);
  EXPECT_EQ(test::AllocationCount() - before, 0);
  recorder.Stop();
  // The counter sees allocations at all.
  const long probeBefore = test::AllocationCount();
  auto probe = std::make_unique<int>(1);
  EXPECT_GT(test::AllocationCount(), probeBefore);
}

}  // namespace
}  // namespace quillon
