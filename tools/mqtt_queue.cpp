/*
 * Buffers messages between two threads under one mutex: Put copies a payload in, TakeAll empties
 * everything into a list, and DropOne makes room when blocks, events and a waiting state together
 * reach the capacity. Blocks sit in a ring described by firstBlock_ and blockCount_.
 */
#include "tools/mqtt_queue.h"

namespace quillon {

MqttQueue::MqttQueue(std::size_t capacity, std::size_t blockBytes)
    : capacity_(capacity), blocks_(capacity) {
  for (std::string& slot : blocks_) slot.reserve(blockBytes);
}

std::size_t MqttQueue::Size() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return blockCount_ + events_.size() + (stateWaits_ ? 1 : 0);
}

int64_t MqttQueue::Dropped() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

void MqttQueue::DropOne() {
  ++dropped_;
  if (blockCount_ > 0) {
    firstBlock_ = (firstBlock_ + 1) % capacity_;
    --blockCount_;
  } else if (stateWaits_) {
    stateWaits_ = false;
  } else if (!events_.empty()) {
    events_.pop_front();
  }
}

void MqttQueue::Put(Kind kind, std::string_view payload) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (kind == Kind::State && stateWaits_) {
    state_.assign(payload);  // the newer state replaces the waiting one
    return;
  }
  // Capacity 0 ends here, before the modulo by capacity_ below.
  if (capacity_ == 0) {
    ++dropped_;
    return;
  }
  if (blockCount_ + events_.size() + (stateWaits_ ? 1 : 0) >= capacity_) DropOne();
  switch (kind) {
    case Kind::Block:
      // The slot after the newest: with capacity 4, first 3 and count 2 it is (3 + 2) % 4 = 1.
      blocks_[(firstBlock_ + blockCount_) % capacity_].assign(payload);
      ++blockCount_;
      break;
    case Kind::State:
      state_.assign(payload);
      stateWaits_ = true;
      break;
    case Kind::Event:
      events_.emplace_back(payload);
      break;
  }
}

void MqttQueue::TakeAll(std::vector<Message>& out) {
  out.clear();
  const std::lock_guard<std::mutex> lock(mutex_);
  if (stateWaits_) out.push_back({Kind::State, state_});
  stateWaits_ = false;
  for (std::string& event : events_) out.push_back({Kind::Event, std::move(event)});
  events_.clear();
  for (; blockCount_ > 0; --blockCount_) {
    // Copied, not moved, so that the slot keeps its reserved room.
    out.push_back({Kind::Block, blocks_[firstBlock_]});
    firstBlock_ = (firstBlock_ + 1) % capacity_;
  }
}

}  // namespace quillon
