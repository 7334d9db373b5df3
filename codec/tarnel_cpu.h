// What the processor offers, for choosing an instruction-set path at run
// time. Nothing here is tied to the machine the library was built on: every
// operation has a portable path, and a fast one is chosen only where the
// processor and the operating system both support everything it is compiled
// for.
#pragma once

#include <cstdint>

// The architectures that have paths of their own, each tested by this one
// spelling.
#if defined(__x86_64__) || defined(__i386__)
#define TARNEL_X86 1
#else
#define TARNEL_X86 0
#endif
#if defined(__aarch64__)
#define TARNEL_AARCH64 1
#else
#define TARNEL_AARCH64 0
#endif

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

// Each feature as the compiler's target attribute names it, so that the
// target a path's file is compiled for reads as the features it needs.
struct TargetName {
  const char* text;
  CpuFeatures feature;
};

inline constexpr TargetName TARGET_NAMES[] = {
    {"avx2", CPU_AVX2},
    {"bmi", CPU_BMI1},
    {"bmi2", CPU_BMI2},
    {"lzcnt", CPU_LZCNT},
    {"sse4.1", CPU_SSE41},
    {"pclmul", CPU_PCLMULQDQ},
    {"vpclmulqdq", CPU_VPCLMULQDQ},
    {"+crc", CPU_ARM_CRC32},
};

// Queries the processor once and returns the same answer from then on. It
// calls no library function, so the codec stays free of them.
CpuFeatures cpu_features();

}  // namespace tarnel
