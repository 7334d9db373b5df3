// The compressor's instruction-set paths, each with tarnel_pack's contract and
// each writing exactly the same stream. tarnel_pack chooses one at run time;
// the tests call each of them directly.
#pragma once

#include <cstdint>

namespace tarnel {

// Runs on any processor.
uint16_t pack_portable(const uint8_t* source, uint8_t* destination, uint16_t length, void* workmem);

}  // namespace tarnel
