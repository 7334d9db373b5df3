// A plain, obviously correct reading of the Tarnel format, kept beside the
// tests as the oracle that the library's fast paths are checked against. It
// favours clarity over speed everywhere; never tune it.
#pragma once

#include <cstdint>

namespace qelvar::reference {

// The same contracts as tarnel_pack, tarnel_depack and tarnel_crc32.
uint16_t pack(const uint8_t* source, uint8_t* destination, uint16_t length, void* workmem);
uint16_t depack(const uint8_t* source, uint8_t* destination, uint16_t length,
                uint16_t source_length, uint16_t capacity);
uint32_t crc32(const uint8_t* data, uint16_t length);

}  // namespace qelvar::reference
