// The 256-bit carry-less-multiply CRC path, built once more with each 256-bit
// multiply done as two 128-bit ones on its halves, which is what VPCLMULQDQ
// does by definition. Processors without VPCLMULQDQ (and emulators, which lack
// it too) can then still check everything else in that path: its constants,
// its lane order and its hand-over to the 128-bit code. The copy is compiled
// without VPCLMULQDQ, so no compiler can turn the two multiplies into one.
#include "tarnel_crc32_paths.h"

#if TARNEL_X86

#include <immintrin.h>

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "tarnel_crc32_fold_constants.h"

#define EMULATED_TARGET "avx2,pclmul,sse4.1"
TARNEL_TARGET_PUSH(EMULATED_TARGET)
#define TARNEL_PATH_FILE
#include "tarnel_crc32_clmul.h"

namespace tarnel {
namespace {

struct MultiplyEachHalf {
  template <int selector>
  static __m256i halves(__m256i a, __m256i b) {
    const __m128i low =
        _mm_clmulepi64_si128(_mm256_castsi256_si128(a), _mm256_castsi256_si128(b), selector);
    const __m128i high = _mm_clmulepi64_si128(_mm256_extracti128_si256(a, 1),
                                              _mm256_extracti128_si256(b, 1), selector);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
  }
};

uint32_t crc32_clmul256_emulated(uint32_t crc, const uint8_t* data, size_t length) {
  return Fold256<MultiplyEachHalf>::crc32(crc, data, length);
}

}  // namespace

extern const PathRow<Crc32Function> CRC32_CLMUL256_EMULATED = {
    "VPCLMULQDQ emulated", target_features(EMULATED_TARGET), crc32_clmul256_emulated};

}  // namespace tarnel

TARNEL_TARGET_POP()

#endif  // TARNEL_X86
