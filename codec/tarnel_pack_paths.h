// The compressor's paths, each with tarnel_pack's contract and each writing
// exactly the same stream.
#pragma once

#include <cstdint>

#include "tarnel_paths.h"

namespace tarnel {

using PackFunction = uint16_t (*)(const uint8_t* source, uint8_t* destination, uint16_t length,
                                  void* workmem);

uint16_t pack_portable(const uint8_t* source, uint8_t* destination, uint16_t length, void* workmem);
#if TARNEL_X86
uint16_t pack_avx2(const uint8_t* source, uint8_t* destination, uint16_t length, void* workmem);
#endif

inline constexpr PathRow<PackFunction> PACK_PATHS[] = {
#if TARNEL_X86
    {"AVX2", CPU_AVX2, pack_avx2},
#endif
    {"portable", 0, pack_portable},
};
static_assert(most_features_first(PACK_PATHS),
              "rows go from the most features to none, no two asking for the same");

}  // namespace tarnel
