#include "tarnel_cpu.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace tarnel {
namespace {

enum FeatureBit : uint32_t {
  kAvx2 = 1u << 0,
  kBmi2 = 1u << 1,
  kFastBitDeposit = 1u << 2,
  kPclmul = 1u << 3,
  kVpclmul = 1u << 4,
  kArmCrc32 = 1u << 5,
  kBmi1 = 1u << 6,
  kLzcnt = 1u << 7,
  kDetected = 1u << 31,
};

#if defined(__x86_64__) || defined(__i386__)

// Which register states the operating system saves on a context switch.
uint64_t enabled_register_states() {
  uint32_t low, high;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (uint64_t{high} << 32) | low;
}

uint32_t detect() {
  uint32_t bits = 0;
  uint32_t eax, ebx, ecx, edx;
  if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx)) return bits;
  const uint32_t max_leaf = eax;
  // "AuthenticAMD": ebx, edx, ecx hold "Auth", "enti", "cAMD".
  const bool amd = ebx == 0x68747541 && edx == 0x69746E65 && ecx == 0x444D4163;

  __get_cpuid(1, &eax, &ebx, &ecx, &edx);
  const uint32_t family = ((eax >> 8) & 0xF) == 0xF ? 0xF + ((eax >> 20) & 0xFF) : (eax >> 8) & 0xF;
  const bool sse41 = ecx & (1u << 19);
  const bool pclmul = ecx & (1u << 1);
  const bool osxsave = ecx & (1u << 27);
  const bool avx = ecx & (1u << 28);
  const bool ymm_saved = osxsave && avx && (enabled_register_states() & 0x6) == 0x6;
  if (sse41 && pclmul) bits |= kPclmul;

  if (max_leaf >= 7) {
    __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx);
    const bool bmi1 = ebx & (1u << 3);
    const bool avx2 = ebx & (1u << 5);
    const bool bmi2 = ebx & (1u << 8);
    const bool vpclmul = ecx & (1u << 10);
    if (avx2 && ymm_saved) bits |= kAvx2;
    if (bmi1) bits |= kBmi1;
    if (bmi2) bits |= kBmi2;
    if (bmi2 && !(amd && family < 0x19)) bits |= kFastBitDeposit;
    if (vpclmul && avx2 && ymm_saved && (bits & kPclmul)) bits |= kVpclmul;
  }
  __get_cpuid(0x80000000, &eax, &ebx, &ecx, &edx);
  if (eax >= 0x80000001) {
    __get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx);
    if (ecx & (1u << 5)) bits |= kLzcnt;
  }
  return bits;
}

#elif defined(__aarch64__) && defined(__linux__)

// Linux lets user space read the instruction-set attribute register (it
// traps and emulates the read), which avoids asking the C library.
uint32_t detect() {
  uint64_t isar0;
  __asm__("mrs %0, ID_AA64ISAR0_EL1" : "=r"(isar0));
  return ((isar0 >> 16) & 0xF) >= 1 ? uint32_t{kArmCrc32} : 0u;
}

#else

uint32_t detect() { return 0; }

#endif

// A plain word rather than a function-local static: its first use needs no
// guard (and so no call into the C++ runtime), and a race between two first
// callers only repeats the same detection.
std::atomic<uint32_t> detected_bits{0};

}  // namespace

CpuFeatures cpu_features() {
  uint32_t bits = detected_bits.load(std::memory_order_relaxed);
  if (!(bits & kDetected)) {
    bits = detect() | kDetected;
    detected_bits.store(bits, std::memory_order_relaxed);
  }
  CpuFeatures features;
  features.avx2 = bits & kAvx2;
  features.bmi1 = bits & kBmi1;
  features.bmi2 = bits & kBmi2;
  features.lzcnt = bits & kLzcnt;
  features.fast_bit_deposit = bits & kFastBitDeposit;
  features.pclmul = bits & kPclmul;
  features.vpclmul = bits & kVpclmul;
  features.arm_crc32 = bits & kArmCrc32;
  return features;
}

}  // namespace tarnel
