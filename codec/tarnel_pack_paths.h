// The compressor's instruction-set paths, each with tarnel_pack's contract and
// each writing exactly the same stream. tarnel_pack chooses one at run time;
// the tests call each of them directly.
#pragma once

#include <cstdint>

namespace tarnel {

// Runs on any processor.
uint16_t pack_portable(const uint8_t* source, uint8_t* destination, uint16_t length, void* workmem);

#if defined(__x86_64__) || defined(__i386__)
#define TARNEL_PACK_HAS_AVX2 1
// Needs a processor that runs AVX2.
uint16_t pack_avx2(const uint8_t* source, uint8_t* destination, uint16_t length, void* workmem);
#else
#define TARNEL_PACK_HAS_AVX2 0
#endif

}  // namespace tarnel
