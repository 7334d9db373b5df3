// Buffers for fuzz targets that run millions of times: a window of the size
// an input asks for, cut from a guarded mapping that lives for the whole run
// and pushed against its guard page. Everything of the mapping outside the
// window is poisoned for AddressSanitizer, so a one-byte access past either
// end is caught under ASan, and past the guarded end even without it.
#pragma once

#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>

#include "support/guarded_buffer.h"

namespace qelvar::fuzz {

class GuardedArea {
 public:
  static constexpr size_t CAPACITY = 65536;

  explicit GuardedArea(test::GuardSide side) : mapping_(CAPACITY, side), side_(side) {}

  // `size` bytes (at most CAPACITY) against the guard; valid until the next call.
  uint8_t* window(size_t size) {
    uint8_t* const begin = mapping_.data();
    const size_t before = side_ == test::GuardSide::after_end ? CAPACITY - size : 0;
    ASAN_UNPOISON_MEMORY_REGION(begin, CAPACITY);
    ASAN_POISON_MEMORY_REGION(begin, before);
    ASAN_POISON_MEMORY_REGION(begin + before + size, CAPACITY - before - size);
    return begin + before;
  }

 private:
  test::GuardedBuffer mapping_;
  test::GuardSide side_;
};

}  // namespace qelvar::fuzz
