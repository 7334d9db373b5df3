// The x86 feature detection: what it makes of made-up CPUID words and saved
// register states, and which CRC-32 row those features choose (a processor's
// wide registers count only where the operating system saves them), and that
// on this processor it agrees with the compiler's own query.
#include "tarnel_cpu.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "tarnel_crc32_paths.h"

#if TARNEL_X86

namespace {

using namespace tarnel;

// CPUID bits, named as the processor manuals name them.
constexpr uint32_t PCLMULQDQ = 1u << 1, SSE41 = 1u << 19, OSXSAVE = 1u << 27, AVX = 1u << 28;
constexpr uint32_t BMI1 = 1u << 3, AVX2 = 1u << 5, BMI2 = 1u << 8, AVX512F = 1u << 16;
constexpr uint32_t VPCLMULQDQ = 1u << 10;  // leaf 7 ECX
constexpr uint32_t LZCNT = 1u << 5;        // leaf 0x80000001 ECX

// XCR0: x87, XMM and YMM state, then the mask registers and both ZMM parts.
constexpr uint64_t YMM_SAVED = 0x07;
constexpr uint64_t ZMM_SAVED = 0xE7;

// The CPUID words that name the features, 0 for a leaf the processor lacks,
// and the register states its system saves (XCR0).
struct CpuidReport {
  uint32_t leaf1_ecx;
  uint32_t leaf7_ebx;
  uint32_t leaf7_ecx;
  uint32_t extended_leaf1_ecx;  // leaf 0x80000001
  uint64_t saved_states;
};

// A processor with every feature the paths use, as a Zen 4 or an Ice Lake
// reports it, under a system that saves `saved_states`.
CpuidReport avx512_processor(uint64_t saved_states) {
  return {PCLMULQDQ | SSE41 | OSXSAVE | AVX, BMI1 | AVX2 | BMI2 | AVX512F, VPCLMULQDQ, LZCNT,
          saved_states};
}

// The processor that made_up_cpuid answers for.
CpuidReport answering;

// How many times made_up_cpuid was asked each leaf (subleaf 0), by leaf.
std::map<uint32_t, int> times_asked;

bool made_up_cpuid(uint32_t leaf, uint32_t subleaf, uint32_t (&registers)[4]) {
  if (subleaf == 0) ++times_asked[leaf];
  registers[0] = registers[1] = registers[2] = registers[3] = 0;
  if (subleaf != 0) return true;
  if (leaf == 1) {
    registers[2] = answering.leaf1_ecx;
  } else if (leaf == 7) {
    registers[1] = answering.leaf7_ebx;
    registers[2] = answering.leaf7_ecx;
  } else if (leaf == 0x80000001) {
    registers[2] = answering.extended_leaf1_ecx;
  }
  return true;
}

CpuFeatures features_of(const CpuidReport& report) {
  answering = report;
  return features_reported(made_up_cpuid, report.saved_states);
}

constexpr CpuFeatures SCALAR = CPU_SSE41 | CPU_PCLMULQDQ | CPU_BMI1 | CPU_BMI2 | CPU_LZCNT;
constexpr CpuFeatures WITH_YMM = SCALAR | CPU_AVX2 | CPU_VPCLMULQDQ;

// The row that a processor with `features` takes: the first it can run.
std::string chosen_crc32_row(CpuFeatures features) {
  for (const auto& row : CRC32_PATHS) {
    if ((row.required & ~features) == 0) return row.name;
  }
  return "none";
}

struct Case {
  const char* what;
  CpuidReport report;
  CpuFeatures features;
  const char* crc32_row;
};

TEST(TarnelCpu, WideRegistersCountOnlyWhereTheSystemSavesThem) {
  CpuidReport no_osxsave = avx512_processor(ZMM_SAVED);
  no_osxsave.leaf1_ecx &= ~OSXSAVE;
  CpuidReport skylake_server = avx512_processor(ZMM_SAVED);
  skylake_server.leaf7_ecx = 0;
  CpuidReport no_avx512 = avx512_processor(ZMM_SAVED);
  no_avx512.leaf7_ebx &= ~AVX512F;

  const Case cases[] = {
      {"AVX-512 with every state saved", avx512_processor(ZMM_SAVED), WITH_YMM | CPU_AVX512F,
       "AVX-512 VPCLMULQDQ"},
      {"AVX-512 with only YMM state saved", avx512_processor(YMM_SAVED), WITH_YMM, "VPCLMULQDQ"},
      {"mask registers not saved", avx512_processor(ZMM_SAVED & ~uint64_t{0x20}), WITH_YMM,
       "VPCLMULQDQ"},
      {"upper halves of ZMM0-15 not saved", avx512_processor(ZMM_SAVED & ~uint64_t{0x40}), WITH_YMM,
       "VPCLMULQDQ"},
      {"ZMM16-31 not saved", avx512_processor(ZMM_SAVED & ~uint64_t{0x80}), WITH_YMM, "VPCLMULQDQ"},
      {"ZMM state without YMM state", avx512_processor(ZMM_SAVED & ~uint64_t{0x04}), SCALAR,
       "PCLMULQDQ"},
      {"only XMM state saved", avx512_processor(0x03), SCALAR, "PCLMULQDQ"},
      {"XGETBV not enabled", no_osxsave, SCALAR, "PCLMULQDQ"},
      {"AVX-512 without VPCLMULQDQ", skylake_server, SCALAR | CPU_AVX2 | CPU_AVX512F, "PCLMULQDQ"},
      {"VPCLMULQDQ without AVX-512", no_avx512, WITH_YMM, "VPCLMULQDQ"},
      {"nothing at all", CpuidReport{}, 0, "nibble table"},
  };
  for (const Case& c : cases) {
    const CpuFeatures features = features_of(c.report);
    EXPECT_EQ(features, c.features) << c.what;
    EXPECT_EQ(chosen_crc32_row(features), c.crc32_row) << c.what;
  }
}

// A CPUID instruction traps to the hypervisor in a virtual machine, at some
// microseconds each, so detection asks each leaf once, however many rows of
// the table it holds.
TEST(TarnelCpu, EachLeafIsAskedOnce) {
  times_asked.clear();
  EXPECT_EQ(features_of(avx512_processor(ZMM_SAVED)), WITH_YMM | CPU_AVX512F);
  const std::map<uint32_t, int> once = {{1, 1}, {7, 1}, {0x80000001, 1}};
  EXPECT_EQ(times_asked, once);
}

// The library walks its feature table; the compiler's runtime asks the
// processor (and the operating system, for the registers' saved state) in its
// own way. Both must agree on every row of the table.
TEST(TarnelCpu, DetectionAgreesWithTheCompilersOwnQuery) {
  struct Known {
    tarnel::CpuFeatures bit;
    bool supported;
  };
  const Known known[] = {
    {tarnel::CPU_AVX2, __builtin_cpu_supports("avx2") != 0},
    {tarnel::CPU_BMI1, __builtin_cpu_supports("bmi") != 0},
    {tarnel::CPU_BMI2, __builtin_cpu_supports("bmi2") != 0},
#if !defined(__clang__)  // which knows no name for it
    {tarnel::CPU_LZCNT, __builtin_cpu_supports("lzcnt") != 0},
#endif
    {tarnel::CPU_SSE41, __builtin_cpu_supports("sse4.1") != 0},
    {tarnel::CPU_PCLMULQDQ, __builtin_cpu_supports("pclmul") != 0},
    {tarnel::CPU_VPCLMULQDQ, __builtin_cpu_supports("vpclmulqdq") != 0},
    {tarnel::CPU_AVX512F, __builtin_cpu_supports("avx512f") != 0},
  };
  for (const tarnel::CpuFeatureRow& row : tarnel::CPU_FEATURE_TABLE) {
    const Known* found = nullptr;
    for (const Known& k : known) found = k.bit == row.bit ? &k : found;
#if defined(__clang__)
    if (row.bit == tarnel::CPU_LZCNT) continue;
#endif
    ASSERT_NE(found, nullptr) << row.name << " needs a line in this test";
    EXPECT_EQ((tarnel::cpu_features() & row.bit) != 0, found->supported) << row.name;
  }
}

}  // namespace

#endif  // TARNEL_X86
