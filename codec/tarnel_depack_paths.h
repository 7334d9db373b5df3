// The decompressor's paths, each with tarnel_depack's contract and the same
// results.
#pragma once

#include <cstdint>

#include "tarnel_paths.h"

namespace tarnel {

using DepackFunction = uint16_t (*)(const uint8_t* source, uint8_t* destination, uint16_t length,
                                    uint16_t source_length, uint16_t capacity);

// Asks for no processor features, so it stands outside the x86 guard and keeps the table from ever
// being empty.
uint16_t depack_portable(const uint8_t* source, uint8_t* destination, uint16_t length,
                         uint16_t source_length, uint16_t capacity);
#if TARNEL_X86
uint16_t depack_avx2(const uint8_t* source, uint8_t* destination, uint16_t length,
                     uint16_t source_length, uint16_t capacity);
#endif

// Row order matters: a new path goes above those that ask for fewer features. The first mask here
// has four flags, the last is 0.
inline constexpr PathRow<DepackFunction> DEPACK_PATHS[] = {
#if TARNEL_X86
    {"AVX2", CPU_AVX2 | CPU_BMI1 | CPU_BMI2 | CPU_LZCNT, depack_avx2},
#endif
    {"portable", 0, depack_portable},
};
// Checked at compile time, so a misplaced row stops the build.
static_assert(most_features_first(DEPACK_PATHS),
              "rows go from the most features to none, no two asking for the same");

}  // namespace tarnel
