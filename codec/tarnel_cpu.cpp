#include "tarnel_cpu.h"

#include <atomic>

#if TARNEL_X86
#include <cpuid.h>
#endif

namespace tarnel {
namespace {

// Set in the stored word once detection has run.
constexpr uint32_t DETECTED = 1u << 31;

#if TARNEL_X86

// Which register states the operating system saves on a context switch.
uint64_t enabled_register_states() {
  uint32_t low, high;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (uint64_t{high} << 32) | low;
}

CpuFeatures detect() {
  CpuFeatures features = 0;
  uint32_t eax, ebx, ecx, edx;
  if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx)) return features;
  const uint32_t max_leaf = eax;

  __get_cpuid(1, &eax, &ebx, &ecx, &edx);
  const bool osxsave = ecx & (1u << 27);
  const bool avx = ecx & (1u << 28);
  const bool ymm_saved = osxsave && avx && (enabled_register_states() & 0x6) == 0x6;
  if (ecx & (1u << 19)) features |= CPU_SSE41;
  if (ecx & (1u << 1)) features |= CPU_PCLMULQDQ;

  if (max_leaf >= 7) {
    __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx);
    if (ebx & (1u << 3)) features |= CPU_BMI1;
    if ((ebx & (1u << 5)) && ymm_saved) features |= CPU_AVX2;
    if (ebx & (1u << 8)) features |= CPU_BMI2;
    if ((ecx & (1u << 10)) && ymm_saved) features |= CPU_VPCLMULQDQ;
  }
  __get_cpuid(0x80000000, &eax, &ebx, &ecx, &edx);
  if (eax >= 0x80000001) {
    __get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx);
    if (ecx & (1u << 5)) features |= CPU_LZCNT;
  }
  return features;
}

#elif TARNEL_AARCH64 && defined(__linux__)

// Linux lets user space read the instruction-set attribute register (it
// traps and emulates the read), which avoids asking the C library.
CpuFeatures detect() {
  uint64_t isar0;
  __asm__("mrs %0, ID_AA64ISAR0_EL1" : "=r"(isar0));
  return ((isar0 >> 16) & 0xF) >= 1 ? CPU_ARM_CRC32 : 0u;
}

#else

CpuFeatures detect() { return 0; }

#endif

// A plain word rather than a function-local static: its first use needs no
// guard (and so no call into the C++ runtime), and a race between two first
// callers only repeats the same detection.
std::atomic<uint32_t> detected_features{0};

}  // namespace

CpuFeatures cpu_features() {
  uint32_t word = detected_features.load(std::memory_order_relaxed);
  if (!(word & DETECTED)) {
    word = detect() | DETECTED;
    detected_features.store(word, std::memory_order_relaxed);
  }
  return word & ~DETECTED;
}

}  // namespace tarnel
