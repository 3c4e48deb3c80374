/*
 * Formats block, summary and event records as tab-separated lines on a stdio stream the caller
 * owns. In the table and summary sinks each write goes the same way: give up if an earlier error
 * is stored, set errno to 0, print, and let Check keep the first error for FailureMessage. Begin
 * has to run before the first row, because it prints the heading line. Event lines bypass this
 * checking and report success whatever the stream does.
 */
#include "tools/text_sinks.h"

#include <cerrno>
#include <cstring>

#include "tools/monitor_rows.h"

namespace quillon {

const char* const BlockColumnNames =
    "offset_estimate_hz\tblock_offset_hz\tsync_count\tquality\tsignal_level\tsample_phase\t"
    "sync_offset\tcarrier_phase";

// Eight ints of at most 11 characters and seven tabs take 95 characters plus the terminator, so
// BlockTableSink's 160-byte buffer holds any row. The order must match BlockColumnNames.
int FormatBlockColumns(char* text, std::size_t size, const BlockResult& row) {
  return std::snprintf(text, size, "%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d", row.OffsetEstimateHz,
                       row.CorrectionHz, row.SyncCount, row.QualityPercent, row.SignalLevel,
                       row.SamplePhase, row.SyncOffset, row.CarrierPhase);
}

bool CheckedTextSink::Check(bool written) {
  if (errno_ != 0) return false;
  if (written && std::ferror(out_) == 0) return true;
  // EIO stands in when the stream reports an error without setting errno; a stored 0 would mean
  // that nothing failed.
  errno_ = errno != 0 ? errno : EIO;
  return false;
}

bool CheckedTextSink::Put(const char* text) {
  if (errno_ != 0) return false;
  errno = 0;
  return Check(std::fputs(text, out_) >= 0);
}

bool CheckedTextSink::Flush() {
  if (errno_ != 0) return false;
  errno = 0;
  return Check(std::fflush(out_) == 0);
}

std::string CheckedTextSink::FailureMessage() const {
  return std::string("cannot write ") + what_ + " to " + name_ + ": " +
         std::strerror(errno_ != 0 ? errno_ : EIO);
}

bool BlockTableSink::Begin() {
  if (time_ == Time::Leading && !Put("time\t")) return false;
  return Put("block\t") && Put(BlockColumnNames) && Put("\n");
}

bool BlockTableSink::Block(const BlockRecord& block) {
  if (Failed()) return false;
  FormatBlockColumns(columns_, sizeof columns_, *block.Result);
  errno = 0;
  const long long number = static_cast<long long>(block.Number);
  const int written = time_ == Time::Leading
                          ? std::fprintf(out_, "%s\t%lld\t%s\n",
                                         block.Time != nullptr ? block.Time : "", number, columns_)
                          : std::fprintf(out_, "%lld\t%s\n", number, columns_);
  return Check(written > 0);
}

bool SummaryRowsSink::Begin() {
  return Put(
      "time\tblocks\tno_input_s\tboth_sync_pct\tmean_quality\tmin_quality\tmean_level\t"
      "mean_offset_estimate_hz\tmean_correction_hz\n");
}

bool SummaryRowsSink::Summary(const SummaryFigures& s) {
  if (Failed()) return false;
  const char* time = s.Time != nullptr ? s.Time : "";
  errno = 0;
  if (s.Blocks == 0) {
    // The zero, the silent seconds and six empty fields after them keep the eight tabs of the
    // heading line.
    return Check(std::fprintf(out_, "%s\t0\t%.1f\t\t\t\t\t\t\n", time, s.SilentSeconds) > 0);
  }
  return Check(std::fprintf(out_, "%s\t%lld\t%.1f\t%.1f\t%.1f\t%d\t%.1f\t%.1f\t%.1f\n", time,
                            static_cast<long long>(s.Blocks), s.SilentSeconds, s.BothSyncPercent,
                            s.MeanQuality, s.LowestQuality, s.MeanLevel, s.MeanOffsetEstimateHz,
                            s.MeanCorrectionHz) > 0);
}

bool EventLinesSink::Event(const EventRecord& event) {
  line_.clear();
  line_ += event.Time != nullptr ? event.Time : "";
  line_ += '\t';
  line_ += event.Word != nullptr ? event.Word : "";
  for (const EventField& field : event.Fields) {
    line_ += '\t';
    if (field.Labelled) {
      line_ += field.Name;
      line_ += ": ";
    }
    AppendEscapedEventText(line_, field.Value);
  }
  line_ += '\n';
  std::fputs(line_.c_str(), out_);
  std::fflush(out_);
  return true;
}

}  // namespace quillon
