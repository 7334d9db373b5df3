// What the processor offers, for choosing an instruction-set path at run
// time. Nothing here is tied to the machine the library was built on: every
// operation has a portable path, and a fast one is chosen only where the
// processor and the operating system both support everything it is compiled
// for.
#pragma once

#include <array>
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

inline constexpr CpuFeatures CPU_AVX2 = 1u << 0;
inline constexpr CpuFeatures CPU_BMI1 = 1u << 1;  // ANDN, BEXTR, BLSR, TZCNT
inline constexpr CpuFeatures CPU_BMI2 = 1u << 2;  // BZHI, SHLX, PDEP, PEXT
inline constexpr CpuFeatures CPU_LZCNT = 1u << 3;
inline constexpr CpuFeatures CPU_SSE41 = 1u << 4;       // SSE4.1 (and so SSSE3's byte shuffle)
inline constexpr CpuFeatures CPU_PCLMULQDQ = 1u << 5;   // carry-less multiply on 128 bits
inline constexpr CpuFeatures CPU_VPCLMULQDQ = 1u << 6;  // the same on 256-bit registers
inline constexpr CpuFeatures CPU_ARM_CRC32 = 1u << 7;   // the AArch64 CRC32 instructions
inline constexpr CpuFeatures CPU_AVX512F = 1u << 8;     // the 512-bit registers and their masks

#if TARNEL_X86
// Where CPUID reports a feature: bit `bit` of register `reg` for leaf
// `leaf`, subleaf `subleaf`. A leaf beyond what the processor has reports
// nothing.
enum class CpuidRegister : uint8_t { eax, ebx, ecx, edx };
struct Detection {
  uint32_t leaf;
  uint32_t subleaf;
  CpuidRegister reg;
  uint8_t bit;
};

// The register states (bits of XCR0) that the operating system must save on
// a context switch before a feature's registers can be used.
inline constexpr uint64_t SSE_AND_YMM_STATE = 0x6;  // XMM (bit 1) and the upper YMM halves (bit 2)
// Those, the mask registers (bit 5), the upper halves of ZMM0-15 (bit 6) and
// ZMM16-31 (bit 7).
inline constexpr uint64_t ZMM_STATE = SSE_AND_YMM_STATE | 0xE0;
#elif TARNEL_AARCH64
// Where ID_AA64ISAR0_EL1 reports a feature: the four-bit field at `shift`,
// at least `minimum`.
struct Detection {
  uint8_t shift;
  uint8_t minimum;
};
#endif

// One processor feature: its bit, its name in the compiler's target
// attribute (so that the target a path's file is compiled for reads as the
// features it needs), its name for people, how the processor reports it,
// and the register states the operating system must save for it (0 where it
// adds no registers). Detection walks this table and nothing else.
struct CpuFeatureRow {
  CpuFeatures bit;
  const char* target;
  const char* name;
#if TARNEL_X86 || TARNEL_AARCH64
  Detection detection;
  uint64_t saved_state;
#endif
};

#if TARNEL_X86
inline constexpr std::array<CpuFeatureRow, 8> CPU_FEATURE_TABLE = {{
    {CPU_AVX2, "avx2", "AVX2", {7, 0, CpuidRegister::ebx, 5}, SSE_AND_YMM_STATE},
    {CPU_BMI1, "bmi", "BMI1", {7, 0, CpuidRegister::ebx, 3}, 0},
    {CPU_BMI2, "bmi2", "BMI2", {7, 0, CpuidRegister::ebx, 8}, 0},
    // Elsewhere LZCNT's bytes run as BSR, which counts from the other end.
    {CPU_LZCNT, "lzcnt", "LZCNT", {0x80000001, 0, CpuidRegister::ecx, 5}, 0},
    {CPU_SSE41, "sse4.1", "SSE4.1", {1, 0, CpuidRegister::ecx, 19}, 0},
    {CPU_PCLMULQDQ, "pclmul", "PCLMULQDQ", {1, 0, CpuidRegister::ecx, 1}, 0},
    {CPU_VPCLMULQDQ, "vpclmulqdq", "VPCLMULQDQ", {7, 0, CpuidRegister::ecx, 10}, SSE_AND_YMM_STATE},
    {CPU_AVX512F, "avx512f", "AVX-512F", {7, 0, CpuidRegister::ebx, 16}, ZMM_STATE},
}};
#elif TARNEL_AARCH64
inline constexpr std::array<CpuFeatureRow, 1> CPU_FEATURE_TABLE = {{
    {CPU_ARM_CRC32, "+crc", "AArch64 CRC32", {16, 1}, 0},
}};
#else
inline constexpr std::array<CpuFeatureRow, 0> CPU_FEATURE_TABLE = {};
#endif

// Each row has a bit of its own.
consteval bool one_bit_per_row() {
  CpuFeatures seen = 0;
  for (const CpuFeatureRow& row : CPU_FEATURE_TABLE) {
    if ((row.bit & (row.bit - 1)) != 0 || (row.bit & seen) != 0) return false;
    seen |= row.bit;
  }
  return true;
}
static_assert(one_bit_per_row(), "every feature is one bit of its own");

// Queries the processor once and returns the same answer from then on. It
// calls no library function, so the codec stays free of them.
CpuFeatures cpu_features();

#if TARNEL_X86
// What a processor answers to CPUID: the four registers for `leaf` and
// `subleaf`, or false for a leaf beyond the highest one of its range.
using CpuidQuery = bool (*)(uint32_t leaf, uint32_t subleaf, uint32_t (&registers)[4]);

// The features of the table that a processor answering `cpuid` reports and
// whose register states a system saving `enabled_states` (XCR0) saves; the
// states count only where leaf 1 reports that the system enabled XGETBV.
// cpu_features() asks the real processor; tests pass made-up ones.
CpuFeatures features_reported(CpuidQuery cpuid, uint64_t enabled_states);
#endif

}  // namespace tarnel
