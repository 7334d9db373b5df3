// Buffers that touch an unmapped page, so that reading or writing one byte
// past either end faults at once, with or without a sanitizer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qelvar::test {

enum class GuardSide { after_end, before_start };

class GuardedBuffer {
 public:
  // `size` usable bytes, placed against a guard page on `side`. Size 0 is
  // allowed: data() then points straight at the guard.
  explicit GuardedBuffer(size_t size, GuardSide side = GuardSide::after_end);
  ~GuardedBuffer();
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  uint8_t* data() { return data_; }
  size_t size() const { return size_; }
  std::span<uint8_t> span() { return {data_, size_}; }

 private:
  uint8_t* mapping_ = nullptr;
  size_t mapping_size_ = 0;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace qelvar::test
