#include "tarnel_cpu.h"

#include <atomic>
#include <cstddef>
#include <iterator>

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

// The answers of a CPUID query, each leaf asked once however many rows name
// it. In a virtual machine every CPUID instruction traps to the hypervisor
// and takes microseconds (3.3 us on the Zen 5 guest of the performance
// notes), and a run of qelvar on a small file pays for each at its start.
class CpuidAnswers {
 public:
  explicit CpuidAnswers(CpuidQuery cpuid) : cpuid_(cpuid) {}

  // The registers for `leaf` and `subleaf`, or null for a leaf beyond what
  // the processor has.
  const uint32_t* registers(uint32_t leaf, uint32_t subleaf) {
    for (size_t i = 0; i < count_; ++i) {
      if (asked_[i].leaf == leaf && asked_[i].subleaf == subleaf) return answer(asked_[i]);
    }
    // Room for every leaf of the table and leaf 1, all that is ever asked;
    // were there more, the rest would report nothing, as on a processor
    // without them.
    if (count_ == std::size(asked_)) return nullptr;
    Asked& fresh = asked_[count_++];
    fresh = {leaf, subleaf, false, {}};
    fresh.answered = cpuid_(leaf, subleaf, fresh.registers);
    return answer(fresh);
  }

  // Leaf 1 says whether the system has enabled XGETBV, which faults otherwise.
  bool xgetbv_enabled() {
    const uint32_t* leaf1 = registers(1, 0);
    return leaf1 != nullptr && (leaf1[2] & OSXSAVE) != 0;
  }

 private:
  struct Asked {
    uint32_t leaf;
    uint32_t subleaf;
    bool answered;
    uint32_t registers[4];
  };
  static const uint32_t* answer(const Asked& asked) {
    return asked.answered ? asked.registers : nullptr;
  }

  CpuidQuery cpuid_;
  Asked asked_[CPU_FEATURE_TABLE.size() + 1] = {};
  size_t count_ = 0;
};

// The register states that the operating system saves on a context switch.
uint64_t enabled_register_states() {
  uint32_t low, high;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (uint64_t{high} << 32) | low;
}

CpuFeatures features_answered(CpuidAnswers& answers, uint64_t enabled_states) {
  const uint64_t saved = answers.xgetbv_enabled() ? enabled_states : 0;
  CpuFeatures features = 0;
  for (const CpuFeatureRow& row : CPU_FEATURE_TABLE) {
    const Detection& where = row.detection;
    const uint32_t* registers = answers.registers(where.leaf, where.subleaf);
    if (registers != nullptr && ((registers[static_cast<int>(where.reg)] >> where.bit) & 1) != 0 &&
        (saved & row.saved_state) == row.saved_state) {
      features |= row.bit;
    }
  }
  return features;
}

CpuFeatures detect() {
  CpuidAnswers answers(processor_cpuid);
  return features_answered(answers, answers.xgetbv_enabled() ? enabled_register_states() : 0);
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
  CpuidAnswers answers(cpuid);
  return features_answered(answers, enabled_states);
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
