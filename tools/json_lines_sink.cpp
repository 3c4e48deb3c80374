/*
 * Turns blocks, events and summaries into JSON lines and writes each out at once; false means a
 * failed write, whose errno is kept for the failure message.
 */
#include "tools/json_lines_sink.h"

#include <cerrno>
#include <cstring>

#include "tools/station_json.h"

namespace quillon {

bool JsonLinesSink::Write(const char* text, std::size_t size) {
  // Cleared first so that an older error is not blamed; if the failure sets none, EIO is reported.
  errno = 0;
  if (std::fwrite(text, 1, size, out_) == size && std::fflush(out_) == 0) return true;
  errno_ = errno != 0 ? errno : EIO;
  return false;
}

bool JsonLinesSink::Block(const BlockRecord& block) {
  if (!blocks_) return true;
  int length = FormatBlockJson(line_, sizeof line_ - 1, block);
  // A block that does not fit is skipped without counting as a write failure; the reserved byte
  // takes the newline.
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof line_ - 1) return true;
  line_[length++] = '\n';
  return Write(line_, static_cast<std::size_t>(length));
}

bool JsonLinesSink::Event(const EventRecord& event) {
  const std::string text = JsonText(EventJson(event)) + "\n";
  return Write(text.data(), text.size());
}

bool JsonLinesSink::Summary(const SummaryFigures& summary) {
  if (!summaries_) return true;
  const std::string text = JsonText(SummaryJson(summary)) + "\n";
  return Write(text.data(), text.size());
}

std::string JsonLinesSink::FailureMessage() const {
  return std::string("cannot write standard output: ") + std::strerror(errno_);
}

}  // namespace quillon
