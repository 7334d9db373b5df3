// The compressor's search loop, shared by its instruction-set paths. Each
// path's source file includes this header and instantiates pack_block with
// its own way of computing position hashes; everything here sits in an
// unnamed namespace so that each file gets its own copy, compiled for that
// file's instruction set, and no copy built for one processor can stand in
// for another's at link time.
//
// What makes the loop fast without changing a byte of its output:
// - A position is hashed once. Its lookup enters it into the table at once:
//   the next lookup comes after it either way, and nothing reads the table
//   in between.
// - Inside a match with an offset shorter than its length the bytes repeat
//   with the offset's period, so position q hashes like q + offset. Entering
//   q is then undone by entering q + offset later in the same insertion, and
//   only the last offset + 3 inner positions need entering.
// - Control bits wait in a register and are written as whole tag words; a
//   match's 47 control bits at most go in at once.
// - Bytes are compared eight at a time.
#pragma once

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "tarnel_format.h"

namespace tarnel {
namespace {

inline uint32_t load32(const uint8_t* at) {
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

inline uint64_t load64(const uint8_t* at) {
  uint64_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// The work memory may be unaligned, so slots go through memcpy; the table is
// private to one call, so its byte order does not matter.
inline uint32_t load_slot(const uint8_t* table, uint32_t index) {
  uint16_t value;
  std::memcpy(&value, table + 2 * index, sizeof value);
  return value;
}

inline void store_slot(uint8_t* table, uint32_t index, uint32_t position) {
  const uint16_t reference = static_cast<uint16_t>(position + 1);  // 0 marks an empty slot
  std::memcpy(table + 2 * index, &reference, sizeof reference);
}

inline uint32_t hash_at(const uint8_t* block, uint32_t position) {
  return position_hash(block[position], block[position + 1], block[position + 2],
                       block[position + 3]);
}

// How many of the bytes that two natively loaded words hold, in memory order,
// agree before the first that differs; `difference` is their XOR, not 0.
inline uint32_t agreeing_bytes(uint64_t difference) {
  assert(difference != 0);
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<uint32_t>(std::countr_zero(difference)) / 8;
  } else {
    return static_cast<uint32_t>(std::countl_zero(difference)) / 8;
  }
}

// How many bytes from `candidate` on equal those from `position` on, counting
// from `known` (bytes already seen to agree) up to at most `limit`, where
// position + limit is the block's end. The ranges may overlap: a match may
// copy bytes it produces itself.
inline uint32_t agreement(const uint8_t* block, uint32_t candidate, uint32_t position,
                          uint32_t known, uint32_t limit) {
  assert(candidate < position && known <= limit);
  uint32_t length = known;
  while (length + 8 <= limit) {
    const uint64_t difference =
        load64(block + candidate + length) ^ load64(block + position + length);
    if (difference != 0) return length + agreeing_bytes(difference);
    length += 8;
  }
  while (length < limit && block[candidate + length] == block[position + length]) ++length;
  return length;
}

// v from 2 to 65535 as pairs of a data bit and a continuation bit: the bits
// after v's leading 1, most significant first, each followed by 1 while
// another pair follows and by 0 after the last. `bits` receives the code's
// length.
inline uint32_t gamma_code(uint32_t value, uint32_t& bits) {
  assert(value >= 2 && value <= 0xFFFF);
  const uint32_t pairs = static_cast<uint32_t>(std::bit_width(value)) - 1;
  // Spread the data bits apart so that each gets an empty place below it.
  uint32_t data = value ^ (1u << pairs);
  data = (data | (data << 8)) & 0x00FF00FF;
  data = (data | (data << 4)) & 0x0F0F0F0F;
  data = (data | (data << 2)) & 0x33333333;
  data = (data | (data << 1)) & 0x55555555;
  bits = 2 * pairs;
  const uint32_t continuations = 0x55555554u & ((1u << bits) - 1);
  return (data << 1) | continuations;
}

// The stream under construction. The open tag word's bits wait in `word`
// and are written to its two reserved bytes, low byte first whatever the
// processor's byte order, each time a match adds to them; a literal token's
// kind bit is 0, which the zeros written when the word is opened already say.
struct TagWriter {
  uint8_t* out;
  uint32_t size = 0;    // bytes written or reserved so far
  uint32_t tag_at = 0;  // stream index of the open tag word
  uint32_t word = 0;    // its bits so far, from bit 15 down
  uint32_t free = 0;    // bits still free in it; 0 when no tag word is open

  void put_byte(uint8_t value) { out[size++] = value; }

  void open_tag() {
    tag_at = size;
    out[size] = 0;
    out[size + 1] = 0;
    size += 2;
    word = 0;
    free = kTagBits;
  }

  void store_tag() {
    out[tag_at] = static_cast<uint8_t>(word);
    out[tag_at + 1] = static_cast<uint8_t>(word >> 8);
  }

  void put_literal(uint8_t value) {
    if (free == 0) open_tag();
    --free;
    put_byte(value);
  }

  // `count` control bits, 1 to 63, the first in bit count - 1 of `code`.
  void put_bits(uint64_t code, uint32_t count) {
    if (free == 0) open_tag();
    while (count > free) {
      count -= free;
      word |= static_cast<uint32_t>(code >> count);
      store_tag();
      code &= (uint64_t{1} << count) - 1;
      open_tag();
    }
    free -= count;
    word |= static_cast<uint32_t>(code) << free;
    store_tag();
  }

  void put_match(uint32_t length, uint32_t offset) {
    uint32_t length_bits, offset_bits;
    const uint64_t length_code = gamma_code(length - 2, length_bits);
    const uint64_t offset_code = gamma_code(((offset - 1) >> 8) + 2, offset_bits);
    const uint32_t count = 1 + length_bits + offset_bits;
    put_bits((uint64_t{1} << (count - 1)) | (length_code << offset_bits) | offset_code, count);
    put_byte(static_cast<uint8_t>(offset - 1));
  }
};

// Hashes one position at a time; the portable path.
class ScalarHashes {
 public:
  ScalarHashes(const uint8_t* block, uint32_t) : block_(block) {}

  uint32_t at(uint32_t position) const { return hash_at(block_, position); }

  // Enters positions first to last, in this order.
  void enter(uint8_t* table, uint32_t first, uint32_t last) const {
    for (uint32_t position = first; position <= last; ++position) {
      store_slot(table, at(position), position);
    }
  }

 private:
  const uint8_t* block_;
};

// Packs one block. `Hashes` gives the slot index of a position (at) and
// enters a range of positions into the table (enter).
template <class Hashes>
uint16_t pack_block(const uint8_t* source, uint8_t* destination, uint16_t length, void* workmem) {
  uint8_t* table = static_cast<uint8_t*>(workmem);
  std::memset(table, 0, kWorkmemSize);
  const uint32_t n = length;
  if (n == 0) return 0;

  TagWriter writer{destination};
  writer.put_byte(source[0]);
  uint32_t position = 1;

  // Lookups happen while more than four bytes remain from the position on;
  // the last four or fewer are literals. So every position that is hashed has
  // its four bytes inside the block.
  if (n > kMinMatchLength + 1) {
    const uint32_t search_end = n - kMinMatchLength;
    Hashes hashes(source, n);
    store_slot(table, hashes.at(0), 0);
    while (position < search_end) {
      const uint32_t slot = hashes.at(position);
      const uint32_t reference = load_slot(table, slot);
      store_slot(table, slot, position);
      // An empty slot compares position 0 and is then refused anyway, so one
      // branch decides both ways of finding no match.
      const uint32_t candidate = reference != 0 ? reference - 1 : 0;
      if (reference == 0 || load32(source + candidate) != load32(source + position)) {
        writer.put_literal(source[position]);
        ++position;
        continue;
      }
      assert(candidate < position);
      const uint32_t match = agreement(source, candidate, position, kMinMatchLength, n - position);
      const uint32_t offset = position - candidate;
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
