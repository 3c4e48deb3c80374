#include "app/input_recorder.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quillon {

const char* const RecordingQueueFullReason =
    "書き込みが受信に追いつきません（ディスクが遅すぎます）。";

const char* const RecordingSizeLimitReason =
    "録音ファイルが WAV 形式の大きさの上限（4 GB）に達しました。";

namespace {

// Tries of a file name per second before giving up.
constexpr int MaxNameAttempts = 100;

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

InputRecorder::InputRecorder(std::size_t queueBlocks, uint64_t maxDataBytes)
    : queue_(std::max<std::size_t>(1, queueBlocks)), maxDataBytes_(maxDataBytes) {}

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
  int fd = -1;
  for (int attempt = 1; attempt <= MaxNameAttempts && fd < 0; ++attempt) {
    path_ = prefix + RecordingFileName(local, attempt);
    // O_EXCL: an existing file (or a link planted in the folder) is never written through.
    fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    error = std::strerror(errno);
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

void InputRecorder::Push(std::span<const int16_t> frames) {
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
  tail_.store(tail + 1, std::memory_order_release);
  wake_.release();
}

void InputRecorder::WriterLoop(void* opaqueFile) {
  auto* file = static_cast<SNDFILE*>(opaqueFile);
  std::string reason;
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
