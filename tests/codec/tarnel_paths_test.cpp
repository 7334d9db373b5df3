// The dispatch: which instruction-set path each operation's public function
// takes. Every path gives the same results, so no result shows the choice;
// the choice itself has to be read back.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "tarnel.h"
#include "tarnel_cpu.h"
#include "tarnel_crc32_paths.h"
#include "tarnel_depack_paths.h"
#include "tarnel_pack_paths.h"

namespace {

// The order rule, on lists made up for it: a row that asks for no more than
// an earlier one would never be chosen.
using Row = tarnel::PathRow<void (*)()>;
constexpr Row IN_ORDER[] = {{"a", tarnel::CPU_AVX2 | tarnel::CPU_BMI1, nullptr},
                            {"b", tarnel::CPU_SSE41, nullptr},
                            {"c", tarnel::CPU_LZCNT, nullptr},
                            {"portable", 0, nullptr}};
constexpr Row FEWER_FIRST[] = {{"a", tarnel::CPU_SSE41, nullptr},
                               {"b", tarnel::CPU_AVX2 | tarnel::CPU_BMI1, nullptr},
                               {"portable", 0, nullptr}};
constexpr Row SAME_TWICE[] = {
    {"a", tarnel::CPU_AVX2, nullptr}, {"b", tarnel::CPU_AVX2, nullptr}, {"portable", 0, nullptr}};
constexpr Row PORTABLE_BEFORE_ANOTHER[] = {{"portable", 0, nullptr},
                                           {"a", tarnel::CPU_AVX2, nullptr}};
constexpr Row NO_PORTABLE[] = {{"a", tarnel::CPU_AVX2, nullptr}};
static_assert(tarnel::most_features_first(IN_ORDER));
static_assert(!tarnel::most_features_first(FEWER_FIRST));
static_assert(!tarnel::most_features_first(SAME_TWICE));
static_assert(!tarnel::most_features_first(PORTABLE_BEFORE_ANOTHER));
static_assert(!tarnel::most_features_first(NO_PORTABLE));

// Each list runs from the most features asked for to none (checked above,
// and by each list's static_assert), so the first row this processor runs is
// the one to take; the public function's first call puts that row's function in
// place of the one that chooses, and later calls go straight to it.
template <auto& rows>
void expect_first_call_takes_first_runnable_row(const char* operation, void (*call)()) {
  const auto* fastest = &rows[0];
  while (!tarnel::runs_here(*fastest)) ++fastest;
  call();
  EXPECT_EQ(tarnel::ChosenPath<rows>::current(), fastest->function)
      << operation << " should take its " << fastest->name << " path";
  call();
  EXPECT_EQ(tarnel::ChosenPath<rows>::current(), fastest->function) << operation;
}

TEST(TarnelPaths, EachOperationTakesItsFastestPathThatRunsHere) {
  expect_first_call_takes_first_runnable_row<tarnel::PACK_PATHS>("pack", [] {
    std::array<uint8_t, TARNEL_WORKMEM_SIZE> workmem{};
    std::array<uint8_t, TARNEL_MAX_PACKED_SIZE(3)> packed{};
    const uint8_t block[] = {'a', 'b', 'c'};
    EXPECT_GT(tarnel_pack(block, packed.data(), 3, workmem.data()), 0);
  });
  expect_first_call_takes_first_runnable_row<tarnel::DEPACK_PATHS>("depack", [] {
    const uint8_t stream[] = {'a'};
    uint8_t restored[1];
    EXPECT_EQ(tarnel_depack(stream, restored, 1, 1, 1), 1);
  });
  expect_first_call_takes_first_runnable_row<tarnel::CRC32_PATHS>("crc32", [] {
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(tarnel_crc32(digits, 9), 0xCBF43926u);
  });
}

#if TARNEL_X86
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
#endif

}  // namespace
