#pragma once
// What waits for the broker: the receiver's thread puts messages in, the
// broker's thread takes them out. At most a fixed number wait; when it is
// reached, the oldest block message goes first, then the waiting state (only
// the latest state ever waits: it replaces the one before), events last. The
// block messages live in slots made once, so that a block costs no allocation.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

class MqttQueue {
 public:
  enum class Kind { Block, State, Event };
  struct Message {
    Kind Type = Kind::Block;
    std::string Payload;
  };

  explicit MqttQueue(std::size_t capacity = 1000, std::size_t blockBytes = 512);

  void Put(Kind kind, std::string_view payload);
  // Moves every waiting message to `out` (oldest first within a kind: state,
  // then events, then blocks); `out` keeps its capacity between calls.
  void TakeAll(std::vector<Message>& out);
  std::size_t Size() const;
  // Messages dropped since the start.
  int64_t Dropped() const;

 private:
  void DropOne();  // the lock held

  mutable std::mutex mutex_;
  const std::size_t capacity_;
  std::vector<std::string> blocks_;  // a ring of slots made once
  std::size_t firstBlock_ = 0, blockCount_ = 0;
  std::deque<std::string> events_;
  std::string state_;
  bool stateWaits_ = false;
  int64_t dropped_ = 0;
};

}  // namespace quillon
