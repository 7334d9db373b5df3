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

}  // namespace
