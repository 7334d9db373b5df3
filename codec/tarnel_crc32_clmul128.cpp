// The CRC-32 path that folds 16 bytes a multiply with PCLMULQDQ.
#include "tarnel_crc32_paths.h"

#if TARNEL_X86

#include <immintrin.h>

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "tarnel_crc32_fold_constants.h"

TARNEL_PATH_TARGET(CRC32_PATHS, crc32_clmul128, "pclmul,sse4.1")
#define TARNEL_PATH_FILE
#include "tarnel_crc32_clmul.h"

namespace tarnel {

uint32_t crc32_clmul128(uint32_t crc, const uint8_t* data, size_t length) {
  return crc32_fold128(crc, data, length);
}

}  // namespace tarnel

TARNEL_PATH_TARGET_END()

#endif  // TARNEL_X86
