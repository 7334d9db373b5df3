// The Tarnel stream format, as the compressor and the decompressor both see it.
//
// A stream is block byte 0, stored unchanged, followed by tokens. A literal
// token carries one byte; a match token repeats `length` bytes from `offset`
// bytes back. The tokens' control bits (a kind bit per token and the gamma
// codes of a match) are gathered into 16-bit tag words, used from bit 15 down
// and stored low byte first. A tag word stands in the stream where the stream
// had got to when its first bit was written, so a reader finds it exactly
// when it needs that bit.
#pragma once

#include <cstdint>

#include "tarnel.h"

namespace tarnel {

// The hash table of the compressor: one 16-bit slot per index, each holding
// the latest position entered with that index (see tarnel_pack_loop.h for how
// an empty slot reads).
inline constexpr unsigned kHashBits = 14;
inline constexpr unsigned kHashSlots = 1u << kHashBits;
inline constexpr unsigned kWorkmemSize = kHashSlots * sizeof(uint16_t);
static_assert(kWorkmemSize == TARNEL_WORKMEM_SIZE);

inline constexpr unsigned kHashMultiplier = 317;

// A match shorter than this is never written: four literals cost no more.
inline constexpr unsigned kMinMatchLength = 4;

inline constexpr unsigned kTagBits = 16;

// The slot index of the four bytes b0..b3: h = ((b0 * 317 + b1) * 317 + b2) * 317 + b3
// in 16-bit arithmetic, of which the low 14 bits count. Since 2^14 divides 2^16 the
// wrap-around at 16 bits changes nothing in the low 14, which is why the sum
// below, taken modulo 2^14, is the same hash.
constexpr uint32_t position_hash(uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3) {
  constexpr uint32_t m1 = kHashMultiplier;
  constexpr uint32_t m2 = m1 * m1;
  constexpr uint32_t m3 = m2 * m1;
  return (b0 * m3 + b1 * m2 + b2 * m1 + b3) & (kHashSlots - 1);
}

static_assert(position_hash('a', 'b', 'c', 'a') == 12015);
static_assert(position_hash(0xFF, 0xFF, 0xFF, 0xFF) == 4244);
static_assert(position_hash(0, 0, 0, 0) == 0);

}  // namespace tarnel
