// The Tarnel decompressor. Every read of the source and every write of the
// destination is checked before it happens, so any input whatever, however
// damaged or hostile, ends in success or in the failure result.
#include <cstdint>

#include "tarnel.h"
#include "tarnel_format.h"

namespace tarnel {
namespace {

// Reads the packed bytes and the control bits between them. The bit buffer
// holds the unread bits of the current tag word followed by a marker bit;
// when only the marker is left the buffer shifts to 0 and the next tag word
// is due.
struct BitReader {
  const uint8_t* in;
  uint32_t in_size;
  uint32_t in_pos = 1;  // byte 0 is block byte 0
  uint16_t bits = 0;

  bool read_byte(uint8_t& value) {
    if (in_pos >= in_size) return false;
    value = in[in_pos++];
    return true;
  }

  bool read_bit(unsigned& bit) {
    bit = bits >> 15;
    bits = static_cast<uint16_t>(bits << 1);
    if (bits != 0) return true;
    if (in_size - in_pos < 2) return false;
    const uint32_t word = in[in_pos] | (uint32_t{in[in_pos + 1]} << 8);
    in_pos += 2;
    bit = word >> 15;
    bits = static_cast<uint16_t>((word << 1) | 1);
    return true;
  }

  // The value wraps modulo 65536 when a code has more than 15 data bits.
  bool read_gamma(uint16_t& value) {
    uint32_t v = 1;
    unsigned more = 1;
    while (more) {
      unsigned data;
      if (!read_bit(data) || !read_bit(more)) return false;
      v = ((v << 1) | data) & 0xFFFF;
    }
    value = static_cast<uint16_t>(v);
    return true;
  }
};

}  // namespace
}  // namespace tarnel

using namespace tarnel;

extern "C" uint16_t tarnel_depack(const uint8_t* source, uint8_t* destination, uint16_t length,
                                  uint16_t source_length, uint16_t capacity) {
  const uint16_t failed = static_cast<uint16_t>(length + 1);
  if (length == 0 || length > capacity || source_length == 0) return failed;

  BitReader reader{source, source_length};
  destination[0] = source[0];
  uint32_t produced = 1;

  while (produced < length) {
    unsigned is_match;
    if (!reader.read_bit(is_match)) return failed;
    if (!is_match) {
      if (!reader.read_byte(destination[produced])) return failed;
      ++produced;
      continue;
    }
    uint16_t length_code, high_code;
    uint8_t low;
    if (!reader.read_gamma(length_code) || !reader.read_gamma(high_code) ||
        !reader.read_byte(low)) {
      return failed;
    }
    const uint32_t match_length = static_cast<uint16_t>(length_code + 2);
    const uint32_t high = static_cast<uint8_t>(high_code - 2);
    const uint32_t offset = (high << 8) + low + 1;
    if (offset > produced) return failed;
    if (match_length > length - produced) return failed;
    // Byte by byte, lowest first: with offset < match_length the copy reads
    // bytes it wrote itself, so the last `offset` bytes repeat.
    for (uint32_t k = 0; k < match_length; ++k) {
      destination[produced + k] = destination[produced + k - offset];
    }
    produced += match_length;
  }
  return length;
}
