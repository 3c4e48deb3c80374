#include "tools/gap_marks.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "dsp/constants.h"

namespace quillon {

std::vector<BlockGap> ReadGapMarks(const char* path, int sampleRateHz) {
  std::vector<BlockGap> gaps;
  if (sampleRateHz <= 0) return gaps;
  // Only a regular file: a FIFO or a device would lose what it holds to a
  // second reader.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return gaps;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return gaps;
  }
  SF_INFO format{};
  SNDFILE* file = ::sf_open_fd(fd, SFM_READ, &format, SF_TRUE);
  if (file == nullptr) return gaps;  // sf_open_fd closes the descriptor on failure
  const char* comment = ::sf_get_string(file, SF_STR_COMMENT);
  const std::vector<RecordingGap> marks = ParseRecordingGaps(comment != nullptr ? comment : "");
  ::sf_close(file);
  for (const RecordingGap& mark : marks) {
    // In 45000 Hz frames, without overflow for any frame a file can hold.
    const auto frame =
        static_cast<int64_t>(static_cast<long double>(mark.Frame) * SampleRateHz / sampleRateHz);
    gaps.push_back({frame / BlockFrames, mark.Milliseconds});
  }
  return gaps;
}

std::string GapSummary(const std::vector<BlockGap>& gaps) {
  if (gaps.empty()) return "";
  std::string text =
      "; " + std::to_string(gaps.size()) + (gaps.size() == 1 ? " gap" : " gaps") + " in the input:";
  char entry[96];
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    std::snprintf(entry, sizeof entry, "%s %.2f s before block %lld", i == 0 ? "" : ",",
                  static_cast<double>(gaps[i].Milliseconds) / 1000.0,
                  static_cast<long long>(gaps[i].Block));
    text += entry;
  }
  return text;
}

}  // namespace quillon
