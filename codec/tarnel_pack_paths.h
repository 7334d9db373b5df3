// The functions of the compressor's paths, each with tarnel_pack's contract
// and each writing exactly the same stream. tarnel_pack.cpp lists them in the
// order of paths_of(Operation::pack).
#pragma once

#include <cstdint>

#include "tarnel_paths.h"

namespace tarnel {

uint16_t pack_portable(const uint8_t* source, uint8_t* destination, uint16_t length, void* workmem);
#if TARNEL_X86
uint16_t pack_avx2(const uint8_t* source, uint8_t* destination, uint16_t length, void* workmem);
#endif

}  // namespace tarnel
