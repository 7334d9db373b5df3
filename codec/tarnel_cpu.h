// What the processor offers, for choosing an instruction-set path at run
// time. Nothing here is tied to the machine the library was built on: every
// path has a portable twin, and a fast one is chosen only where the processor
// and the operating system both support everything it is compiled for.
#pragma once

#include <cstdint>

namespace tarnel {

// A set of the features below, one bit each. Each is reported only on the
// architecture that has it.
using CpuFeatures = uint32_t;

inline constexpr CpuFeatures CPU_AVX2 = 1u << 0;        // with the OS saving YMM registers
inline constexpr CpuFeatures CPU_BMI1 = 1u << 1;        // ANDN, BEXTR, BLSR, TZCNT
inline constexpr CpuFeatures CPU_BMI2 = 1u << 2;        // BZHI, SHLX, PDEP, PEXT
inline constexpr CpuFeatures CPU_LZCNT = 1u << 3;       // elsewhere its bytes run as BSR
inline constexpr CpuFeatures CPU_SSE41 = 1u << 4;       // SSE4.1 (and so SSSE3's byte shuffle)
inline constexpr CpuFeatures CPU_PCLMULQDQ = 1u << 5;   // carry-less multiply on 128 bits
inline constexpr CpuFeatures CPU_VPCLMULQDQ = 1u << 6;  // the same on 256-bit registers
inline constexpr CpuFeatures CPU_ARM_CRC32 = 1u << 7;   // the AArch64 CRC32 instructions

// Queries the processor once and returns the same answer from then on. It
// calls no library function, so the codec stays free of them.
CpuFeatures cpu_features();

}  // namespace tarnel
