// The compressor's hash table: one 16-bit slot per index, each holding the
// latest position entered with that index (see tarnel_pack_loop.h for how an
// empty slot reads). The stream depends on every parameter here, so none of
// them is a tuning knob.
#pragma once

#include <cstdint>

#include "tarnel.h"

namespace tarnel {

inline constexpr unsigned HASH_BITS = 14;
inline constexpr unsigned HASH_SLOTS = 1u << HASH_BITS;
inline constexpr unsigned WORKMEM_SIZE = HASH_SLOTS * sizeof(uint16_t);
static_assert(WORKMEM_SIZE == TARNEL_WORKMEM_SIZE);

inline constexpr unsigned HASH_MULTIPLIER = 317;

// In an unnamed namespace: a path's file may include this header after its
// target, and the copy compiled for that target then stays in the file.
namespace {

// The slot index of the four bytes b0..b3: h = ((b0 * 317 + b1) * 317 + b2) * 317 + b3
// in 16-bit arithmetic, of which the low 14 bits count. Since 2^14 divides 2^16 the
// wrap-around at 16 bits changes nothing in the low 14, which is why the sum
// below, taken modulo 2^14, is the same hash.
constexpr uint32_t position_hash(uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3) {
  constexpr uint32_t m1 = HASH_MULTIPLIER;
  constexpr uint32_t m2 = m1 * m1;
  constexpr uint32_t m3 = m2 * m1;
  return (b0 * m3 + b1 * m2 + b2 * m1 + b3) & (HASH_SLOTS - 1);
}

static_assert(position_hash('a', 'b', 'c', 'a') == 12015);
static_assert(position_hash(0xFF, 0xFF, 0xFF, 0xFF) == 4244);
static_assert(position_hash(0, 0, 0, 0) == 0);

}  // namespace

}  // namespace tarnel
