// The functions of the decompressor's paths, each with tarnel_depack's
// contract and the same results. tarnel_depack.cpp lists them in the order
// of paths_of(Operation::depack).
#pragma once

#include <cstdint>

#include "tarnel_paths.h"

namespace tarnel {

uint16_t depack_portable(const uint8_t* source, uint8_t* destination, uint16_t length,
                         uint16_t source_length, uint16_t capacity);
#if TARNEL_X86
uint16_t depack_avx2(const uint8_t* source, uint8_t* destination, uint16_t length,
                     uint16_t source_length, uint16_t capacity);
#endif

}  // namespace tarnel
