#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

// One writer publishes a small plain value; any reader takes a consistent copy of it
// without locking. The writer never waits (it is the audio thread); a reader that
// meets a write in progress tries again.
template <typename T>
class TSeqLocked {
  static_assert(std::is_trivially_copyable_v<T>);
  static constexpr size_t kWords = (sizeof(T) + 7) / 8;

 public:
  void Store(const T& value) noexcept {
    uint64_t words[kWords]{};
    std::memcpy(words, &value, sizeof(T));
    const uint32_t seq = seq_.load(std::memory_order_relaxed);
    seq_.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (size_t i = 0; i < kWords; ++i) words_[i].store(words[i], std::memory_order_relaxed);
    seq_.store(seq + 2, std::memory_order_release);
  }

  T Load() const noexcept {
    for (;;) {
      const uint32_t before = seq_.load(std::memory_order_acquire);
      if (before & 1) continue;
      uint64_t words[kWords];
      for (size_t i = 0; i < kWords; ++i) words[i] = words_[i].load(std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_acquire);
      if (seq_.load(std::memory_order_relaxed) != before) continue;
      T value;
      std::memcpy(&value, words, sizeof(T));
      return value;
    }
  }

 private:
  std::atomic<uint32_t> seq_{0};
  std::atomic<uint64_t> words_[kWords]{};
};
