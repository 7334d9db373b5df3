// The functions of the checksum's paths, each continuing a running CRC-32
// over any length with the same result; tarnel_crc32.cpp lists them in the order of
// paths_of(Operation::crc32). The instruction-set ones hand the short ranges
// they have no use for to the nibble table, and exist only where the compiler
// targets their architecture.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tarnel_paths.h"

namespace tarnel {

uint32_t crc32_nibble_table(uint32_t crc, const uint8_t* data, size_t length);
#if TARNEL_X86
uint32_t crc32_clmul128(uint32_t crc, const uint8_t* data, size_t length);
uint32_t crc32_clmul256(uint32_t crc, const uint8_t* data, size_t length);
#endif
#if TARNEL_AARCH64
uint32_t crc32_arm_instructions(uint32_t crc, const uint8_t* data, size_t length);
#endif

}  // namespace tarnel
