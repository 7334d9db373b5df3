// The compressor's search loop with position hashes computed sixteen at a
// time in AVX2 registers. The whole loop is compiled for AVX2 here, so the
// hashes go straight from vector registers into the hash window.
#include "tarnel_pack_paths.h"

#if TARNEL_X86

#include <immintrin.h>

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "tarnel.h"
#include "tarnel_format.h"
#include "tarnel_pack_hash.h"

TARNEL_PATH_TARGET(PACK_PATHS, pack_avx2, "avx2")
#define TARNEL_PATH_FILE
#include "tarnel_pack_loop.h"

namespace tarnel {
namespace {

// Bytes from[0] to from[15] as sixteen 16-bit lanes.
__m256i widened(const uint8_t* from) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
}

__m256i load32_bytes(const uint8_t* from) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
}

struct Avx2PackKernels {
  // The sixteen slot offsets of positions at to at + 15 as 16-bit lanes: the
  // four bytes of each position are four loads one byte apart, widened to 16
  // bits, and twice the sum 4517 b0 + 2185 b1 + 317 b2 + b3 wraps at 16 bits
  // as it may, since only its low 15 bits count.
  static void hash_window(const uint8_t* at, uint16_t* hashes) {
    static_assert(HASH_WINDOW == 16);
    constexpr unsigned m1 = HASH_MULTIPLIER;
    constexpr auto twice_m1 = static_cast<short>(2 * m1);
    constexpr auto twice_m2 = static_cast<short>(2 * (m1 * m1 % HASH_SLOTS));
    constexpr auto twice_m3 = static_cast<short>(2 * (m1 * m1 * m1 % HASH_SLOTS));
    __m256i sum = _mm256_mullo_epi16(widened(at), _mm256_set1_epi16(twice_m3));
    sum = _mm256_add_epi16(sum, _mm256_mullo_epi16(widened(at + 1), _mm256_set1_epi16(twice_m2)));
    sum = _mm256_add_epi16(sum, _mm256_mullo_epi16(widened(at + 2), _mm256_set1_epi16(twice_m1)));
    const __m256i last = widened(at + 3);
    sum = _mm256_add_epi16(sum, _mm256_add_epi16(last, last));
    sum = _mm256_and_si256(sum, _mm256_set1_epi16(2 * (HASH_SLOTS - 1)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(hashes), sum);
  }

  // One word first, which settles most matches sooner than a vector would;
  // then thirty-two bytes a compare while they lie inside the block, then a
  // word at a time.
  static uint32_t agreement(const uint8_t* from, const uint8_t* here, uint32_t known,
                            uint32_t limit) {
    uint32_t length = known;
    if (length + sizeof(Word) <= limit) {
      const Word difference = load_word(from + length) ^ load_word(here + length);
      if (difference != 0) return length + agreeing_bytes(difference);
      length += sizeof(Word);
    }
    while (length + 32 <= limit) {
      const auto equal = static_cast<uint32_t>(_mm256_movemask_epi8(
          _mm256_cmpeq_epi8(load32_bytes(from + length), load32_bytes(here + length))));
      if (equal != 0xFFFFFFFF) return length + static_cast<uint32_t>(std::countr_one(equal));
      length += 32;
    }
    return word_agreement(from, here, length, limit);
  }
};

}  // namespace

uint16_t pack_avx2(const uint8_t* source, uint8_t* destination, uint16_t length, void* workmem) {
  return pack_block<Avx2PackKernels>(source, destination, length, workmem);
}

}  // namespace tarnel

TARNEL_PATH_TARGET_END()

#endif  // TARNEL_X86
