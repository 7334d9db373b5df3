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

// leaf 1 ECX: the system has enabled XGETBV, which faults otherwise.
constexpr uint32_t OSXSAVE = 1u << 27;

bool processor_cpuid(uint32_t leaf, uint32_t subleaf, uint32_t (&registers)[4]) {
  return __get_cpuid_count(leaf, subleaf, &registers[0], &registers[1], &registers[2],
                           &registers[3]) != 0;
}

bool xgetbv_enabled(CpuidQuery cpuid) {
  uint32_t registers[4];
  return cpuid(1, 0, registers) && (registers[2] & OSXSAVE) != 0;
}

// The register states that the operating system saves on a context switch.
uint64_t enabled_register_states() {
  uint32_t low, high;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (uint64_t{high} << 32) | low;
}

CpuFeatures detect() {
  return features_reported(processor_cpuid,
                           xgetbv_enabled(processor_cpuid) ? enabled_register_states() : 0);
}

#elif TARNEL_AARCH64 && defined(__linux__)

// Linux lets user space read the instruction-set attribute register (it
// traps and emulates the read), which avoids asking the C library.
CpuFeatures detect() {
  uint64_t isar0;
  __asm__("mrs %0, ID_AA64ISAR0_EL1" : "=r"(isar0));
  CpuFeatures features = 0;
  for (const CpuFeatureRow& row : CPU_FEATURE_TABLE) {
    if (((isar0 >> row.detection.shift) & 0xF) >= row.detection.minimum) features |= row.bit;
  }
  return features;
}

#else

CpuFeatures detect() { return 0; }

#endif

// A plain word rather than a function-local static: its first use needs no
// guard (and so no call into the C++ runtime), and a race between two first
// callers only repeats the same detection.
std::atomic<uint32_t> detected_features{0};

}  // namespace

#if TARNEL_X86
CpuFeatures features_reported(CpuidQuery cpuid, uint64_t enabled_states) {
  const uint64_t saved = xgetbv_enabled(cpuid) ? enabled_states : 0;
  CpuFeatures features = 0;
  for (const CpuFeatureRow& row : CPU_FEATURE_TABLE) {
    uint32_t registers[4];
    const Detection& where = row.detection;
    if (cpuid(where.leaf, where.subleaf, registers) &&
        ((registers[static_cast<int>(where.reg)] >> where.bit) & 1) != 0 &&
        (saved & row.saved_state) == row.saved_state) {
      features |= row.bit;
    }
  }
  return features;
}
#endif

CpuFeatures cpu_features() {
  uint32_t word = detected_features.load(std::memory_order_relaxed);
  if (!(word & DETECTED)) {
    word = detect() | DETECTED;
    detected_features.store(word, std::memory_order_relaxed);
  }
  return word & ~DETECTED;
}

}  // namespace tarnel
