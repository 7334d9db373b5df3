// The compressor's search loop, shared by its instruction-set paths. Each
// path's file instantiates pack_block with its own kernels (how it hashes a
// window of positions and how it compares bytes). Everything here sits in an
// unnamed namespace, so each path's file compiles its own copy for its own
// instruction set, and no copy built for one processor can stand in for
// another's at link time.
//
// What makes it fast without changing a byte of its output, and what was
// tried and did not pay, is told in docs/performance-notes.md.
#pragma once

#ifndef TARNEL_PATH_FILE
#error "only a path's file includes the loops, after its target"
#endif

#include "tarnel_format.h"
#include "tarnel_pack_hash.h"
#include "tarnel_paths.h"  // every standard header the loops use, before any target

namespace tarnel {
namespace {

inline uint32_t load32(const uint8_t* at) {
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// The agreement loop compares a machine word at a time: eight bytes, or
// four where words are 32 bits wide and counting the zeros of a 64-bit value
// would take a library call.
using Word = std::size_t;

inline Word load_word(const uint8_t* at) {
  Word value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// A slot holds its position itself, and an emptied slot reads as position 0.
// That needs no test for an empty slot: position 0 is entered before the first
// lookup, so if its four bytes equalled those at a lookup's position, both
// would hash alike and that slot would not be empty. A lookup that meets an
// empty slot compares position 0, finds fewer than four bytes agree and
// writes a literal, as it must.
//
// The work memory may be unaligned, so slots go through memcpy; the table is
// private to one call, so its byte order does not matter.
//
// Slots are found by their byte offset in the table, twice the slot index:
// the hashes come out of the hash window that way, which saves scaling each
// one.
inline uint32_t load_slot(const uint8_t* table, uint32_t offset) {
  uint16_t value;
  std::memcpy(&value, table + offset, sizeof value);
  return value;
}

inline void store_slot(uint8_t* table, uint32_t offset, uint32_t position) {
  const auto reference = static_cast<uint16_t>(position);
  std::memcpy(table + offset, &reference, sizeof reference);
}

// The byte offset in the table of the slot for the four bytes b0..b3.
constexpr uint32_t slot_offset(uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3) {
  return 2 * position_hash(b0, b1, b2, b3);
}

inline uint32_t slot_offset_at(const uint8_t* block, uint32_t position) {
  return slot_offset(block[position], block[position + 1], block[position + 2],
                     block[position + 3]);
}

// How many of the bytes that two natively loaded words hold, in memory order,
// agree before the first that differs; `difference` is their XOR, not 0.
inline uint32_t agreeing_bytes(Word difference) {
  assert(difference != 0);
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<uint32_t>(std::countr_zero(difference)) / 8;
  } else {
    return static_cast<uint32_t>(std::countl_zero(difference)) / 8;
  }
}

// How many bytes from `from` on equal those from `here` on, counting from
// `known` (bytes already seen to agree) up to at most `limit`, where
// here + limit is the block's end. The ranges may overlap: a match may copy
// bytes it produces itself.
inline uint32_t word_agreement(const uint8_t* from, const uint8_t* here, uint32_t known,
                               uint32_t limit) {
  assert(from < here && known <= limit);
  uint32_t length = known;
  while (length + sizeof(Word) <= limit) {
    const Word difference = load_word(from + length) ^ load_word(here + length);
    if (difference != 0) return length + agreeing_bytes(difference);
    length += sizeof(Word);
  }
  while (length < limit && from[length] == here[length]) ++length;
  return length;
}

// A code of `length` control bits, the first of them in bit length - 1 of
// `bits`.
struct Code {
  uint32_t bits;
  uint32_t length;
};

// v from 2 to 65535 as pairs of a data bit and a continuation bit: the bits
// after v's leading 1, most significant first, each followed by 1 while
// another pair follows and by 0 after the last.
constexpr Code gamma_code(uint32_t value) {
  const uint32_t pairs = static_cast<uint32_t>(std::bit_width(value)) - 1;
  // Spread the data bits apart so that each gets an empty place below it.
  uint32_t data = value ^ (1u << pairs);
  data = (data | (data << 8)) & 0x00FF00FF;
  data = (data | (data << 4)) & 0x0F0F0F0F;
  data = (data | (data << 2)) & 0x33333333;
  data = (data | (data << 1)) & 0x55555555;
  const uint32_t length = 2 * pairs;
  const uint32_t continuations = 0x55555554u & ((1u << length) - 1);
  return {(data << 1) | continuations, length};
}

static_assert(gamma_code(2).bits == 0b00 && gamma_code(2).length == 2);
static_assert(gamma_code(10).bits == 0b011100 && gamma_code(10).length == 6);
static_assert(gamma_code(257).bits == 0b0101010101010110 && gamma_code(257).length == 16);

// A match token's first control bits: its kind bit 1 and the gamma code of
// its biased length.
constexpr Code kind_and_length_code(uint32_t length) {
  const Code code = gamma_code(length - LENGTH_BIAS);
  return {(1u << code.length) | code.bits, code.length + 1};
}

// Codes a match's kind bit and length, and its high offset part, by table:
// most lengths and every high offset part take one load.
struct GammaTables {
  // The kind bit 1 followed by the gamma code of the biased length, for
  // lengths below SHORT_LENGTHS.
  static constexpr uint32_t SHORT_LENGTHS = 256;
  Code kind_and_length[SHORT_LENGTHS];
  Code high_offset[OFFSET_HIGH_MASK + 1];  // the gamma code of the biased high part
};

constexpr GammaTables make_gamma_tables() {
  GammaTables tables{};
  for (uint32_t length = MIN_MATCH_LENGTH; length < GammaTables::SHORT_LENGTHS; ++length) {
    tables.kind_and_length[length] = kind_and_length_code(length);
  }
  for (uint32_t high = 0; high <= OFFSET_HIGH_MASK; ++high) {
    tables.high_offset[high] = gamma_code(high + HIGH_OFFSET_BIAS);
  }
  return tables;
}

inline constexpr GammaTables GAMMA_TABLES = make_gamma_tables();

// The stream under construction, from its first tag word on: a block of two
// or more bytes always has one at stream indices 1 and 2.
//
// The control bits of the open tag word wait at the top of a 64-bit register,
// and a match puts all of its control bits in at once (47 at most, which may
// fill the open word and open up to three more). Every word that the match
// touches is written, low byte first whatever the processor's byte order;
// writing a word whose value has not changed does no harm. Whether a match
// opens a word or not is as good as random, so the open word and the first
// word after it are both written: when no word is opened, the second store
// goes to the open word's place, which its own value then overwrites. A
// match that opens two or three words is rare, and a branch handles it
// rather than every match writing those two words. Nothing is written past
// the stream's end.
struct TagWriter {
  explicit TagWriter(uint8_t* destination) : out(destination) { store_tag(tag_at, 0); }

  uint8_t* out;
  uint32_t size = 3;    // bytes written or reserved so far: block byte 0 and the first tag word
  uint32_t tag_at = 1;  // stream index of the open tag word
  uint64_t bits = 0;    // the open word's control bits, from bit 63 down
  uint32_t used = 0;    // bits of the open word in use; TAG_BITS once it is full

  void put_byte(uint8_t value) { out[size++] = value; }

  void store_tag(uint32_t at, uint64_t word) {
    const auto value = static_cast<uint16_t>(word);
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out + at, &value, sizeof value);
    } else {
      out[at] = static_cast<uint8_t>(value);
      out[at + 1] = static_cast<uint8_t>(value >> 8);
    }
  }

  void put_literal(uint8_t value) {
    // Its kind bit is 0, which the zeros of a newly opened word already say.
    if (used == TAG_BITS) {
      tag_at = size;
      store_tag(tag_at, 0);
      size += 2;
      bits = 0;
      used = 0;
    }
    ++used;
    put_byte(value);
  }

  void put_match(uint32_t length, uint32_t offset) {
    const Code head = length < GammaTables::SHORT_LENGTHS ? GAMMA_TABLES.kind_and_length[length]
                                                          : kind_and_length_code(length);
    const Code high = GAMMA_TABLES.high_offset[(offset - OFFSET_BIAS) >> OFFSET_LOW_BITS];
    const uint32_t count = head.length + high.length;
    assert(count <= MAX_MATCH_CONTROL_BITS);
    const uint32_t total = used + count;
    bits |= ((uint64_t{head.bits} << high.length) | high.bits) << (64 - total);
    // The words after the open one that the match's bits reach into; they
    // stand one after another, since no byte comes between a token's bits.
    const uint32_t opened = (total - 1) / TAG_BITS;
    // Chosen by masks: compilers turn a plain choice between the places
    // into branches.
    const auto place = [&](uint32_t word) {
      const uint32_t exists = 0u - static_cast<uint32_t>(opened >= word);
      return tag_at + ((size + 2 * (word - 1) - tag_at) & exists);
    };
    if (__builtin_expect(opened >= 2, 0)) {
      store_tag(place(3), bits);
      store_tag(place(2), bits >> 16);
    }
    store_tag(place(1), bits >> 32);
    store_tag(tag_at, bits >> 48);
    tag_at += (size + 2 * opened - 2 - tag_at) & (0u - static_cast<uint32_t>(opened != 0));
    size += 2 * opened;
    bits <<= TAG_BITS * opened;
    used = total - TAG_BITS * opened;
    put_byte(static_cast<uint8_t>(offset - OFFSET_BIAS));
  }
};

inline constexpr uint32_t HASH_WINDOW = 16;

// The slot offsets of HASH_WINDOW consecutive positions, hashed at once by
// Kernels::hash_window from the bytes at[0] to at[HASH_WINDOW + 2].
template <class Kernels>
class HashWindow {
 public:
  HashWindow(const uint8_t* block, uint32_t n) : block_(block), n_(n) {}

  uint32_t at(uint32_t position) {
    if (position - base_ >= HASH_WINDOW) fill(position);
    return hashes_[position - base_];
  }

  // Enters positions first to last, in this order; there are at least three.
  // The hash window may already start where the whole windows end.
  void enter(uint8_t* table, uint32_t first, uint32_t last) {
    assert(last >= first + 2);
    uint32_t from = first;
    for (; last - from >= HASH_WINDOW; from += HASH_WINDOW) enter_whole_window(table, from);
    if (from != base_) fill(from);
    // Most matches are short: the first eight positions go in without a test
    // each, those past the last as the last once more. That rewrites its slot
    // with the value it already holds, which costs less than a branch that
    // mispredicts on every other match.
    const uint32_t final = last - from;
    for (uint32_t k = 0; k < 8; ++k) {
      const uint32_t at = k < final ? k : final;
      store_slot(table, hashes_[at], from + at);
    }
    if (final >= 8) {
      for (uint32_t k = 8; k < HASH_WINDOW; ++k) {
        const uint32_t at = k < final ? k : final;
        store_slot(table, hashes_[at], from + at);
      }
    }
  }

  void fill(uint32_t from) {
    base_ = from;
    if (from + HASH_WINDOW + 3 <= n_) {
      Kernels::hash_window(block_ + from, hashes_);
    } else {
      // Near the end only the positions with four bytes left are hashed;
      // no other is ever asked for.
      for (uint32_t k = 0; k < HASH_WINDOW && from + k + 4 <= n_; ++k) {
        hashes_[k] = static_cast<uint16_t>(slot_offset_at(block_, from + k));
      }
    }
  }

 private:
  // Whole windows inside a match never come near the block's end, and they
  // are hashed into a local array rather than the kept window, then read back
  // four hashes a load and taken apart in a register, which saves a load per
  // hash.
  void enter_whole_window(uint8_t* table, uint32_t from) const {
    alignas(32) uint16_t hashes[HASH_WINDOW];
    Kernels::hash_window(block_ + from, hashes);
    for (uint32_t quarter = 0; quarter < HASH_WINDOW; quarter += 4) {
      uint64_t four;
      std::memcpy(&four, hashes + quarter, sizeof four);
      for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t lane = std::endian::native == std::endian::little ? k : 3 - k;
        store_slot(table, static_cast<uint32_t>(four >> (16 * lane)) & 0xFFFF, from + quarter + k);
      }
    }
  }

  const uint8_t* block_;
  uint32_t n_;
  uint32_t base_ = 0 - HASH_WINDOW;  // no window yet: every position lies outside
  uint16_t hashes_[HASH_WINDOW];
};

// The hash window in plain code, which compilers may turn into vector code.
struct PortablePackKernels {
  static void hash_window(const uint8_t* at, uint16_t* hashes) {
    for (uint32_t k = 0; k < HASH_WINDOW; ++k) {
      hashes[k] = static_cast<uint16_t>(slot_offset(at[k], at[k + 1], at[k + 2], at[k + 3]));
    }
  }

  static uint32_t agreement(const uint8_t* from, const uint8_t* here, uint32_t known,
                            uint32_t limit) {
    return word_agreement(from, here, known, limit);
  }
};

// Packs one block with the hash window and the agreement loop of `Kernels`.
template <class Kernels>
uint16_t pack_block(const uint8_t* source, uint8_t* destination, uint16_t length, void* workmem) {
  uint8_t* table = static_cast<uint8_t*>(workmem);
  std::memset(table, 0, WORKMEM_SIZE);
  const uint32_t n = length;
  if (n == 0) return 0;

  destination[0] = source[0];
  if (n == 1) return 1;
  TagWriter writer(destination);
  uint32_t position = 1;

  // Lookups happen while more than four bytes remain from the position on;
  // the last four or fewer are literals. So every position that is hashed has
  // its four bytes inside the block.
  if (n > MIN_MATCH_LENGTH + 1) {
    const uint32_t search_end = n - MIN_MATCH_LENGTH;
    HashWindow<Kernels> hashes(source, n);
    store_slot(table, hashes.at(0), 0);
    while (position < search_end) {
      const uint32_t slot = hashes.at(position);
      const uint8_t* here = source + position;
      const uint8_t* from = source + load_slot(table, slot);
      store_slot(table, slot, position);
      // One test refuses both an empty slot and a candidate whose bytes differ.
      if (load32(from) != load32(here)) {
        writer.put_literal(*here);
        ++position;
        continue;
      }
      // The hash window that the match's inner positions and most next lookups
      // take their hashes from. Its vector code is a long chain, and the
      // next lookup waits for it: started here, ahead of the agreement loop
      // and the writer, it is ready sooner.
      hashes.fill(position + 1);
      const uint32_t match = Kernels::agreement(from, here, MIN_MATCH_LENGTH, n - position);
      const auto offset = static_cast<uint32_t>(here - from);
      writer.put_match(match, offset);
      const uint32_t next = position + match;
      if (next < search_end) {
        // Only the inner positions that no later one in the match undoes.
        const uint32_t first = match > offset + 4 ? next - 3 - offset : position + 1;
        hashes.enter(table, first, next - 1);
      }
      position = next;
    }
  }
  for (; position < n; ++position) writer.put_literal(source[position]);
  return static_cast<uint16_t>(writer.size);
}

}  // namespace
}  // namespace tarnel
