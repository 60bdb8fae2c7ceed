#pragma once
// The messages waiting for the broker: at most `limit`, the oldest dropped first when a new
// one comes to a full queue, and the drops counted. Not locked: its owner locks.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace publish {

class BoundedQueue {
 public:
  explicit BoundedQueue(size_t limit) : limit_(limit < 1 ? 1 : limit) {}
  void Push(std::string message) {
    if (items_.size() >= limit_) {
      items_.pop_front();
      ++dropped_;
    }
    items_.push_back(std::move(message));
  }
  bool Empty() const { return items_.empty(); }
  size_t Size() const { return items_.size(); }
  const std::string& Front() const { return items_.front(); }
  void PopFront() { items_.pop_front(); }
  // A message taken that could not go out goes back to the head; on a queue that filled up
  // meanwhile it is the oldest, so it is the one dropped.
  void PushFront(std::string message) {
    if (items_.size() >= limit_) {
      ++dropped_;
      return;  // it is the oldest: it is the one to drop
    }
    items_.push_front(std::move(message));
  }
  // The drops since the last call.
  uint64_t TakeDropped() {
    const uint64_t n = dropped_;
    dropped_ = 0;
    return n;
  }

 private:
  size_t limit_;
  std::deque<std::string> items_;
  uint64_t dropped_ = 0;
};

}  // namespace publish
