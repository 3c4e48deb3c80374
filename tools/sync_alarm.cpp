/*
 * Each block either moves `since_` forward or is measured against it, and `alarmed_` lets a long
 * outage be reported once and its end once.
 */
#include "tools/sync_alarm.h"

namespace quillon {

SyncAlarm::Say SyncAlarm::Block(int syncCount, int64_t nowMs) {
  const bool resumed = lastBlockMs_ < 0 || nowMs - lastBlockMs_ > InputGapMs;
  lastBlockMs_ = nowMs;
  if (syncCount > 0) {
    since_ = nowMs;
    if (!alarmed_) return Say::Nothing;
    alarmed_ = false;
    return Say::SyncBack;
  }
  if (resumed && !alarmed_) since_ = nowMs;  // the wait starts when blocks do
  if (!alarmed_ && nowMs - since_ >= afterMs_) {
    alarmed_ = true;
    return Say::NoSync;
  }
  return Say::Nothing;
}

}  // namespace quillon
