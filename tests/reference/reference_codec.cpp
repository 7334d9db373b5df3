/*
 * Packs a block greedily into a raw first byte followed by literal and match tokens, restores such
 * a stream with bounds checks, and computes a CRC-32 one bit at a time. Control bits and whole
 * bytes share one stream: pack sends both through Writer, which reserves a tag word when its first
 * bit comes, and depack loads a tag word at that same moment, which keeps the two in step. No
 * state outlives a call.
 */
#include "reference/reference_codec.h"

#include <cstring>

namespace qelvar::reference {
namespace {

constexpr uint32_t SLOTS = 16384;

// Reads four bytes from p on, so p + 3 must lie inside the block; the loop bound in pack ensures
// that.
uint32_t slot_of(const uint8_t* block, uint32_t p) {
  uint32_t h = block[p];
  h = (h * 317 + block[p + 1]) & 0xFFFF;
  h = (h * 317 + block[p + 2]) & 0xFFFF;
  h = (h * 317 + block[p + 3]) & 0xFFFF;
  return h & (SLOTS - 1);
}

// Control bits go into 16-bit tag words from bit 15 down; a tag word's two
// bytes are reserved where the stream stands when its first bit is written.
struct Writer {
  uint8_t* out;
  uint32_t size = 0;
  uint32_t tag_at = 0;
  uint32_t tag = 0;
  int used = 0;
  bool open = false;

  void byte(uint8_t b) { out[size++] = b; }
  void bit(uint32_t b) {
    if (!open) {
      open = true;
      tag_at = size;
      size += 2;
      tag = 0;
      used = 0;
    }
    tag |= b << (15 - used);
    ++used;
    if (used == 16) close();
  }
  void close() {
    out[tag_at] = static_cast<uint8_t>(tag & 0xFF);
    out[tag_at + 1] = static_cast<uint8_t>(tag >> 8);
    open = false;
  }
  // Writes the bits below the top one, each followed by 1 if more come and 0 if not: 5 (binary
  // 101) goes out as 0, 1, 1, 0. v must be at least 2, as 1 would write no bits.
  void gamma(uint32_t v) {
    int top = 15;
    while (((v >> top) & 1) == 0) --top;
    for (int i = top - 1; i >= 0; --i) {
      bit((v >> i) & 1);
      bit(i > 0 ? 1 : 0);
    }
  }
};

}  // namespace

// The table lives on the stack here; the work memory is left alone.
uint16_t pack(const uint8_t* source, uint8_t* destination, uint16_t length, void*) {
  uint16_t slots[SLOTS];
  std::memset(slots, 0, sizeof slots);
  const uint32_t n = length;
  if (n == 0) return 0;
  Writer w{destination};
  w.byte(source[0]);
  uint32_t p = 1;
  uint32_t i = 0;
  // Testing n > 4 first keeps the unsigned n - 4 from wrapping.
  while (n > 4 && p < n - 4) {
    while (i < p) {
      // Stored plus one, because 0 marks an empty slot. Positions inside a match go in too, and a
      // later position replaces an earlier one in the same slot.
      slots[slot_of(source, i)] = static_cast<uint16_t>(i + 1);
      ++i;
    }
    const uint32_t ref = slots[slot_of(source, p)];
    uint32_t len = 0;
    if (ref != 0) {
      const uint32_t c = ref - 1;
      while (len < n - p && source[c + len] == source[p + len]) ++len;
    }
    if (len >= 4) {
      const uint32_t d = p - (ref - 1);
      w.bit(1);
      w.gamma(len - 2);
      // For d = 300 this codes 299 / 256 + 2 = 3, and the byte after it is 299 % 256 = 43.
      w.gamma((d - 1) / 256 + 2);
      w.byte(static_cast<uint8_t>((d - 1) % 256));
      p += len;
    } else {
      w.bit(0);
      w.byte(source[p]);
      p += 1;
    }
  }
  while (p < n) {
    w.bit(0);
    w.byte(source[p]);
    ++p;
  }
  if (w.open) w.close();
  return static_cast<uint16_t>(w.size);
}

uint16_t depack(const uint8_t* source, uint8_t* destination, uint16_t length,
                uint16_t source_length, uint16_t capacity) {
  // Wraps to 0 for a length of 65535, which still differs from length.
  const uint16_t fail = static_cast<uint16_t>(length + 1);
  if (length == 0 || length > capacity || source_length == 0) return fail;
  destination[0] = source[0];
  uint32_t in = 1;
  uint32_t out = 1;
  uint32_t buffer = 0;
  bool ok = true;
  auto bit = [&]() -> uint32_t {
    const uint32_t b = (buffer >> 15) & 1;
    buffer = (buffer << 1) & 0xFFFF;
    if (buffer != 0) return b;
    if (source_length - in < 2) {
      ok = false;
      return 0;
    }
    const uint32_t word = source[in] | (uint32_t{source[in + 1]} << 8);
    in += 2;
    // The 1 shifted in below the last bit is a marker: once only it is left, the next shift
    // empties the buffer and a new word is loaded.
    buffer = ((word << 1) | 1) & 0xFFFF;
    return word >> 15;
  };
  auto gamma = [&]() -> uint32_t {
    uint32_t v = 1;
    do {
      v = (2 * v + bit()) & 0xFFFF;
    } while (ok && bit() == 1 && ok);
    return v;
  };
  while (out < length) {
    const uint32_t kind = bit();
    if (!ok) return fail;
    if (kind == 0) {
      if (in >= source_length) return fail;
      destination[out++] = source[in++];
      continue;
    }
    const uint32_t len = (gamma() + 2) & 0xFFFF;
    if (!ok) return fail;
    const uint32_t high = (gamma() - 2) & 0xFF;
    if (!ok) return fail;
    if (in >= source_length) return fail;
    const uint32_t low = source[in++];
    const uint32_t offset = high * 256 + low + 1;
    if (offset > out) return fail;
    if (len > length - out) return fail;
    // Must go byte by byte from the front: with an offset below len, the copy reads bytes it has
    // just written.
    for (uint32_t k = 0; k < len; ++k) {
      destination[out] = destination[out - offset];
      ++out;
    }
  }
  return length;
}

uint32_t crc32(const uint8_t* data, uint16_t length) {
  uint32_t crc = 0xFFFFFFFF;
  for (uint32_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

}  // namespace qelvar::reference
