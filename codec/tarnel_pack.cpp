// The Tarnel compressor: a greedy LZ77 matcher that tries exactly one
// candidate per position, the latest earlier position whose next four bytes
// hashed to the same slot. The stream it writes is fixed by the block's bytes
// alone, so every choice below (hash, table size, when positions are entered)
// is part of the format's output, not a tuning knob.
#include <bit>
#include <cstdint>
#include <cstring>

#include "tarnel.h"
#include "tarnel_format.h"

namespace tarnel {
namespace {

// Writes bytes front to back and control bits into tag words. A tag word's
// two bytes are reserved when its first bit arrives and filled in when its
// last bit does (or at the end), after the bytes that follow it.
struct BitWriter {
  uint8_t* out;
  uint32_t size = 0;      // bytes written or reserved so far
  uint32_t tag_at = 0;    // stream index of the open tag word
  uint32_t tag = 0;       // its bits so far
  unsigned bits_free = 0; // bits still free in it; 0 when no tag word is open

  void put_byte(uint8_t value) { out[size++] = value; }

  void put_bit(unsigned bit) {
    if (bits_free == 0) {
      tag_at = size;
      size += 2;
      tag = 0;
      bits_free = kTagBits;
    }
    --bits_free;
    tag |= bit << bits_free;
    if (bits_free == 0) store_tag();
  }

  // v from 2 to 65535: the bits after its leading 1, most significant first,
  // each followed by 1 while another follows and by 0 after the last.
  void put_gamma(uint32_t value) {
    for (int shift = std::bit_width(value) - 2; shift >= 0; --shift) {
      put_bit((value >> shift) & 1);
      put_bit(shift > 0 ? 1 : 0);
    }
  }

  void store_tag() {
    out[tag_at] = static_cast<uint8_t>(tag);
    out[tag_at + 1] = static_cast<uint8_t>(tag >> 8);
  }

  // The last tag word keeps 0 in the bits that no token used.
  void finish() {
    if (bits_free != 0) store_tag();
    bits_free = 0;
  }
};

void put_literal(BitWriter& writer, uint8_t value) {
  writer.put_bit(0);
  writer.put_byte(value);
}

void put_match(BitWriter& writer, uint32_t length, uint32_t offset) {
  writer.put_bit(1);
  writer.put_gamma(length - 2);
  writer.put_gamma(((offset - 1) >> 8) + 2);
  writer.put_byte(static_cast<uint8_t>(offset - 1));
}

// The work memory need not be aligned, so slots are read and written bytewise.
uint16_t load_slot(const uint8_t* table, uint32_t index) {
  uint16_t value;
  std::memcpy(&value, table + 2 * index, sizeof value);
  return value;
}

void store_slot(uint8_t* table, uint32_t index, uint16_t value) {
  std::memcpy(table + 2 * index, &value, sizeof value);
}

uint32_t hash_at(const uint8_t* block, uint32_t position) {
  return position_hash(block[position], block[position + 1], block[position + 2],
                       block[position + 3]);
}

// How many bytes from `candidate` on equal those from `position` on, at most
// `limit`. The ranges may overlap: a match may copy bytes it produces itself.
uint32_t agreement(const uint8_t* block, uint32_t candidate, uint32_t position, uint32_t limit) {
  uint32_t length = 0;
  while (length < limit && block[candidate + length] == block[position + length]) ++length;
  return length;
}

}  // namespace
}  // namespace tarnel

using namespace tarnel;

extern "C" uint16_t tarnel_max_packed_size(uint16_t n) {
  return static_cast<uint16_t>(n + (n >> 3) + 64);
}

extern "C" uint16_t tarnel_workmem_size(uint16_t) { return kWorkmemSize; }

extern "C" uint16_t tarnel_pack(const uint8_t* source, uint8_t* destination, uint16_t length,
                                void* workmem) {
  uint8_t* table = static_cast<uint8_t*>(workmem);
  std::memset(table, 0, kWorkmemSize);
  const uint32_t n = length;
  if (n == 0) return 0;

  BitWriter writer{destination};
  writer.put_byte(source[0]);

  uint32_t position = 1;
  uint32_t inserted = 0;  // every position before this one is in the table
  // A lookup needs four bytes from the position and a match at least four, so
  // the search stops once four or fewer bytes remain; those are literals.
  while (n - position > kMinMatchLength) {
    for (; inserted < position; ++inserted) {
      store_slot(table, hash_at(source, inserted), static_cast<uint16_t>(inserted + 1));
    }
    const uint16_t slot = load_slot(table, hash_at(source, position));
    if (slot != 0) {
      const uint32_t candidate = slot - 1u;
      const uint32_t match = agreement(source, candidate, position, n - position);
      if (match >= kMinMatchLength) {
        put_match(writer, match, position - candidate);
        position += match;
        continue;
      }
    }
    put_literal(writer, source[position]);
    ++position;
  }
  for (; position < n; ++position) put_literal(writer, source[position]);

  writer.finish();
  return static_cast<uint16_t>(writer.size);
}
