// The ways tarnel_crc32 can compute its checksum. tarnel_crc32 takes the
// fastest one the processor offers; tests and benchmarks name one directly so
// that each is checked on any machine that can run it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnel {

enum class Crc32Path {
  kNibbleTable,      // portable: two 16-entry table lookups per byte
  kClmul128,         // x86: PCLMULQDQ folding over four 128-bit lanes
  kClmul256,         // x86: VPCLMULQDQ folding over four 256-bit lanes
  kArmInstructions,  // AArch64: the CRC32X/CRC32B instructions
};

// Whether `path` was built into this library and the processor supports it.
bool crc32_path_available(Crc32Path path);

// The fastest available path.
Crc32Path crc32_fastest_path();

// The CRC-32 of data[0..length-1] computed by `path`.
// REQUIRES: crc32_path_available(path).
uint32_t crc32_by_path(Crc32Path path, const uint8_t* data, size_t length);

// The individual paths. Each takes any length and hands the short ranges it
// has no use for to the nibble table; the instruction-set ones exist only
// where the compiler targets that architecture.
uint32_t crc32_nibble_table(const uint8_t* data, size_t length);
#if defined(__x86_64__) || defined(__i386__)
uint32_t crc32_clmul128(const uint8_t* data, size_t length);
uint32_t crc32_clmul256(const uint8_t* data, size_t length);
#endif
#if defined(__aarch64__)
uint32_t crc32_arm_instructions(const uint8_t* data, size_t length);
#endif

}  // namespace tarnel
