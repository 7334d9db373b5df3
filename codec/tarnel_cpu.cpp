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

// The register states that the operating system saves on a context switch,
// or none where it has not enabled XGETBV (which would fault then).
uint64_t saved_register_states() {
  uint32_t eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & (1u << 27))) return 0;  // OSXSAVE
  uint32_t low, high;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (uint64_t{high} << 32) | low;
}

bool reported(const Detection& detection) {
  uint32_t registers[4];
  // False for a leaf beyond the highest one of its range (basic or extended).
  if (!__get_cpuid_count(detection.leaf, detection.subleaf, &registers[0], &registers[1],
                         &registers[2], &registers[3])) {
    return false;
  }
  return (registers[static_cast<int>(detection.reg)] >> detection.bit) & 1;
}

CpuFeatures detect() {
  const uint64_t saved = saved_register_states();
  CpuFeatures features = 0;
  for (const CpuFeatureRow& row : CPU_FEATURE_TABLE) {
    if (reported(row.detection) && (saved & row.saved_state) == row.saved_state) {
      features |= row.bit;
    }
  }
  return features;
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

CpuFeatures cpu_features() {
  uint32_t word = detected_features.load(std::memory_order_relaxed);
  if (!(word & DETECTED)) {
    word = detect() | DETECTED;
    detected_features.store(word, std::memory_order_relaxed);
  }
  return word & ~DETECTED;
}

}  // namespace tarnel
