// The checksum's paths, each continuing a running CRC-32 `crc` (0 before the
// first byte) over data[0..length-1] as zlib's crc32 does, with the same
// result for any length. The instruction-set ones hand the short ranges they
// have no use for to a shorter path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarnel_paths.h"

namespace tarnel {

using Crc32Function = uint32_t (*)(uint32_t crc, const uint8_t* data, size_t length);

uint32_t crc32_nibble_table(uint32_t crc, const uint8_t* data, size_t length);
#if TARNEL_X86
uint32_t crc32_clmul128(uint32_t crc, const uint8_t* data, size_t length);
uint32_t crc32_clmul256(uint32_t crc, const uint8_t* data, size_t length);
uint32_t crc32_clmul512(uint32_t crc, const uint8_t* data, size_t length);
#endif
#if TARNEL_AARCH64
uint32_t crc32_arm_instructions(uint32_t crc, const uint8_t* data, size_t length);
#endif

inline constexpr PathRow<Crc32Function> CRC32_PATHS[] = {
#if TARNEL_X86
    {"AVX-512 VPCLMULQDQ", CPU_AVX512F | CPU_VPCLMULQDQ | CPU_PCLMULQDQ | CPU_AVX2 | CPU_SSE41,
     crc32_clmul512},
    {"VPCLMULQDQ", CPU_VPCLMULQDQ | CPU_PCLMULQDQ | CPU_AVX2 | CPU_SSE41, crc32_clmul256},
    {"PCLMULQDQ", CPU_PCLMULQDQ | CPU_SSE41, crc32_clmul128},
#endif
#if TARNEL_AARCH64
    {"AArch64 CRC32", CPU_ARM_CRC32, crc32_arm_instructions},
#endif
    {"nibble table", 0, crc32_nibble_table},
};
static_assert(most_features_first(CRC32_PATHS),
              "rows go from the most features to none, no two asking for the same");

}  // namespace tarnel
