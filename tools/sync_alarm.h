#pragma once
// --alarm-no-sync: "no-sync" once blocks have kept arriving for so long
// without a sync word (the transmitter is off the air, the input is fine),
// "sync-back" at the first sync word after that. Time without blocks does not
// count: a stop of the input is the input watch's to say, and the wait starts
// afresh when blocks come again.

#include <cstdint>

namespace quillon {

class SyncAlarm {
 public:
  // Blocks further apart than this are a stop of the input.
  static constexpr int64_t InputGapMs = 2000;

  explicit SyncAlarm(int64_t afterMs) : afterMs_(afterMs) {}

  enum class Say { Nothing, NoSync, SyncBack };
  // A block at `nowMs` (a monotonic clock) with `syncCount` sync words.
  Say Block(int syncCount, int64_t nowMs);
  // How long the blocks have gone without a sync word, at the last block.
  int64_t WithoutSyncMs() const { return lastBlockMs_ - since_; }

 private:
  int64_t afterMs_;
  int64_t since_ = -1;        // the start of the stretch without a sync word
  int64_t lastBlockMs_ = -1;
  bool alarmed_ = false;
};

}  // namespace quillon
