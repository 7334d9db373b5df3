// How the decompressor copies a match: its portable kernels, and the patterns
// that repeat a short offset, which the AVX2 kernels use too. A path's
// kernels give tarnel_depack_loop.h three things:
// - wide_copy(to, from, count), which copies `count` bytes from `from`, which
//   lies before `to` in the same buffer, and may write up to OVERSHOOT bytes
//   past them, to[0 .. count + OVERSHOOT - 1], even for a count of 0;
// - OVERSHOOT;
// - LOOKBEHIND, the bytes before `to` that must be produced, which the
//   short-offset patterns read.
#pragma once

#include <cstdint>
#include <cstring>

namespace tarnel {
namespace {

// For an offset below 16, which bytes of the 16 before the copy start make
// the first 32 bytes of the copy: byte j repeats byte j mod offset of the
// last `offset` ones.
constexpr uint32_t PATTERN_LOOKBEHIND = 16;

struct ShortOffsetPatterns {
  uint8_t source[16][32];  // [offset][j] for j < 32, as an index into those 16 bytes
  uint8_t step16[16];      // the largest multiple of offset up to 16
  uint8_t step32[16];      // the largest multiple of offset up to 32
};

constexpr ShortOffsetPatterns make_short_offset_patterns() {
  ShortOffsetPatterns p{};
  for (uint32_t offset = 1; offset < 16; ++offset) {
    for (uint32_t j = 0; j < 32; ++j)
      p.source[offset][j] = static_cast<uint8_t>(PATTERN_LOOKBEHIND - offset + j % offset);
    p.step16[offset] = static_cast<uint8_t>(16 - 16 % offset);
    p.step32[offset] = static_cast<uint8_t>(32 - 32 % offset);
  }
  return p;
}

constexpr ShortOffsetPatterns PATTERNS = make_short_offset_patterns();
static_assert(PATTERNS.source[3][0] == 13 && PATTERNS.source[3][3] == 13 &&
              PATTERNS.source[3][17] == 15);
static_assert(PATTERNS.step16[3] == 15 && PATTERNS.step32[3] == 30 && PATTERNS.step16[8] == 16);

// Copies at least `count` bytes from `from` to `to` in steps of `step`
// bytes, rounding up, and always one step. With `from` at least `step` bytes
// before `to`, each step reads only bytes written before it.
template <uint32_t step>
void copy_in_steps(uint8_t* to, const uint8_t* from, uint32_t count) {
  uint32_t i = 0;
  do {
    std::memcpy(to + i, from + i, step);
    i += step;
  } while (i < count);
}

// Plain C++. Moves of 16 bytes compile to single loads and stores
// wherever the processor has them.
struct PortableDepackKernels {
  static constexpr uint32_t STEP = 16;
  // A copy runs in whole steps, and a match of length 0 still takes one.
  static constexpr uint32_t OVERSHOOT = STEP;
  static constexpr uint32_t LOOKBEHIND = PATTERN_LOOKBEHIND;
  static_assert(OVERSHOOT >= STEP);

  static void wide_copy(uint8_t* to, const uint8_t* from, uint32_t count) {
    const auto offset = static_cast<uint32_t>(to - from);
    // The common case falls through, ahead of the short offsets.
    if (__builtin_expect(offset >= STEP, 1)) {
      copy_in_steps<STEP>(to, from, count);
      return;
    }
    uint8_t pattern[STEP];
    const uint8_t* const before = to - LOOKBEHIND;
    for (uint32_t j = 0; j < STEP; ++j) pattern[j] = before[PATTERNS.source[offset][j]];
    const uint32_t step = PATTERNS.step16[offset];
    uint32_t i = 0;
    do {
      std::memcpy(to + i, pattern, STEP);
      i += step;
    } while (i < count);
  }
};

}  // namespace
}  // namespace tarnel
