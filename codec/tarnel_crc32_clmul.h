// CRC-32 by carry-less multiplication on x86: the folding code of its
// paths, the 128-bit one (tarnel_crc32_clmul128.cpp) and the 256-bit one
// (tarnel_crc32_clmul256.cpp), whose 128-bit end the 512-bit one
// (tarnel_crc32_clmul512.cpp) shares; each compiles its own copy for its own
// target.
//
// A CRC is the remainder of the message, read as a polynomial over GF(2), by
// the polynomial P. Remainders add, so the message can be cut into 16-byte
// chunks: a register V that holds the remainder-equivalent of everything so
// far absorbs the next chunk C as V * x^128 + C. Multiplying a 128-bit V by
// x^d costs two carry-less multiplies of its 64-bit halves by the constants
// x^(d+64) mod P and x^d mod P, whose products (95 bits each) fit back into
// 128 bits without any reduction. Several registers folded side by side, d
// apart, keep the multiplier busy instead of waiting on one chain; at the end
// they fold into one, the last partial chunk is shifted in, and a Barrett
// reduction gives the 32-bit remainder.
//
// The constants and the whole scheme, operation for operation, are derived
// and checked against an independent CRC-32 by tools/crc32_fold_constants.py.
// The bit order is the reflected one of the CRC: the first byte's lowest bit
// is the message's highest coefficient, which is bit 0 of a little-endian
// load, so no byte or bit reversal is ever needed.
//
// Four lanes, because four already hide the multiply's latency.
#pragma once

#ifndef TARNEL_PATH_FILE
#error "only a path's file includes the loops, after its target"
#endif

#include "tarnel_crc32_fold_constants.h"
#include "tarnel_crc32_paths.h"  // and with it every standard header the loops use

namespace tarnel {
namespace {

using namespace crc32_constants;

// Byte-shuffle patterns for a last partial chunk of r bytes: the 16 bytes from
// index r on. Byte k of the pattern is k + r while that stays below 16 (bit 7
// clear: keep byte k + r) and has bit 7 set from there on.
alignas(16) constexpr uint8_t SHIFT_PATTERNS[32] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F,
};

inline __m128i load128(const uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

inline __m128i pair(uint64_t low_lane, uint64_t high_lane) {
  return _mm_set_epi64x(static_cast<long long>(high_lane), static_cast<long long>(low_lane));
}

// v * x^d, where `constants` holds x^(d+64) in its low lane and x^d in its high.
inline __m128i fold(__m128i v, __m128i constants) {
  return _mm_xor_si128(_mm_clmulepi64_si128(v, constants, 0x00),
                       _mm_clmulepi64_si128(v, constants, 0x11));
}

// Appends the last `r` bytes before `end` (1 to 15 of them) to v. The 16+r
// bytes "v, then the tail" split into r leading bytes, which fold over 128
// bits, and 16 trailing ones: the end of v, then the tail, which is read by
// one load of the 16 bytes before `end` (already-folded bytes included and
// masked off by the blend).
__m128i fold_tail(__m128i v, const uint8_t* end, size_t r) {
  assert(r >= 1 && r <= 15);
  const __m128i pattern = load128(SHIFT_PATTERNS + r);
  const __m128i leading = _mm_shuffle_epi8(v, _mm_xor_si128(pattern, _mm_set1_epi8(-128)));
  const __m128i trailing =
      _mm_blendv_epi8(_mm_shuffle_epi8(v, pattern), load128(end - 16), pattern);
  return _mm_xor_si128(fold(leading, pair(FOLD_128_HIGH, FOLD_128_LOW)), trailing);
}

// The CRC register that the message v stands for leaves, from a register of 0.
uint32_t reduce(__m128i v) {
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
  const __m128i reduce_constants = pair(FOLD_128_LOW, REDUCE_96);
  const __m128i barrett = pair(BARRETT_MU, POLYNOMIAL_33);
  // 128 bits to 96, then to 64: each time the highest coefficients, in the
  // low bits, are multiplied down onto the rest.
  const __m128i y =
      _mm_xor_si128(_mm_clmulepi64_si128(v, reduce_constants, 0x00), _mm_srli_si128(v, 8));
  const __m128i x = _mm_xor_si128(
      _mm_clmulepi64_si128(_mm_and_si128(y, low32), reduce_constants, 0x10), _mm_srli_si128(y, 4));
  // Barrett: the quotient by P of the high 32 bits, then the remainder.
  const __m128i quotient =
      _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x00), low32);
  const __m128i remainder = _mm_xor_si128(x, _mm_clmulepi64_si128(quotient, barrett, 0x10));
  return static_cast<uint32_t>(_mm_extract_epi32(remainder, 1));
}

// Folds data[at..length-1] into the one register v and returns the CRC.
uint32_t finish_one_lane(__m128i v, const uint8_t* data, size_t at, size_t length) {
  const __m128i by128 = pair(FOLD_128_HIGH, FOLD_128_LOW);
  for (; length - at >= 16; at += 16) v = _mm_xor_si128(fold(v, by128), load128(data + at));
  if (at < length) v = fold_tail(v, data + length, length - at);
  return reduce(v) ^ 0xFFFFFFFFu;
}

// Folds data[at..length-1] into four registers that hold consecutive chunks
// (lanes[0] the earliest) and returns the CRC. The lanes are copied into
// locals so that they stay in registers: folding them through the caller's
// array cost a store and a reload per chunk.
uint32_t finish_four_lanes(const __m128i lanes[4], const uint8_t* data, size_t at, size_t length) {
  __m128i x0 = lanes[0], x1 = lanes[1], x2 = lanes[2], x3 = lanes[3];
  const __m128i by512 = pair(FOLD_512_HIGH, FOLD_512_LOW);
  for (; length - at >= 64; at += 64) {
    const uint8_t* chunk = data + at;
    x0 = _mm_xor_si128(fold(x0, by512), load128(chunk));
    x1 = _mm_xor_si128(fold(x1, by512), load128(chunk + 16));
    x2 = _mm_xor_si128(fold(x2, by512), load128(chunk + 32));
    x3 = _mm_xor_si128(fold(x3, by512), load128(chunk + 48));
  }
  const __m128i by128 = pair(FOLD_128_HIGH, FOLD_128_LOW);
  __m128i v = _mm_xor_si128(fold(x0, by128), x1);
  v = _mm_xor_si128(fold(v, by128), x2);
  v = _mm_xor_si128(fold(v, by128), x3);
  return finish_one_lane(v, data, at, length);
}

// The register a running CRC stands for (all ones before the first byte)
// enters by being added to the first four message bytes.
inline __m128i initial_register(uint32_t crc) {
  return _mm_cvtsi32_si128(static_cast<int>(crc ^ 0xFFFFFFFFu));
}

// The CRC-32 of the 128-bit path: one register below 64 bytes, four above.
uint32_t crc32_fold128(uint32_t crc, const uint8_t* data, size_t length) {
  if (length < 16) return crc32_nibble_table(crc, data, length);
  const __m128i first = _mm_xor_si128(load128(data), initial_register(crc));
  if (length < 64) return finish_one_lane(first, data, 16, length);
  const __m128i lanes[4] = {first, load128(data + 16), load128(data + 32), load128(data + 48)};
  return finish_four_lanes(lanes, data, 64, length);
}

// The 256-bit path, with `Multiply::halves<selector>(a, b)` multiplying
// both 128-bit halves of a and b as _mm_clmulepi64_si128 multiplies one:
// VPCLMULQDQ, or a test's copy that does it on each half in turn.
//
// Four 256-bit registers hold eight consecutive chunks and advance 128 bytes
// at a time. At the end, chunk j folds onto chunk j + 4, which leaves the four
// consecutive chunks that the 128-bit code takes over with.
template <class Multiply>
struct Fold256 {
  static __m256i load256(const uint8_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  }

  // Both 128-bit halves of v times x^d; `constants` as for fold(), twice.
  static __m256i fold256(__m256i v, __m256i constants) {
    return _mm256_xor_si256(Multiply::template halves<0x00>(v, constants),
                            Multiply::template halves<0x11>(v, constants));
  }

  static __m256i pair256(uint64_t low_lane, uint64_t high_lane) {
    const long long low = static_cast<long long>(low_lane);
    const long long high = static_cast<long long>(high_lane);
    return _mm256_set_epi64x(high, low, high, low);
  }

  static uint32_t crc32(uint32_t crc, const uint8_t* data, size_t length) {
    if (length < 256) return crc32_fold128(crc, data, length);
    __m256i w0 = _mm256_xor_si256(load256(data), _mm256_castsi128_si256(initial_register(crc)));
    __m256i w1 = load256(data + 32), w2 = load256(data + 64), w3 = load256(data + 96);
    const __m256i by1024 = pair256(FOLD_1024_HIGH, FOLD_1024_LOW);
    size_t at = 128;
    for (; length - at >= 128; at += 128) {
      const uint8_t* chunk = data + at;
      w0 = _mm256_xor_si256(fold256(w0, by1024), load256(chunk));
      w1 = _mm256_xor_si256(fold256(w1, by1024), load256(chunk + 32));
      w2 = _mm256_xor_si256(fold256(w2, by1024), load256(chunk + 64));
      w3 = _mm256_xor_si256(fold256(w3, by1024), load256(chunk + 96));
    }
    const __m256i by512 = pair256(FOLD_512_HIGH, FOLD_512_LOW);
    const __m256i low_pair = _mm256_xor_si256(fold256(w0, by512), w2);
    const __m256i high_pair = _mm256_xor_si256(fold256(w1, by512), w3);
    const __m128i lanes[4] = {
        _mm256_castsi256_si128(low_pair), _mm256_extracti128_si256(low_pair, 1),
        _mm256_castsi256_si128(high_pair), _mm256_extracti128_si256(high_pair, 1)};
    return finish_four_lanes(lanes, data, at, length);
  }
};

}  // namespace
}  // namespace tarnel
