#include "app/input_recorder.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/recording_gaps.h"

namespace quillon {

const char* const RecordingQueueFullReason =
    "書き込みが受信に追いつきません（ディスクが遅すぎます）。";

const char* const RecordingSizeLimitReason =
    "録音ファイルが WAV 形式の大きさの上限（4 GB）に達しました。";

namespace {

// Tries of a file name per second before giving up.
constexpr int MaxNameAttempts = 100;

// Makes `folder` and its missing parents, each new one 0700 (a recording
// folder that did not exist is nobody else's business). 0 or an errno.
int MakeFolder(const std::string& folder) {
  if (folder.empty()) return 0;
  for (std::size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
    const std::string part = folder.substr(0, end);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      const int error = errno;
      // A parent we may not create in may still be there to go through.
      struct stat info {};
      if (::stat(part.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return error;
    }
    if (end == std::string::npos) break;
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return errno;
  return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

}  // namespace

std::string RecordingFileName(const std::tm& when, int attempt) {
  char name[96];
  int length =
      std::snprintf(name, sizeof name, "quillon-%04d%02d%02d-%02d%02d%02d", when.tm_year + 1900,
                    when.tm_mon + 1, when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
  if (attempt > 1 && length > 0 && static_cast<std::size_t>(length) < sizeof name) {
    length += std::snprintf(name + length, sizeof name - static_cast<std::size_t>(length), "-%d",
                            attempt);
  }
  return std::string(name) + ".wav";
}

std::string RecordingFailureMessage(const std::string& path, const std::string& reason) {
  return "入力の録音を停止しました。\n" + path + "\n" + reason;
}

std::string RecordingStartFailureMessage(const std::string& folder, const std::string& reason) {
  return "入力の録音を開始できませんでした。\nフォルダー: " + folder + "\n" + reason;
}

std::string RecordingErrorReason(int error) {
  const char* own = nullptr;
  switch (error) {
    case EACCES:
    case EPERM:
      own = "このフォルダーに書き込む権限がありません。";
      break;
    case EROFS:
      own = "このフォルダーは読み取り専用です。";
      break;
    case ENOENT:
      own = "フォルダーがありません。";
      break;
    case ENOTDIR:
    case EEXIST:
      own = "フォルダーではないものが同じ名前であります。";
      break;
    case ENOSPC:
    case EDQUOT:
      own = "ディスクに空きがありません。";
      break;
    case ENAMETOOLONG:
      own = "名前が長すぎます。";
      break;
    default:
      break;
  }
  const std::string system = std::strerror(error);
  return own != nullptr ? std::string(own) + "（" + system + "）" : system;
}

InputRecorder::InputRecorder(std::size_t queueBlocks, uint64_t maxDataBytes)
    : queue_(std::max<std::size_t>(1, queueBlocks)),
      gapsBefore_(queue_.size(), 0),
      maxDataBytes_(maxDataBytes) {}

InputRecorder::~InputRecorder() { Stop(); }

bool InputRecorder::Start(const std::string& folder, std::time_t when, std::string& error) {
  Stop();
  error.clear();
  failed_.store(false);
  overflowed_.store(false);
  stopRequested_.store(false);
  head_.store(0);
  tail_.store(0);
  failureReason_.clear();
  while (wake_.try_acquire()) {
  }

  std::tm local{};
  ::localtime_r(&when, &local);
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  path_ = prefix + RecordingFileName(local);
  if (const int made = MakeFolder(folder); made != 0) {
    error = RecordingErrorReason(made);
    return false;
  }
  int fd = -1;
  for (int attempt = 1; attempt <= MaxNameAttempts && fd < 0; ++attempt) {
    path_ = prefix + RecordingFileName(local, attempt);
    // O_EXCL: an existing file (or a link planted in the folder) is never written through.
    fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error = RecordingErrorReason(errno);
    return false;
  }

  // A plain 16-bit PCM WAV file. The header is brought up to date after every
  // block, so a file cut short by a crash still plays to its last block.
  SF_INFO info{};
  info.samplerate = SampleRateHz;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = ::sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
  if (file == nullptr) {
    error = ::sf_strerror(nullptr);
    ::unlink(path_.c_str());
    return false;
  }
  ::sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);

  accepting_.store(true, std::memory_order_release);
  writer_ = std::thread([this, file] { WriterLoop(file); });
  return true;
}

void InputRecorder::Push(std::span<const int16_t> frames, int64_t gapBeforeMs) {
  if (!accepting_.load(std::memory_order_acquire)) return;
  const uint64_t tail = tail_.load(std::memory_order_relaxed);
  if (tail - head_.load(std::memory_order_acquire) >= queue_.size()) {
    // The writer has fallen a whole queue behind: stop rather than leave a
    // gap in the file. What is queued is still written.
    accepting_.store(false, std::memory_order_release);
    overflowed_.store(true, std::memory_order_release);
    stopRequested_.store(true, std::memory_order_release);
    wake_.release();
    return;
  }
  Block& slot = queue_[tail % queue_.size()];
  const std::size_t count = std::min(frames.size(), slot.size());
  std::copy_n(frames.begin(), count, slot.begin());
  std::fill(slot.begin() + static_cast<std::ptrdiff_t>(count), slot.end(), int16_t{0});
  gapsBefore_[tail % queue_.size()] = std::max<int64_t>(0, gapBeforeMs);
  tail_.store(tail + 1, std::memory_order_release);
  wake_.release();
}

void InputRecorder::WriterLoop(void* opaqueFile) {
  auto* file = static_cast<SNDFILE*>(opaqueFile);
  std::string reason;
  std::vector<RecordingGap> gaps;
  for (;;) {
    wake_.acquire();
    uint64_t head = head_.load(std::memory_order_relaxed);
    const uint64_t tail = tail_.load(std::memory_order_acquire);
    for (; head < tail && reason.empty(); ++head) {
      if ((head + 1) * CaptureBlockBytes > maxDataBytes_) {
        reason = RecordingSizeLimitReason;
        break;
      }
      const Block& block = queue_[head % queue_.size()];
      if (const int64_t gap = gapsBefore_[head % queue_.size()]; gap > 0) {
        gaps.push_back({static_cast<int64_t>(head) * BlockFrames, gap});
      }
      const sf_count_t written = ::sf_write_short(file, block.data(), CaptureBlockSamples);
      if (written != CaptureBlockSamples) reason = ::sf_strerror(file);
      head_.store(head + 1, std::memory_order_release);
    }
    if (!reason.empty()) break;
    if (stopRequested_.load(std::memory_order_acquire) &&
        head_.load(std::memory_order_relaxed) == tail_.load(std::memory_order_acquire)) {
      break;
    }
  }
  accepting_.store(false, std::memory_order_release);
  // The gaps go into the comment, which is written after the data when the
  // file is finished. A gap before a block that did not make it into the file
  // is no gap of the file.
  const auto writtenFrames = static_cast<int64_t>(head_.load(std::memory_order_relaxed)) *
                             BlockFrames;
  while (!gaps.empty() && gaps.back().Frame >= writtenFrames) gaps.pop_back();
  if (!gaps.empty() &&
      ::sf_set_string(file, SF_STR_COMMENT, FormatRecordingGaps(gaps).c_str()) != 0 &&
      reason.empty()) {
    reason = ::sf_strerror(file);
  }
  // Finishing writes the final header (sizes of what was written).
  if (::sf_close(file) != 0 && reason.empty()) reason = ::sf_strerror(nullptr);
  if (reason.empty() && overflowed_.load(std::memory_order_acquire)) {
    reason = RecordingQueueFullReason;
  }
  if (!reason.empty()) {
    failureReason_ = reason;
    failed_.store(true, std::memory_order_release);
  }
}

void InputRecorder::Stop() {
  if (!writer_.joinable()) return;
  accepting_.store(false, std::memory_order_release);
  stopRequested_.store(true, std::memory_order_release);
  wake_.release();
  writer_.join();
}

bool InputRecorder::TakeFailure(std::string& path, std::string& reason) {
  if (!failed_.load(std::memory_order_acquire)) return false;
  if (writer_.joinable()) writer_.join();
  failed_.store(false);
  path = path_;
  reason = failureReason_;
  return true;
}

}  // namespace quillon
