// The CRC-32 path that folds 32 bytes a multiply with VPCLMULQDQ.
#include "tarnel_crc32_paths.h"

#if TARNEL_X86

#include <immintrin.h>

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "tarnel_crc32_fold_constants.h"

TARNEL_PATH_TARGET(CRC32_PATHS, crc32_clmul256, "vpclmulqdq,pclmul,avx2,sse4.1")
#define TARNEL_PATH_FILE
#include "tarnel_crc32_clmul.h"

namespace tarnel {
namespace {

struct Vpclmulqdq {
  template <int selector>
  static __m256i halves(__m256i a, __m256i b) {
    return _mm256_clmulepi64_epi128(a, b, selector);
  }
};

}  // namespace

uint32_t crc32_clmul256(uint32_t crc, const uint8_t* data, size_t length) {
  return Fold256<Vpclmulqdq>::crc32(crc, data, length);
}

}  // namespace tarnel

TARNEL_PATH_TARGET_END()

#endif  // TARNEL_X86
