// CRC-32 as in zip, png and Ethernet (ISO-HDLC): the reflected polynomial
// 0xEDB88320 run over the bytes least significant bit first, from an initial
// register of all ones, with the final register complemented.
//
// The register advances four bits per table lookup, so the table has 16
// entries (64 bytes) instead of the 256 of a byte-wise table. Entry i is the
// register that four shifts of the bit-wise algorithm make from i.
#include <array>
#include <cstdint>

#include "tarnel.h"

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

constexpr std::array<uint32_t, 16> make_nibble_table() {
  std::array<uint32_t, 16> table{};
  for (uint32_t i = 0; i < 16; ++i) {
    uint32_t x = i;
    for (int bit = 0; bit < 4; ++bit) x = (x & 1) ? (x >> 1) ^ kPolynomial : x >> 1;
    table[i] = x;
  }
  return table;
}

constexpr std::array<uint32_t, 16> kNibbleTable = make_nibble_table();
static_assert(kNibbleTable[1] == 0x1DB71064u && kNibbleTable[8] == 0xEDB88320u &&
              kNibbleTable[15] == 0xBDBDF21Cu);

constexpr uint32_t crc32_nibbles(const uint8_t* data, uint32_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < length; ++i) {
    crc ^= data[i];
    crc = (crc >> 4) ^ kNibbleTable[crc & 0xF];
    crc = (crc >> 4) ^ kNibbleTable[crc & 0xF];
  }
  return crc ^ 0xFFFFFFFFu;
}

constexpr uint8_t kCheckInput[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
static_assert(crc32_nibbles(kCheckInput, sizeof kCheckInput) == 0xCBF43926u);

}  // namespace

extern "C" uint32_t tarnel_crc32(const uint8_t* data, uint16_t length) {
  return crc32_nibbles(data, length);
}
