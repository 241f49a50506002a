#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <type_traits>

// A fixed-capacity queue between exactly one producer thread and one consumer
// thread. All storage is inside the object: pushing and popping never allocate,
// lock or wait. A full queue and an empty queue are explicit outcomes (false).
template <typename T, size_t Capacity>
class SpscQueue {
  static_assert(std::is_trivially_copyable_v<T>, "items are copied without constructors");
  static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "capacity is a power of two");

 public:
  // Producer thread only. Returns false, writing nothing, when the queue is full.
  bool TryPush(const T& item) noexcept {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) == Capacity) return false;
    slots_[tail & (Capacity - 1)] = item;
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

  // Consumer thread only. Returns false, leaving item alone, when the queue is empty.
  bool TryPop(T& item) noexcept {
    const size_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return false;
    item = slots_[head & (Capacity - 1)];
    head_.store(head + 1, std::memory_order_release);
    return true;
  }

  // Any thread; exact only when neither side is moving.
  size_t Size() const noexcept {
    return tail_.load(std::memory_order_acquire) - head_.load(std::memory_order_acquire);
  }

  static constexpr size_t capacity = Capacity;

 private:
  alignas(64) std::atomic<size_t> head_{0};  // next slot to pop; written by the consumer
  alignas(64) std::atomic<size_t> tail_{0};  // next slot to fill; written by the producer
  alignas(64) std::array<T, Capacity> slots_{};
};
