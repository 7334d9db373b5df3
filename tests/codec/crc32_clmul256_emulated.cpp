// The 256-bit carry-less-multiply CRC path, built once more with each 256-bit
// multiply done as two 128-bit ones on its halves, which is what VPCLMULQDQ
// does by definition. Processors without VPCLMULQDQ (and emulators, which lack
// it too) can then still check everything else in that path: its constants,
// its lane order and its hand-over to the 128-bit code.
#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cassert>
#include <cstdint>

#include "tarnel_crc32_fold_constants.h"
#include "tarnel_crc32_paths.h"

namespace crc32_emulation {

template <int SELECTOR>
__attribute__((target("avx2,pclmul"))) inline __m256i clmul_halves(__m256i a, __m256i b) {
  const __m128i low =
      _mm_clmulepi64_si128(_mm256_castsi256_si128(a), _mm256_castsi256_si128(b), SELECTOR);
  const __m128i high = _mm_clmulepi64_si128(_mm256_extracti128_si256(a, 1),
                                            _mm256_extracti128_si256(b, 1), SELECTOR);
  return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

}  // namespace crc32_emulation

// The copy gets names of its own, so that the library's paths stay the real
// ones. Its functions still allow VPCLMULQDQ, but no compiler turns two
// 128-bit multiplies into one; were it to, the test would stop with an
// illegal instruction on the machines this copy is for, not pass.
#undef _mm256_clmulepi64_epi128  // a macro in some compilers' headers
#define _mm256_clmulepi64_epi128(a, b, selector) crc32_emulation::clmul_halves<(selector)>(a, b)
#define crc32_clmul128 crc32_clmul128_copy
#define crc32_clmul256 crc32_clmul256_emulated
#include "tarnel_crc32_x86.cpp"

#endif
