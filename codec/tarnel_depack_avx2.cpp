// The decompressor's loops with match copies of 32 bytes a step and byte
// shuffles for short offsets. The whole loop is compiled for AVX2, BMI1, BMI2
// and LZCNT here, so its leading-zero counts are single LZCNTs.
#include "tarnel_depack_paths.h"

#if TARNEL_X86

#include <immintrin.h>

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "tarnel_depack_kernels.h"
#include "tarnel_format.h"

TARNEL_PATH_TARGET(DEPACK_PATHS, depack_avx2, "avx2,bmi,bmi2,lzcnt")
#define TARNEL_PATH_FILE
#include "tarnel_depack_loop.h"

namespace tarnel {
namespace {

// The first 32 bytes of an AVX2 copy, made without a branch on the offset:
// two loads of 16 bytes, each put through a byte shuffle. Below 16 the
// offset's pattern from the 16 bytes before the copy, twice; from 16 up the
// bytes from the offset back, and the 16 after them, unchanged. By the
// offset, or 16 for any offset from 16 up.
struct FirstCopySteps {
  uint8_t shuffle[17][32];  // for the first 16 bytes, then the second 16
};

constexpr FirstCopySteps make_first_copy_steps() {
  FirstCopySteps t{};
  for (uint32_t offset = 1; offset <= 16; ++offset) {
    for (uint32_t j = 0; j < 32; ++j) {
      t.shuffle[offset][j] =
          offset == 16 ? static_cast<uint8_t>(j % 16) : PATTERNS.source[offset][j];
    }
  }
  return t;
}

constexpr FirstCopySteps FIRST_COPY_STEPS = make_first_copy_steps();
static_assert(FIRST_COPY_STEPS.shuffle[16][17] == 1 && FIRST_COPY_STEPS.shuffle[3][17] == 15);

struct Avx2DepackKernels {
  static constexpr uint32_t FIRST_STEP = 32;
  static constexpr uint32_t STEP = 32;
  // Every copy writes its whole first step, even for a match of length 0,
  // and later steps stop at the first one that reaches `count`.
  static constexpr uint32_t OVERSHOOT = FIRST_STEP > STEP ? FIRST_STEP : STEP;
  static constexpr uint32_t LOOKBEHIND = PATTERN_LOOKBEHIND;
  static_assert(OVERSHOOT >= FIRST_STEP && OVERSHOOT >= STEP);
  static_assert(FIRST_STEP == 2 * sizeof(__m128i) && STEP == sizeof(__m256i));

  static void wide_copy(uint8_t* to, const uint8_t* from, uint32_t count) {
    const auto offset = static_cast<uint32_t>(to - from);
    // Most matches are 32 bytes or shorter, so one step does them, with the
    // short offsets taken there without a branch; the later steps branch, so
    // that a long copy's many exits do not wait on the table load.
    const uint32_t plan = offset < 16 ? offset : 16;
    const uint8_t* const source = offset < 16 ? to - LOOKBEHIND : from;
    const uint8_t* const shuffle = FIRST_COPY_STEPS.shuffle[plan];
    // The second load comes after the first store: from offsets 16 to 31 it
    // reads bytes that the first one wrote. Below 16 it loads the same 16
    // bytes again, and `plan & 16` is 0.
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(to),
        _mm_shuffle_epi8(first, _mm_loadu_si128(reinterpret_cast<const __m128i*>(shuffle))));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + (plan & 16)));
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(to + 16),
        _mm_shuffle_epi8(second, _mm_loadu_si128(reinterpret_cast<const __m128i*>(shuffle + 16))));
    if (__builtin_expect(count <= FIRST_STEP, 1)) return;

    // STEP bytes a step as two moves of 16, as above: one branch for every
    // offset from 16 up, rather than a third one for moves of 32 bytes from
    // offset 32 up.
    if (offset >= 16) {
      uint32_t i = FIRST_STEP;
      do {
        std::memcpy(to + i, from + i, 16);
        std::memcpy(to + i + 16, from + i + 16, 16);
        i += STEP;
      } while (i < count);
      return;
    }
    // The pattern repeats every `offset` bytes, so the next step starts at
    // the last multiple of the offset within the 32 bytes written.
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to - LOOKBEHIND));
    const __m256i pattern = _mm256_shuffle_epi8(
        _mm256_broadcastsi128_si256(before),
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(PATTERNS.source[offset])));
    const uint32_t step = PATTERNS.step32[offset];
    for (uint32_t i = step; i < count; i += step) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i), pattern);
    }
  }
};

}  // namespace

__attribute__((flatten)) uint16_t depack_avx2(const uint8_t* source, uint8_t* destination,
                                              uint16_t length, uint16_t source_length,
                                              uint16_t capacity) {
  return depack<Avx2DepackKernels>(source, destination, length, source_length, capacity);
}

}  // namespace tarnel

TARNEL_PATH_TARGET_END()

#endif  // TARNEL_X86
