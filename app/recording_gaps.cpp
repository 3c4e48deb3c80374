/*
 * Writes the gaps as one line of text and reads them back. Both directions share one prefix, so
 * any other comment yields an empty list. The parser eats its view from the front and keeps the
 * entries read before the first bad one.
 */
#include "app/recording_gaps.h"

#include <charconv>

namespace quillon {
namespace {

constexpr std::string_view GapsPrefix = "quillon input gaps (frame/ms):";

}  // namespace

std::string FormatRecordingGaps(std::span<const RecordingGap> gaps) {
  std::string text(GapsPrefix);
  for (const RecordingGap& gap : gaps) {
    text += ' ';
    text += std::to_string(gap.Frame);
    text += '/';
    text += std::to_string(gap.Milliseconds);
  }
  return text;
}

std::vector<RecordingGap> ParseRecordingGaps(std::string_view comment) {
  std::vector<RecordingGap> gaps;
  if (comment.substr(0, GapsPrefix.size()) != GapsPrefix) return gaps;
  comment.remove_prefix(GapsPrefix.size());
  const auto number = [&comment](int64_t& value) {
    const auto [end, error] =
        std::from_chars(comment.data(), comment.data() + comment.size(), value);
    // from_chars accepts a minus sign, so "-5/10" parses and only the last test refuses it.
    if (error != std::errc() || end == comment.data() || value < 0) return false;
    comment.remove_prefix(static_cast<std::size_t>(end - comment.data()));
    return true;
  };
  while (gaps.size() < MaxRecordingGaps && !comment.empty() && comment.front() == ' ') {
    comment.remove_prefix(1);
    RecordingGap gap;
    if (!number(gap.Frame) || comment.empty() || comment.front() != '/') break;
    comment.remove_prefix(1);
    if (!number(gap.Milliseconds)) break;
    // Equal frames pass: "14400/5000 14400/200" gives two entries, while a smaller frame ends the
    // parse.
    if (!gaps.empty() && gap.Frame < gaps.back().Frame) break;
    gaps.push_back(gap);
  }
  return gaps;
}

}  // namespace quillon
