/*
 * Writes the table through one stdio stream, with every result passing through a single check that
 * stores the first error and makes later writes and flushes return false untried.
 */
#include "tools/block_table.h"

#include <cerrno>
#include <cstring>

namespace quillon {

bool BlockTableWriter::Check(bool written) {
  if (errno_ != 0) return false;
  if (written && std::ferror(out_) == 0) return true;
  // A failure that set no errno is stored as EIO, because 0 here means no failure and would let
  // writing continue.
  errno_ = errno != 0 ? errno : EIO;
  return false;
}

bool BlockTableWriter::WriteHeader() {
  if (errno_ != 0) return false;
  // Cleared so that a failure cannot be blamed on an errno left by some earlier call.
  errno = 0;
  return Check(std::fputs(
                   "block\toffset_estimate_hz\tblock_offset_hz\tsync_count\tquality\t"
                   "signal_level\tsample_phase\tsync_offset\tcarrier_phase\n",
                   out_) >= 0);
}

bool BlockTableWriter::WriteRow(int64_t block, const BlockResult& row) {
  if (errno_ != 0) return false;
  errno = 0;
  return Check(std::fprintf(out_, "%lld\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\n",
                            static_cast<long long>(block), row.OffsetEstimateHz, row.CorrectionHz,
                            row.SyncCount, row.QualityPercent, row.SignalLevel, row.SamplePhase,
                            row.SyncOffset, row.CarrierPhase) > 0);
}

bool BlockTableWriter::Flush() {
  if (errno_ != 0) return false;
  errno = 0;
  return Check(std::fflush(out_) == 0);
}

std::string BlockTableWriter::FailureMessage() const {
  return std::string("cannot write the table to ") + name_ + ": " +
         std::strerror(errno_ != 0 ? errno_ : EIO);
}

}  // namespace quillon
