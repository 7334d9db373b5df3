// The Tarnel decompressor. Every read of the source and every write of the
// destination is checked before it happens, so any input whatever, however
// damaged or hostile, ends in success or in the failure result.
//
// Two loops share one cursor. The careful loop decodes one token at a time
// with every read checked, exactly as the format reads. The fast loop runs
// while both buffers have room to spare, so that it needs no check beyond its
// loop condition: it copies up to 16 literal bytes at once, finds where both
// gamma codes of a match end from two leading-zero counts, reads their values
// from a table and copies matches 16 or 32 bytes at a time. The careful loop
// takes the first bytes of a block, the last ones, and any token whose codes
// are too long for the fast loop's window.
#include <cassert>
#include <cstdint>
#include <cstring>

#include "tarnel.h"
#include "tarnel_depack_paths.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TARNEL_DEPACK_X86 1
#endif

namespace tarnel {
namespace {

constexpr uint64_t kAllBits = ~uint64_t{0};

// ---------------------------------------------------------------------------
// Tag words

uint32_t load_tag_word(const uint8_t* at) { return at[0] | (uint32_t{at[1]} << 8); }

// ---------------------------------------------------------------------------
// The state of one call

struct Cursor {
  const uint8_t* source;
  uint8_t* destination;
  uint32_t source_length;
  uint32_t length;
  uint32_t in = 1;   // the next unread packed byte; byte 0 is block byte 0
  uint32_t out = 1;  // bytes produced so far
  // The unread control bits of the current tag word, from bit 63 down, with
  // 0s below them; bit_count of them, 0 to 16.
  uint64_t bits = 0;
  uint32_t bit_count = 0;
};

struct Match {
  uint32_t length;
  uint32_t offset;
};

// A match's length and the high part of its offset, shifted into place, from
// its two gamma values. Both values may exceed 16 bits here; the format keeps
// the low 16 bits of the length and the low 8 of the high part.
uint32_t match_length(uint32_t length_code) { return (length_code + 2) & 0xFFFF; }
uint32_t high_offset(uint32_t high_code) { return ((high_code - 2) & 0xFF) << 8; }

Match make_match(uint32_t length_code, uint32_t high_code, uint32_t low) {
  return {match_length(length_code), high_offset(high_code) + low + 1};
}

// A match may copy only bytes already produced and may not run past the end.
bool match_fits(Match match, uint32_t produced, uint32_t left) {
  return match.offset <= produced && match.length <= left;
}

// ---------------------------------------------------------------------------
// The careful loop: one token, every read checked

bool read_bit(Cursor& c, uint32_t& bit) {
  if (c.bit_count == 0) {
    if (c.source_length - c.in < 2) return false;
    c.bits = uint64_t{load_tag_word(c.source + c.in)} << 48;
    c.in += 2;
    c.bit_count = 16;
  }
  bit = static_cast<uint32_t>(c.bits >> 63);
  c.bits <<= 1;
  --c.bit_count;
  return true;
}

bool read_byte(Cursor& c, uint32_t& value) {
  if (c.in >= c.source_length) return false;
  value = c.source[c.in++];
  return true;
}

// A gamma code may be of any length; its value wraps modulo 65536.
bool read_gamma(Cursor& c, uint32_t& value) {
  uint32_t v = 1;
  uint32_t data, more;
  do {
    if (!read_bit(c, data) || !read_bit(c, more)) return false;
    v = ((v << 1) | data) & 0xFFFF;
  } while (more);
  value = v;
  return true;
}

// Copies out[from, to) one byte at a time, lowest first: a match that
// overlaps the bytes it produces repeats its last `offset` bytes.
void copy_bytes(uint8_t* destination, uint32_t from, uint32_t to, uint32_t offset) {
  for (uint32_t at = from; at < to; ++at) destination[at] = destination[at - offset];
}

// Copies a match that fits, at any position; the fast copies of `Moves` where
// the buffer has room for their overshoot.
template <class Moves>
void copy_match(Cursor& c, Match match) {
  uint32_t at = c.out;
  const uint32_t end = c.out + match.length;
  // The short-offset patterns read the 16 bytes before the copy.
  if (at < 16) {
    const uint32_t lead_end = end < 16 ? end : 16;
    copy_bytes(c.destination, at, lead_end, match.offset);
    at = lead_end;
  }
  if (c.length > Moves::kOvershoot) {
    const uint32_t fast_limit = c.length - Moves::kOvershoot;
    const uint32_t fast_end = end < fast_limit ? end : fast_limit;
    if (at < fast_end) {
      Moves::copy_match(c.destination + at, c.destination + at - match.offset, fast_end - at);
      at = fast_end;
    }
  }
  copy_bytes(c.destination, at, end, match.offset);
  c.out = end;
}

template <class Moves>
bool careful_token(Cursor& c) {
  uint32_t is_match;
  if (!read_bit(c, is_match)) return false;
  if (!is_match) {
    uint32_t literal;
    if (!read_byte(c, literal)) return false;
    c.destination[c.out++] = static_cast<uint8_t>(literal);
    return true;
  }
  uint32_t length_code, high_code, low;
  if (!read_gamma(c, length_code) || !read_gamma(c, high_code) || !read_byte(c, low)) {
    return false;
  }
  const Match match = make_match(length_code, high_code, low);
  if (!match_fits(match, c.out, c.length - c.out)) return false;
  copy_match<Moves>(c, match);
  return true;
}

// ---------------------------------------------------------------------------
// The fast loop

// An iteration reads at most source[in .. in + kFastSourceReach - 1]: a tag
// word, then the 16 bytes that the literal copy loads; or a tag word, up to 15
// literals, the next three tag words and the offset byte after them.
constexpr uint32_t kFastSourceReach = 2 + 15 + 7;
// It writes destination[out .. out + 15] with literals; a match copy checks
// its own room.
constexpr uint32_t kFastDestinationReach = 16;

// Two tag words that stand next to each other, the first in bits 31..16.
uint32_t load_two_tag_words(const uint8_t* at) {
  uint32_t bytes;
  std::memcpy(&bytes, at, sizeof bytes);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  bytes = __builtin_bswap32(bytes);
#endif
  // Each word is stored low byte first, so the first one is the low half.
  return (bytes >> 16) | (bytes << 16);
}

// The continuation bits of a match's two gamma codes, counting the kind bit in
// bit 63: every code is pairs of (data, continuation) bits, so all of them
// fall at even distances from the kind bit, and the data bits at odd ones.
constexpr uint64_t kContinuationBits = 0x2AAAAAAAAAAAAAAA;
constexpr uint64_t kDataBits = 0x5555555555555555;

// The data bits at bits 62, 60, ..., 0 of `window`, packed together into a
// 32-bit value with the first in bit 31.
uint32_t gather_data_bits(uint64_t window) {
  uint64_t x = window & kDataBits;
  x = (x | (x >> 1)) & 0x3333333333333333;
  x = (x | (x >> 2)) & 0x0F0F0F0F0F0F0F0F;
  x = (x | (x >> 4)) & 0x00FF00FF00FF00FF;
  x = (x | (x >> 8)) & 0x0000FFFF0000FFFF;
  x = (x | (x >> 16)) & 0x00000000FFFFFFFF;
  return static_cast<uint32_t>(x);
}

// The longest gamma code that GammaValues knows, in pairs: every high offset
// part, and nearly every match length of a real stream.
constexpr uint32_t kTablePairs = 7;

// The value of every gamma code of up to kTablePairs pairs, by its bits
// without the last continuation bit (which is 0). The continuation bits before
// that one are all 1, so codes of different lengths never share an index.
struct GammaValues {
  uint8_t value[1u << (2 * kTablePairs - 1)];
};

constexpr GammaValues make_gamma_values() {
  GammaValues t{};
  for (uint32_t pairs = 1; pairs <= kTablePairs; ++pairs) {
    for (uint32_t data = 0; data < (1u << pairs); ++data) {
      uint32_t index = (data >> (pairs - 1)) & 1;
      for (uint32_t i = pairs - 1; i-- > 0;) index = (index << 2) | 2 | ((data >> i) & 1);
      t.value[index] = static_cast<uint8_t>((1u << pairs) | data);
    }
  }
  return t;
}

constexpr GammaValues kGammaValues = make_gamma_values();
static_assert(kGammaValues.value[0b0] == 2 && kGammaValues.value[0b1] == 3);
static_assert(kGammaValues.value[0b110] == 6 && kGammaValues.value[0b01011] == 9);
static_assert(kGammaValues.value[0b1111111111111] == 255);

// Where a match's codes may end in its window: at the continuation bits among
// the unread bits of the current word and the two words after it. A third
// word would let longer tokens through the fast loop but cost five
// instructions on every match, and paid nothing. The lowest two bits, which
// the window never reaches, stand for "no end found".
constexpr uint32_t kNoEndAt = 62;

struct CodeEndCandidates {
  uint64_t by_unread[17];  // by the unread bits of the current word, 1 to 16
};

constexpr CodeEndCandidates make_code_end_candidates() {
  constexpr uint64_t kNoEnd = 3;
  CodeEndCandidates t{};
  for (uint32_t unread = 1; unread <= 16; ++unread) {
    t.by_unread[unread] =
        (((kAllBits << (32 - unread)) & kContinuationBits) >> (16 - unread)) | kNoEnd;
  }
  return t;
}

constexpr CodeEndCandidates kCodeEndCandidates = make_code_end_candidates();

enum class FastResult { kLeft, kFailed };

constexpr uint64_t kTopBit = uint64_t{1} << 63;

// Decodes tokens while both buffers have room for a whole iteration; returns
// kLeft when it stops, with the cursor at a token boundary, and kFailed where
// the stream breaks a rule.
template <class Moves>
FastResult fast_tokens(Cursor& c) {
  if (c.source_length < kFastSourceReach || c.length < kFastDestinationReach || c.out < 16 ||
      c.out > c.length - kFastDestinationReach) {
    return FastResult::kLeft;
  }
  const uint8_t* in = c.source + c.in;
  const uint8_t* const in_fast_end = c.source + (c.source_length - kFastSourceReach);
  uint8_t* out = c.destination + c.out;
  uint8_t* const out_fast_end = c.destination + (c.length - kFastDestinationReach);
  uint8_t* const out_end = c.destination + c.length;
  // Addresses as integers for the test that a match fits, since a damaged
  // stream may give one that starts before the block or ends far past it.
  const uintptr_t block_start = reinterpret_cast<uintptr_t>(c.destination);
  const uintptr_t copy_end_limit = reinterpret_cast<uintptr_t>(out_end) - Moves::kOvershoot;
  // Here the unread bits are followed by a marker bit, so that counting
  // leading zeros stops at the end of the tag word. The bits below the marker
  // may be anything.
  uint64_t bits = c.bits | (kTopBit >> c.bit_count);
  uint32_t bit_count = c.bit_count;
  FastResult result = FastResult::kLeft;

  // The destination's room is checked where `out` moves past a match copy's
  // own check: after a run of literals that ends a tag word, and after a
  // match copied near the end.
  while (in <= in_fast_end) {
    assert(out >= c.destination + 16 && in + kFastSourceReach <= c.source + c.source_length);
    assert(out + kFastDestinationReach <= out_end && bit_count <= 16);
    // Where the tag word is used up, the next one stands here. Loading it
    // before the test took dickens from 304 to 335 MB/s; making the choice
    // itself branch-free cost 12 %, as it lengthens the chain of bit counts
    // that every token waits on.
    const uint64_t next_word = (uint64_t{load_tag_word(in)} << 48) | (kTopBit >> 16);
    const bool word_used_up = bit_count == 0;
    bits = word_used_up ? next_word : bits;
    in += word_used_up ? 2 : 0;
    bit_count = word_used_up ? 16 : bit_count;
    // A run of literal tokens is a run of 0 kind bits: copy 16 bytes and keep
    // as many as there were 0 bits.
    const uint32_t literals = static_cast<uint32_t>(__builtin_clzll(bits));
    std::memcpy(out, in, 16);
    in += literals;
    out += literals;
    bits <<= literals;
    bit_count -= literals;
    if (bit_count == 0) {
      if (out > out_fast_end) break;
      continue;
    }

    // A match token. Its control bits continue into the tag words that stand
    // next in the stream, since its own offset byte comes only after them.
    // The window holds the current word with its read bits cleared, the next
    // two of those words, and 0s below them, each word in its own 16 bits,
    // so that where the token ends says at once how many words it took.
    // Both codes must end inside it (kCodeEndCandidates). Lining the words
    // up after the unread bits instead measured the same within this
    // machine's noise (0.99 to 1.02 over the corpus), but this layout is what
    // gives the short input step below. The three words in the low 48 bits,
    // so that the loaded words need no shift, were no faster either (0.99 to
    // 1.01), even with the compiler kept from reordering the sums.
    assert(bit_count >= 1 && literals <= 15);
    const uint32_t kind_at = 16 - bit_count;  // from the top of the window
    const uint64_t current = (bits & ~(kAllBits >> bit_count)) >> kind_at;
    const uint64_t next_words = uint64_t{load_two_tag_words(in)} << 16;
    const uint64_t window = current | next_words;
    const uint64_t code_ends = ~next_words & (~current & kCodeEndCandidates.by_unread[bit_count]);
    const uint32_t length_end = static_cast<uint32_t>(__builtin_clzll(code_ends));
    const uint64_t after_length = code_ends ^ (kTopBit >> length_end);
    const uint32_t high_end = static_cast<uint32_t>(__builtin_clzll(after_length));
    const uint32_t length_span = length_end - kind_at;  // the kind bit and the length code
    const uint32_t high_span = high_end - length_end;

    // The codes' values: by table for codes of up to kTablePairs pairs,
    // which took dickens from 384 to 440 MB/s, else by gathering the data bits.
    // A code that ends past the window makes one of the two spans 16 or more.
    uint32_t length, offset_high;
    static_assert(2 * kTablePairs < 16);
    if (__builtin_expect((length_span | high_span) < 16, 1)) {
      const uint64_t length_index =
          (window >> (64 - length_end)) & ((uint64_t{1} << (length_span - 1)) - 1);
      const uint64_t high_index =
          (window >> (64 - high_end)) & ((uint64_t{1} << (high_span - 1)) - 1);
      // The table's values are 2 to 255, so neither of these wraps.
      length = kGammaValues.value[length_index] + 2u;
      offset_high = (kGammaValues.value[high_index] - 2u) << 8;
    } else {
      if (high_end >= kNoEndAt) break;
      const uint32_t length_pairs = length_span / 2;
      const uint32_t high_pairs = high_span / 2;
      const uint32_t data = gather_data_bits(window << kind_at);
      const uint32_t length_code = (data >> (32 - length_pairs)) | (1u << length_pairs);
      const uint32_t high_code =
          ((data >> (32 - length_pairs - high_pairs)) & ((1u << high_pairs) - 1)) |
          (1u << high_pairs);
      length = match_length(length_code);
      offset_high = high_offset(high_code);
    }

    // The token ends at bit high_end of the window, in word high_end / 16 of
    // it: its offset byte follows the words before that one, and the rest of
    // that word is unread. The marker goes where the next tag word starts: at
    // the start of one of the window's two words, or right below them.
    // (high_end >> 3) | 1 is 2 * (high_end / 16) + 1 in two steps; the sum as
    // written took three, on the way to the next token's tag words: 0.4 to
    // 5 % slower over the corpus.
    in += (high_end >> 3) | 1;
    bits = ((window | 0x8000800080008000) << 1) << high_end;
    bit_count = ~high_end & 15;
    const Match match{length, offset_high + in[-1] + 1};

    // A match with room for the copy's overshoot fits if its offset does.
    // Comparing addresses took five instructions from every match.
    const uintptr_t to = reinterpret_cast<uintptr_t>(out);
    const uintptr_t from = to - match.offset;
    if (__builtin_expect(from >= block_start && to + match.length <= copy_end_limit, 1)) {
      Moves::copy_match(out, out - match.offset, match.length);
      out += match.length;
    } else {
      const auto produced = static_cast<uint32_t>(out - c.destination);
      const auto left = static_cast<uint32_t>(out_end - out);
      if (!match_fits(match, produced, left)) {
        result = FastResult::kFailed;
        break;
      }
      c.out = produced;
      copy_match<Moves>(c, match);
      out = c.destination + c.out;
      if (out > out_fast_end) break;
    }
  }
  c.in = static_cast<uint32_t>(in - c.source);
  c.out = static_cast<uint32_t>(out - c.destination);
  c.bits = bits & ~(kAllBits >> bit_count);
  c.bit_count = bit_count;
  return result;
}

template <class Moves>
uint16_t depack(const uint8_t* source, uint8_t* destination, uint16_t length,
                uint16_t source_length, uint16_t capacity) {
  const uint16_t failed = static_cast<uint16_t>(length + 1);
  if (length == 0 || length > capacity || source_length == 0) return failed;

  Cursor c{source, destination, source_length, length};
  destination[0] = source[0];
  while (c.out < c.length) {
    if (fast_tokens<Moves>(c) == FastResult::kFailed) return failed;
    if (c.out < c.length && !careful_token<Moves>(c)) return failed;
  }
  return length;
}

// ---------------------------------------------------------------------------
// Copies

// For an offset below 16, which bytes of the 16 before the copy start make
// the first 16 bytes of the copy: byte j repeats byte j mod offset of the
// last `offset` ones.
struct ShortOffsetPatterns {
  uint8_t source[16][32];  // [offset][j] for j < 32, as an index into those 16 bytes
  uint8_t step16[16];      // the largest multiple of offset up to 16
  uint8_t step32[16];      // the largest multiple of offset up to 32
};

constexpr ShortOffsetPatterns make_short_offset_patterns() {
  ShortOffsetPatterns p{};
  for (uint32_t offset = 1; offset < 16; ++offset) {
    for (uint32_t j = 0; j < 32; ++j)
      p.source[offset][j] = static_cast<uint8_t>(16 - offset + j % offset);
    p.step16[offset] = static_cast<uint8_t>(16 - 16 % offset);
    p.step32[offset] = static_cast<uint8_t>(32 - 32 % offset);
  }
  return p;
}

constexpr ShortOffsetPatterns kPatterns = make_short_offset_patterns();
static_assert(kPatterns.source[3][0] == 13 && kPatterns.source[3][3] == 13 &&
              kPatterns.source[3][17] == 15);
static_assert(kPatterns.step16[3] == 15 && kPatterns.step32[3] == 30 && kPatterns.step16[8] == 16);

// Copies at least `count` bytes from `from` to `to` in steps of `step`
// bytes, rounding up. With `from` at least `step` bytes before `to`, each step
// reads only bytes written before it.
template <uint32_t step>
void copy_in_steps(uint8_t* to, const uint8_t* from, uint32_t count) {
  uint32_t i = 0;
  do {
    std::memcpy(to + i, from + i, step);
    i += step;
  } while (i < count);
}

// Plain C++. Moves of 16 bytes compile to single loads and stores
// wherever the processor has them.
struct PortableMoves {
  // copy_match may write this many bytes past the end of the match.
  static constexpr uint32_t kOvershoot = 16;

  // Copies `count` bytes from `from`, which lies before `to` in the same
  // buffer, to `to`, writing to[0 .. count + kOvershoot - 1]. The 16 bytes
  // before `to` are produced.
  static void copy_match(uint8_t* to, const uint8_t* from, uint32_t count) {
    const auto offset = static_cast<uint32_t>(to - from);
    // The common case falls through: with the short offsets laid out first,
    // this path ran 14 % slower over the corpus.
    if (__builtin_expect(offset >= 16, 1)) {
      copy_in_steps<16>(to, from, count);
      return;
    }
    uint8_t pattern[16];
    for (uint32_t j = 0; j < 16; ++j) pattern[j] = to[kPatterns.source[offset][j] - 16];
    const uint32_t step = kPatterns.step16[offset];
    uint32_t i = 0;
    do {
      std::memcpy(to + i, pattern, 16);
      i += step;
    } while (i < count);
  }
};

#ifdef TARNEL_DEPACK_X86
#define TARNEL_AVX2 __attribute__((target(TARNEL_TARGET_DEPACK_AVX2)))

// The first 32 bytes of an AVX2 copy, made without a branch on the offset:
// two loads of 16 bytes, each put through a byte shuffle. Below 16 the
// offset's pattern from the 16 bytes before the copy, twice; from 16 up the
// bytes from the offset back, and the 16 after them, unchanged. By the
// offset, or 16 for any offset from 16 up.
struct FirstCopySteps {
  uint8_t shuffle[17][32];  // for the first 16 bytes, then the second 16
};

constexpr FirstCopySteps make_first_copy_steps() {
  FirstCopySteps t{};
  for (uint32_t offset = 1; offset <= 16; ++offset) {
    for (uint32_t j = 0; j < 32; ++j) {
      t.shuffle[offset][j] =
          offset == 16 ? static_cast<uint8_t>(j % 16) : kPatterns.source[offset][j];
    }
  }
  return t;
}

constexpr FirstCopySteps kFirstCopySteps = make_first_copy_steps();
static_assert(kFirstCopySteps.shuffle[16][17] == 1 && kFirstCopySteps.shuffle[3][17] == 15);

struct Avx2Moves {
  static constexpr uint32_t kOvershoot = 32;

  TARNEL_AVX2 static void copy_match(uint8_t* to, const uint8_t* from, uint32_t count) {
    const auto offset = static_cast<uint32_t>(to - from);
    // Most matches are 32 bytes or shorter, so one step does them. Taking
    // the short offsets there without a branch made xml 3 to 8 % and ooffice
    // 5 % faster, the other files within noise (dickens -5 to +2 %); doing
    // the same for every step of a longer copy, with the step's length from
    // the table, cost nci 12 %, as its copies' many exits then wait on that
    // load.
    const uint32_t plan = offset < 16 ? offset : 16;
    const uint8_t* const source = offset < 16 ? to - 16 : from;
    const uint8_t* const shuffle = kFirstCopySteps.shuffle[plan];
    // The second load comes after the first store: from offsets 16 to 31 it
    // reads bytes that the first one wrote. Below 16 it loads the same 16
    // bytes again, and `plan & 16` is 0.
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(to),
        _mm_shuffle_epi8(first, _mm_loadu_si128(reinterpret_cast<const __m128i*>(shuffle))));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + (plan & 16)));
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(to + 16),
        _mm_shuffle_epi8(second, _mm_loadu_si128(reinterpret_cast<const __m128i*>(shuffle + 16))));
    if (__builtin_expect(count <= 32, 1)) return;

    // 32 bytes a step as two moves of 16, as above. One branch for every
    // offset from 16 up was faster than a third one for moves of 32 bytes
    // from offset 32 up, which cost 8 % over the corpus.
    if (offset >= 16) {
      uint32_t i = 32;
      do {
        std::memcpy(to + i, from + i, 16);
        std::memcpy(to + i + 16, from + i + 16, 16);
        i += 32;
      } while (i < count);
      return;
    }
    // The pattern repeats every `offset` bytes, so the next step starts at
    // the last multiple of the offset within the 32 bytes written.
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to - 16));
    const __m256i pattern = _mm256_shuffle_epi8(
        _mm256_broadcastsi128_si256(before),
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kPatterns.source[offset])));
    const uint32_t step = kPatterns.step32[offset];
    for (uint32_t i = step; i < count; i += step) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i), pattern);
    }
  }
};
#endif

}  // namespace

// ---------------------------------------------------------------------------
// Paths

uint16_t depack_portable(const uint8_t* source, uint8_t* destination, uint16_t length,
                         uint16_t source_length, uint16_t capacity) {
  return depack<PortableMoves>(source, destination, length, source_length, capacity);
}

#ifdef TARNEL_DEPACK_X86
TARNEL_AVX2 __attribute__((flatten)) uint16_t depack_avx2(const uint8_t* source,
                                                          uint8_t* destination, uint16_t length,
                                                          uint16_t source_length,
                                                          uint16_t capacity) {
  return depack<Avx2Moves>(source, destination, length, source_length, capacity);
}
#endif

namespace {

constexpr PathFunction<DepackFunction> DEPACK_FUNCTIONS[] = {
#if TARNEL_X86
    {Path::depack_avx2, depack_avx2},
#else
    {Path::depack_avx2, nullptr},
#endif
    {Path::depack_portable, depack_portable},
};
static_assert(follows_paths_of(Operation::depack, DEPACK_FUNCTIONS));

}  // namespace

DepackFunction depack_function(Path path) {
  return function_for(Operation::depack, DEPACK_FUNCTIONS, path);
}

}  // namespace tarnel

extern "C" uint16_t tarnel_depack(const uint8_t* source, uint8_t* destination, uint16_t length,
                                  uint16_t source_length, uint16_t capacity) {
  using namespace tarnel;
  return depack_function(chosen_path(Operation::depack))(source, destination, length, source_length,
                                                         capacity);
}
