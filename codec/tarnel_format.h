// The Tarnel stream format, as the compressor and the decompressor both see
// it.
//
// A stream is block byte 0, stored unchanged, followed by tokens. A literal
// token carries one byte; a match token repeats `length` bytes from `offset`
// bytes back, and may overlap the bytes it produces. The tokens' control bits
// (a kind bit per token and the gamma codes of a match) are gathered into
// 16-bit tag words, used from bit 15 down and stored low byte first. A tag
// word stands in the stream where the stream had got to when its first bit
// was written, so a reader finds it exactly when it needs that bit.
//
// A match token is its kind bit 1, the gamma code of length - LENGTH_BIAS,
// the gamma code of high + HIGH_OFFSET_BIAS, then the low offset byte, where
// offset - OFFSET_BIAS = high * 256 + low. A gamma code holds a value of 2 or
// more as pairs of (data bit, continuation bit) after its leading 1, most
// significant first; the last continuation bit is 0. A reader keeps the low
// 16 bits of a decoded length and the low 8 bits of a high part, whatever a
// damaged stream holds.
#pragma once

#include <cstdint>

#include "tarnel.h"

namespace tarnel {

inline constexpr uint32_t TAG_BITS = 16;
inline constexpr uint32_t TAG_WORD_BYTES = TAG_BITS / 8;

// Gamma codes start at 2, hence the biases: a length of 4 or more is coded as
// length - 2, a high offset part of 0 or more as high + 2.
inline constexpr uint32_t MIN_GAMMA_VALUE = 2;
inline constexpr uint32_t LENGTH_BIAS = 2;
inline constexpr uint32_t HIGH_OFFSET_BIAS = 2;

// The offset, 1 to 65536, less OFFSET_BIAS, split into a high part (coded)
// and a low byte (stored after the codes).
inline constexpr uint32_t OFFSET_BIAS = 1;
inline constexpr uint32_t OFFSET_LOW_BITS = 8;
inline constexpr uint32_t OFFSET_LOW_BYTES = OFFSET_LOW_BITS / 8;
inline constexpr uint32_t OFFSET_HIGH_MASK = 0xFF;
inline constexpr uint32_t LENGTH_MASK = 0xFFFF;

// A match token has at most this many control bits: the kind bit, the code
// of a length below 65536 and the code of the largest high part.
inline constexpr uint32_t MAX_MATCH_CONTROL_BITS = 1 + 30 + 16;

// The shortest match the compressor writes: four literals cost no more.
inline constexpr uint32_t MIN_MATCH_LENGTH = 4;

static_assert(TARNEL_MAX_BLOCK_LENGTH <= LENGTH_MASK + 1);
static_assert((OFFSET_HIGH_MASK + 1) << OFFSET_LOW_BITS >= TARNEL_MAX_BLOCK_LENGTH);

}  // namespace tarnel
