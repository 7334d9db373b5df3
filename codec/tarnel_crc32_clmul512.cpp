// The CRC-32 path that folds 64 bytes a multiply with VPCLMULQDQ on 512-bit
// registers: each multiply covers four 128-bit lanes, twice the 256-bit
// path's two, for the same issue rate (one every two cycles on Zen 5, whatever
// the width), which the 256-bit path already meets.
//
// Four registers hold sixteen consecutive chunks of 16 bytes and advance 256
// bytes at a time. At the end, chunk j folds onto chunk j + 8 and then onto
// chunk j + 4, which leaves the four consecutive chunks that the 128-bit code
// takes over with, as the 256-bit path does.
#include "tarnel_crc32_paths.h"

#if TARNEL_X86

#include <immintrin.h>

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "tarnel_crc32_fold_constants.h"

TARNEL_PATH_TARGET(CRC32_PATHS, crc32_clmul512, "avx512f,vpclmulqdq,pclmul,avx2,sse4.1")
#define TARNEL_PATH_FILE
#include "tarnel_crc32_clmul.h"

namespace tarnel {
namespace {

__m512i load512(const uint8_t* at) { return _mm512_loadu_si512(at); }

// `constants` as for fold(), in each of the four 128-bit lanes.
__m512i pair512(uint64_t low_lane, uint64_t high_lane) {
  const long long low = static_cast<long long>(low_lane);
  const long long high = static_cast<long long>(high_lane);
  return _mm512_set_epi64(high, low, high, low, high, low, high, low);
}

// Every 128-bit lane of v times x^d, plus `next`: the two products and
// `next` in one three-way XOR (truth table 0x96).
__m512i fold512(__m512i v, __m512i constants, __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(v, constants, 0x00),
                                   _mm512_clmulepi64_epi128(v, constants, 0x11), next, 0x96);
}

}  // namespace

uint32_t crc32_clmul512(uint32_t crc, const uint8_t* data, size_t length) {
  if (length < 256) return crc32_fold128(crc, data, length);
  __m512i z0 = _mm512_xor_si512(load512(data), _mm512_castsi128_si512(initial_register(crc)));
  __m512i z1 = load512(data + 64), z2 = load512(data + 128), z3 = load512(data + 192);
  const __m512i by2048 = pair512(FOLD_2048_HIGH, FOLD_2048_LOW);
  size_t at = 256;
  for (; length - at >= 256; at += 256) {
    const uint8_t* chunk = data + at;
    z0 = fold512(z0, by2048, load512(chunk));
    z1 = fold512(z1, by2048, load512(chunk + 64));
    z2 = fold512(z2, by2048, load512(chunk + 128));
    z3 = fold512(z3, by2048, load512(chunk + 192));
  }
  const __m512i by1024 = pair512(FOLD_1024_HIGH, FOLD_1024_LOW);
  const __m512i by512 = pair512(FOLD_512_HIGH, FOLD_512_LOW);
  const __m512i last = fold512(fold512(z0, by1024, z2), by512, fold512(z1, by1024, z3));
  // Through memory into the four lanes: one store, whose four loads are
  // forwarded from it, and no extract that GCC 12 warns about.
  __m128i lanes[4];
  _mm512_storeu_si512(lanes, last);
  // GCC 12 leaves the upper halves dirty across the call below and on to
  // the caller, where Intel processors would then run SSE code with a false
  // dependency on them and may hold a lower AVX-512 clock: clear them here,
  // with the lanes safe in memory.
  _mm256_zeroupper();
  return finish_four_lanes(lanes, data, at, length);
}

}  // namespace tarnel

TARNEL_PATH_TARGET_END()

#endif  // TARNEL_X86
