// The decompressor's loops, shared by its instruction-set paths. Each path's
// file instantiates depack with its own kernels, the way it copies a match; as
// in tarnel_pack_loop.h everything sits in an unnamed namespace, so each
// path's file compiles its own copy for its own instruction set.
//
// Every read of the source and every write of the destination is checked
// before it happens, so any input whatever, however damaged or hostile, ends
// in success or in the failure result. Two loops share one cursor. The
// careful loop decodes one token at a time with every read checked, exactly
// as the format reads. The fast loop runs while both buffers have room to
// spare, so that it needs no check beyond its loop condition: it copies up to
// 16 literal bytes at once, finds where both gamma codes of a match end from
// two leading-zero counts, reads their values from a table and copies matches
// with the wide copies of the kernels. The careful loop takes the first bytes
// of a block, the last ones, and any token whose codes are too long for the
// fast loop's bit window.
#pragma once

#ifndef TARNEL_PATH_FILE
#error "only a path's file includes the loops, after its target"
#endif

#include "tarnel_format.h"
#include "tarnel_paths.h"  // every standard header the loops use, before any target

namespace tarnel {
namespace {

constexpr uint64_t ALL_BITS = ~uint64_t{0};
constexpr uint64_t TOP_BIT = uint64_t{1} << 63;

// The leading zeros of a value that is never 0. Saying so spares the test
// for 0 that std::countl_zero needs on every token where the processor lacks
// LZCNT (BSR leaves its result undefined there).
uint32_t leading_zeros(uint64_t nonzero) {
  assert(nonzero != 0);
  if (nonzero == 0) __builtin_unreachable();
  return static_cast<uint32_t>(std::countl_zero(nonzero));
}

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
  // 0s below them; bit_count of them, 0 to TAG_BITS.
  uint64_t bits = 0;
  uint32_t bit_count = 0;
};

struct Match {
  uint32_t length;
  uint32_t offset;
};

// A match's length and the high part of its offset, shifted into place, from
// its two gamma values. Both values may exceed 16 bits here, and a damaged
// stream may give any of them.
uint32_t match_length(uint32_t length_code) { return (length_code + LENGTH_BIAS) & LENGTH_MASK; }
uint32_t high_offset(uint32_t high_code) {
  return ((high_code - HIGH_OFFSET_BIAS) & OFFSET_HIGH_MASK) << OFFSET_LOW_BITS;
}

Match make_match(uint32_t length_code, uint32_t high_code, uint32_t low) {
  return {match_length(length_code), high_offset(high_code) + low + OFFSET_BIAS};
}

// A match may copy only bytes already produced and may not run past the end.
bool match_fits(Match match, uint32_t produced, uint32_t left) {
  return match.offset <= produced && match.length <= left;
}

// ---------------------------------------------------------------------------
// The careful loop: one token, every read checked

bool read_bit(Cursor& c, uint32_t& bit) {
  if (c.bit_count == 0) {
    if (c.source_length - c.in < TAG_WORD_BYTES) return false;
    c.bits = uint64_t{load_tag_word(c.source + c.in)} << (64 - TAG_BITS);
    c.in += TAG_WORD_BYTES;
    c.bit_count = TAG_BITS;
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

// Copies a match that fits, at any position; the wide copy of `Kernels` where
// the bytes before the copy are produced and the buffer has room for its
// overshoot.
template <class Kernels>
void copy_match(Cursor& c, Match match) {
  uint32_t at = c.out;
  const uint32_t end = c.out + match.length;
  if (at < Kernels::LOOKBEHIND) {
    const uint32_t lead_end = end < Kernels::LOOKBEHIND ? end : Kernels::LOOKBEHIND;
    copy_bytes(c.destination, at, lead_end, match.offset);
    at = lead_end;
  }
  if (c.length > Kernels::OVERSHOOT) {
    const uint32_t fast_limit = c.length - Kernels::OVERSHOOT;
    const uint32_t fast_end = end < fast_limit ? end : fast_limit;
    if (at < fast_end) {
      Kernels::wide_copy(c.destination + at, c.destination + at - match.offset, fast_end - at);
      at = fast_end;
    }
  }
  copy_bytes(c.destination, at, end, match.offset);
  c.out = end;
}

template <class Kernels>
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
  copy_match<Kernels>(c, match);
  return true;
}

// ---------------------------------------------------------------------------
// The fast loop's bit window and tables

// A run of literals is copied LITERAL_COPY_BYTES at a time, enough for every
// literal token of one tag word. Loaded from the first byte the iteration
// uses, that copy is what reads furthest past the end of a stream: up to
// LITERAL_COPY_BYTES - 1 bytes, as tarnel.h tells its callers.
constexpr uint32_t LITERAL_COPY_BYTES = 16;
static_assert(LITERAL_COPY_BYTES >= TAG_BITS);
static_assert(LITERAL_COPY_BYTES - 1 == 15,
              "the number of bytes past the stream that tarnel.h names");

// The tag words after the current one that a match's bit window takes in.
constexpr uint32_t BIT_WINDOW_NEXT_WORDS = 2;
constexpr uint32_t BIT_WINDOW_BITS = (1 + BIT_WINDOW_NEXT_WORDS) * TAG_BITS;
static_assert(BIT_WINDOW_BITS <= 64 - 2, "the bit window leaves two bits for the no-end mark");

// The BIT_WINDOW_NEXT_WORDS tag words that stand next to each other at `at`, the
// first in the top bits.
uint32_t load_next_tag_words(const uint8_t* at) {
  uint32_t bytes;
  static_assert(sizeof bytes == BIT_WINDOW_NEXT_WORDS * TAG_WORD_BYTES);
  std::memcpy(&bytes, at, sizeof bytes);
  if constexpr (std::endian::native == std::endian::big) bytes = __builtin_bswap32(bytes);
  // Each word is stored low byte first, so the first one is the low half.
  return (bytes >> TAG_BITS) | (bytes << TAG_BITS);
}

// The continuation bits of a match's two gamma codes, counting the kind bit in
// bit 63: every code is pairs of (data, continuation) bits, so all of them
// fall at even distances from the kind bit, and the data bits at odd ones.
constexpr uint64_t CONTINUATION_BITS = 0x2AAAAAAAAAAAAAAA;
constexpr uint64_t DATA_BITS = 0x5555555555555555;

// The data bits at bits 62, 60, ..., 0 of `bits`, packed together into a
// 32-bit value with the first in bit 31.
uint32_t gather_data_bits(uint64_t bits) {
  uint64_t x = bits & DATA_BITS;
  x = (x | (x >> 1)) & 0x3333333333333333;
  x = (x | (x >> 2)) & 0x0F0F0F0F0F0F0F0F;
  x = (x | (x >> 4)) & 0x00FF00FF00FF00FF;
  x = (x | (x >> 8)) & 0x0000FFFF0000FFFF;
  x = (x | (x >> 16)) & 0x00000000FFFFFFFF;
  return static_cast<uint32_t>(x);
}

// The longest gamma code that GammaValues knows, in pairs: every high offset
// part, and nearly every match length of a real stream.
constexpr uint32_t TABLE_PAIRS = 7;

// The control bits that index GammaValues: all of a code of TABLE_PAIRS pairs
// but its last continuation bit, which says only that the code ends there.
constexpr uint32_t PREFIX_BITS = 2 * TABLE_PAIRS - 1;

// The value of the gamma code that starts PREFIX_BITS control bits, by those
// bits, whatever follows the code: a code of up to TABLE_PAIRS pairs ends at
// its first continuation bit of 0, or after its last data bit. Indexed by a
// fixed number of bits, the table takes them straight from where the code
// starts, without cutting them to the code's length first.
struct GammaValues {
  uint8_t value[1u << PREFIX_BITS];
};

constexpr GammaValues make_gamma_values() {
  GammaValues t{};
  for (uint32_t prefix = 0; prefix < (1u << PREFIX_BITS); ++prefix) {
    const auto bit = [prefix](uint32_t i) { return (prefix >> (PREFIX_BITS - 1 - i)) & 1; };
    uint32_t value = 1;
    for (uint32_t pair = 0; pair < TABLE_PAIRS; ++pair) {
      value = 2 * value + bit(2 * pair);
      if (pair + 1 == TABLE_PAIRS || bit(2 * pair + 1) == 0) break;
    }
    t.value[prefix] = static_cast<uint8_t>(value);
  }
  return t;
}

constexpr GammaValues GAMMA_VALUES = make_gamma_values();
// 00, 10, 1100 and 010110 followed by 1s; 1111111111111 (7 pairs).
static_assert(GAMMA_VALUES.value[0b0001111111111] == 2 && GAMMA_VALUES.value[0b1011111111111] == 3);
static_assert(GAMMA_VALUES.value[0b1100111111111] == 6 && GAMMA_VALUES.value[0b0101101111111] == 9);
static_assert(GAMMA_VALUES.value[0b1111111111111] == 255 && GAMMA_VALUES.value[0] == 2);
// Neither biased value from the table wraps (see fast_tokens).
static_assert(2 * TABLE_PAIRS < TAG_BITS && MIN_GAMMA_VALUE >= HIGH_OFFSET_BIAS);
static_assert((1u << (TABLE_PAIRS + 1)) - 1 <= OFFSET_HIGH_MASK + HIGH_OFFSET_BIAS);

// Where a match's codes may end in its bit window: at the continuation bits
// among the unread bits of the current word and the BIT_WINDOW_NEXT_WORDS
// words after it. A third word would let longer tokens through the fast loop
// but costs every match more than it gains. The lowest two bits, which the
// bit window never reaches, stand for "no end found".
constexpr uint32_t NO_END_AT = 62;
constexpr uint64_t NO_END = 3;
constexpr uint64_t BIT_WINDOW = ALL_BITS << (64 - BIT_WINDOW_BITS);

// The candidates for a match whose kind bit stands `kind_at` bits from the top
// of the bit window, 0 to TAG_BITS - 1. Two operations rather than a table:
// the kind bit's place is known before the window's words arrive, and a load
// would take longer.
constexpr uint64_t code_end_candidates(uint32_t kind_at) {
  return ((CONTINUATION_BITS >> kind_at) & BIT_WINDOW) | NO_END;
}

// Every candidate stands an even number of bits after the kind bit and
// inside the bit window, and the no-end mark below it: a code that runs past
// the bit window is never taken for one that ends in it.
constexpr bool candidates_fit() {
  for (uint32_t kind_at = 0; kind_at < TAG_BITS; ++kind_at) {
    for (uint32_t at = 0; at < 64; ++at) {  // from the top
      const bool candidate = (code_end_candidates(kind_at) >> (63 - at)) & 1;
      const bool code_end = at > kind_at && at < BIT_WINDOW_BITS && (at - kind_at) % 2 == 0;
      if (candidate != (code_end || at >= NO_END_AT)) return false;
    }
  }
  return BIT_WINDOW_BITS < NO_END_AT;
}
static_assert(candidates_fit());

// Where a match token ends at bit `end` of its bit window (counted from the
// top), its offset byte follows the tag words that the token used beyond its
// own: end / TAG_BITS of them. The step to the byte after it,
// 2 * (end / 16) + 1, takes two operations as (end >> 3) | 1 against three
// for the sum as written, on the way to the next token's tag words.
constexpr uint32_t past_offset_byte(uint32_t end) { return (end >> 3) | 1; }

constexpr bool offset_byte_steps_agree() {
  for (uint32_t end = 0; end < BIT_WINDOW_BITS; ++end) {
    if (past_offset_byte(end) != TAG_WORD_BYTES * (end / TAG_BITS) + OFFSET_LOW_BYTES) {
      return false;
    }
  }
  return true;
}
static_assert(offset_byte_steps_agree());

// ---------------------------------------------------------------------------
// The fast loop's reach
//
// An iteration that starts at source[in] reads no further than
// source[in + FAST_SOURCE_REACH - 1], so the loop runs while that lies inside
// source_length and needs no other check on the source. In order, it reads:
// - the tag word at `in`, whether or not the current one is used up (2 bytes);
//   `in` moves past it only if it is;
// - LITERAL_COPY_BYTES from there for the literals, of which it keeps as many
//   as there are 0 kind bits before the next 1: at most TAG_BITS - 1 when a
//   match follows in the same word (its kind bit is one of the 16);
// - for that match, the BIT_WINDOW_NEXT_WORDS tag words after the literals, and
//   the offset byte, which stands at most right after them.
// The match's path is the longer one: 2 + 15 + 4 + 1 = 22 bytes.
constexpr uint32_t LITERALS_BEFORE_MATCH = TAG_BITS - 1;
constexpr uint32_t LITERAL_PATH_REACH = TAG_WORD_BYTES + LITERAL_COPY_BYTES;
constexpr uint32_t MATCH_PATH_REACH =
    TAG_WORD_BYTES + LITERALS_BEFORE_MATCH + past_offset_byte(BIT_WINDOW_BITS - 1);
static_assert(past_offset_byte(BIT_WINDOW_BITS - 1) ==
                  BIT_WINDOW_NEXT_WORDS * TAG_WORD_BYTES + OFFSET_LOW_BYTES,
              "the farthest offset byte comes right after the words the bit window loads");
constexpr uint32_t FAST_SOURCE_REACH =
    LITERAL_PATH_REACH > MATCH_PATH_REACH ? LITERAL_PATH_REACH : MATCH_PATH_REACH;
static_assert(FAST_SOURCE_REACH == 22, "the sum above");

// An iteration writes destination[out .. out + LITERAL_COPY_BYTES - 1] with
// literals; a match copy checks its own room against the kernels' overshoot.
constexpr uint32_t FAST_DESTINATION_REACH = LITERAL_COPY_BYTES;

// The fast loop tests that a match fits by comparing addresses, which takes
// fewer instructions per match than comparing positions in the block. That is
// sound only where no offset can take an address below 0 and no length past the
// top of memory; a block placed that close to either end is left to the
// careful loop, whose test compares positions.
constexpr uintptr_t MAX_OFFSET =
    (uintptr_t{OFFSET_HIGH_MASK} << OFFSET_LOW_BITS) + 0xFF + OFFSET_BIAS;
constexpr uintptr_t MAX_LENGTH = LENGTH_MASK;
static_assert(MAX_OFFSET == 65536, "offsets run from 1 to 65536");

bool addresses_compare_safely(const uint8_t* destination, uint32_t length) {
  const auto start = reinterpret_cast<uintptr_t>(destination);
  return start >= MAX_OFFSET && start + length <= UINTPTR_MAX - MAX_LENGTH;
}

enum class FastResult { left, failed };

// Decodes tokens while both buffers have room for a whole iteration; returns
// `left` when it stops, with the cursor at a token boundary, and `failed`
// where the stream breaks a rule.
template <class Kernels>
FastResult fast_tokens(Cursor& c) {
  if (c.source_length < FAST_SOURCE_REACH || c.length < FAST_DESTINATION_REACH ||
      c.out < Kernels::LOOKBEHIND || c.out > c.length - FAST_DESTINATION_REACH ||
      !addresses_compare_safely(c.destination, c.length)) {
    return FastResult::left;
  }
  const uint8_t* in = c.source + c.in;
  const uint8_t* const in_fast_end = c.source + (c.source_length - FAST_SOURCE_REACH);
  uint8_t* out = c.destination + c.out;
  uint8_t* const out_fast_end = c.destination + (c.length - FAST_DESTINATION_REACH);
  uint8_t* const out_end = c.destination + c.length;
  // A fast match copy must end this many bytes before the end, where the
  // kernels' overshoot still lands inside the block; 0 (no fast copy) where the
  // block is too short for any.
  const uint32_t copy_end_limit = c.length > Kernels::OVERSHOOT ? c.length - Kernels::OVERSHOOT : 0;
  const uintptr_t block_start = reinterpret_cast<uintptr_t>(c.destination);
  const uintptr_t copy_end_address = block_start + copy_end_limit;
  // Here the unread bits are followed by a marker bit, so that counting
  // leading zeros stops at the end of the tag word. The bits below the marker
  // may be anything.
  uint64_t bits = c.bits | (TOP_BIT >> c.bit_count);
  // The loop counts the bits of the current word that are read, not those
  // left: that count is where a match's kind bit stands in its bit window, so
  // the match needs no subtraction to find it.
  uint32_t read = TAG_BITS - c.bit_count;
  FastResult result = FastResult::left;

  // The destination's room is checked where `out` moves past a match copy's
  // own check: after a run of literals that ends a tag word, and after a
  // match copied near the end.
  while (in <= in_fast_end) {
    assert(out >= c.destination + Kernels::LOOKBEHIND &&
           in + FAST_SOURCE_REACH <= c.source + c.source_length);
    assert(out + FAST_DESTINATION_REACH <= out_end && read <= TAG_BITS);
    // Where the tag word is used up, the next one stands here. It is loaded
    // ahead of the test, and the choice is left to a branch: a branch-free
    // one would lengthen the chain of bit counts that every token waits on.
    const uint64_t next_word =
        (uint64_t{load_tag_word(in)} << (64 - TAG_BITS)) | (TOP_BIT >> TAG_BITS);
    const bool word_used_up = read == TAG_BITS;
    bits = word_used_up ? next_word : bits;
    in += word_used_up ? TAG_WORD_BYTES : 0;
    read = word_used_up ? 0 : read;
    // A run of literal tokens is a run of 0 kind bits: copy them all and keep
    // as many as there were 0 bits.
    const uint32_t literals = leading_zeros(bits);
    std::memcpy(out, in, LITERAL_COPY_BYTES);
    in += literals;
    out += literals;
    bits <<= literals;
    read += literals;
    if (read == TAG_BITS) {
      if (out > out_fast_end) break;
      continue;
    }

    // A match token. Its control bits continue into the tag words that stand
    // next in the stream, since its own offset byte comes only after them.
    // The bit window holds the current word with its read bits cleared, the
    // next BIT_WINDOW_NEXT_WORDS of those words, and 0s below them, each word in its
    // own 16 bits, so that where the token ends says at once how many words
    // it took. Both codes must end inside it (code_end_candidates).
    assert(read < TAG_BITS && literals <= LITERALS_BEFORE_MATCH);
    const uint32_t kind_at = read;  // from the top of the bit window
    // Shifted down to the kind bit's place, the unread bits end where the
    // current word does, and whatever stood below them falls out of it.
    const uint64_t current = (bits >> kind_at) & ~(ALL_BITS >> TAG_BITS);
    const uint64_t next_words = uint64_t{load_next_tag_words(in)} << (64 - BIT_WINDOW_BITS);
    const uint64_t bit_window = current | next_words;
    const uint64_t code_ends = ~next_words & (~current & code_end_candidates(kind_at));
    const uint32_t length_end = leading_zeros(code_ends);
    const uint64_t after_length = code_ends ^ (TOP_BIT >> length_end);
    const uint32_t high_end = leading_zeros(after_length);
    const uint32_t length_span = length_end - kind_at;  // the kind bit and the length code
    const uint32_t high_span = high_end - length_end;

    // The codes' values: by table for codes of up to TABLE_PAIRS pairs, else
    // by gathering the data bits. A code that ends past the bit window makes
    // one of the two spans 16 or more.
    uint32_t length, offset_high;
    if (__builtin_expect((length_span | high_span) < TAG_BITS, 1)) {
      // The length code starts right after the kind bit, the high part's
      // right after the length code's end.
      const uint64_t codes = bit_window << 1;
      const uint64_t length_index = (codes << kind_at) >> (64 - PREFIX_BITS);
      const uint64_t high_index = (codes << length_end) >> (64 - PREFIX_BITS);
      // The table's values are 2 to 255, so neither of these wraps.
      length = GAMMA_VALUES.value[length_index] + LENGTH_BIAS;
      offset_high = (GAMMA_VALUES.value[high_index] - HIGH_OFFSET_BIAS) << OFFSET_LOW_BITS;
    } else {
      if (high_end >= NO_END_AT) break;
      const uint32_t length_pairs = length_span / 2;
      const uint32_t high_pairs = high_span / 2;
      const uint32_t data = gather_data_bits(bit_window << kind_at);
      const uint32_t length_code = (data >> (32 - length_pairs)) | (1u << length_pairs);
      const uint32_t high_code =
          ((data >> (32 - length_pairs - high_pairs)) & ((1u << high_pairs) - 1)) |
          (1u << high_pairs);
      length = match_length(length_code);
      offset_high = high_offset(high_code);
    }

    // The token ends at bit high_end of the bit window, in word high_end / 16
    // of it: its offset byte follows the words before that one, and the rest
    // of that word is unread. The marker goes where the next tag word starts:
    // at the start of one of the bit window's words, or right below them.
    in += past_offset_byte(high_end);
    bits = ((bit_window | 0x8000800080008000) << 1) << high_end;
    read = (high_end & (TAG_BITS - 1)) + 1;
    const Match match{length, offset_high + in[-1] + OFFSET_BIAS};

    // A match with room for the copy's overshoot fits if its offset does.
    // Neither sum wraps: see addresses_compare_safely. (The codec marks its
    // likely branches with __builtin_expect: GCC takes [[likely]] as one hint
    // among its own and lays this test out with more instructions.)
    const uintptr_t to = reinterpret_cast<uintptr_t>(out);
    if (__builtin_expect(to - match.offset >= block_start && to + match.length <= copy_end_address,
                         1)) {
      Kernels::wide_copy(out, out - match.offset, match.length);
      out += match.length;
    } else {
      const auto produced = static_cast<uint32_t>(out - c.destination);
      const auto left = static_cast<uint32_t>(out_end - out);
      if (!match_fits(match, produced, left)) {
        result = FastResult::failed;
        break;
      }
      c.out = produced;
      copy_match<Kernels>(c, match);
      out = c.destination + c.out;
      if (out > out_fast_end) break;
    }
  }
  c.in = static_cast<uint32_t>(in - c.source);
  c.out = static_cast<uint32_t>(out - c.destination);
  c.bit_count = TAG_BITS - read;
  c.bits = bits & ~(ALL_BITS >> c.bit_count);
  return result;
}

template <class Kernels>
uint16_t depack(const uint8_t* source, uint8_t* destination, uint16_t length,
                uint16_t source_length, uint16_t capacity) {
  const auto failed = static_cast<uint16_t>(length + 1);
  if (length == 0 || length > capacity || source_length == 0) return failed;

  Cursor c{source, destination, source_length, length};
  destination[0] = source[0];
  while (c.out < c.length) {
    if (fast_tokens<Kernels>(c) == FastResult::failed) return failed;
    if (c.out < c.length && !careful_token<Kernels>(c)) return failed;
  }
  return length;
}

}  // namespace
}  // namespace tarnel
