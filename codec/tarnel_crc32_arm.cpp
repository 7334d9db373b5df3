// CRC-32 with the AArch64 CRC32 instructions, whose polynomial is the one of
// tarnel_crc32 (the CRC32C forms use another). CRC32X takes eight bytes in one
// instruction, CRC32B one; the register stays in the reflected form the
// instructions use, so no reversal is needed.
#include "tarnel_crc32_paths.h"

#if TARNEL_AARCH64

#include <arm_acle.h>

#include <cstdint>
#include <cstring>

TARNEL_PATH_TARGET(CRC32_PATHS, crc32_arm_instructions, "+crc")

namespace tarnel {

uint32_t crc32_arm_instructions(uint32_t running, const uint8_t* data, size_t length) {
  uint32_t crc = running ^ 0xFFFFFFFFu;
  size_t at = 0;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // The eight bytes enter in memory order, which a little-endian load gives.
  for (; length - at >= 8; at += 8) {
    uint64_t word;
    std::memcpy(&word, data + at, sizeof word);
    crc = __crc32d(crc, word);
  }
#endif
  for (; at < length; ++at) crc = __crc32b(crc, data[at]);
  return crc ^ 0xFFFFFFFFu;
}

}  // namespace tarnel

TARNEL_PATH_TARGET_END()

#endif  // TARNEL_AARCH64
