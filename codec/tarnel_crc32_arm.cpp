// CRC-32 with the AArch64 CRC32 instructions, whose polynomial is the one of
// tarnel_crc32 (the CRC32C forms use another). CRC32X takes eight bytes in one
// instruction, CRC32B one; the register stays in the reflected form the
// instructions use, so no reversal is needed.
#if defined(__aarch64__)

#include <arm_acle.h>

#include <cstdint>
#include <cstring>

#include "tarnel_crc32_paths.h"

namespace tarnel {

static_assert(path_info(Path::crc32_aarch64).required ==
                  target_features(TARNEL_TARGET_CRC32_AARCH64),
              "the path table asks for everything this file is compiled for");

__attribute__((target(TARNEL_TARGET_CRC32_AARCH64))) uint32_t crc32_arm_instructions(
    uint32_t running, const uint8_t* data, size_t length) {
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

#endif
