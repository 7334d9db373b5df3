// CRC-32 as in zip, png and Ethernet (ISO-HDLC): the reflected polynomial
// 0xEDB88320 run over the bytes least significant bit first, from an initial
// register of all ones, with the final register complemented.
//
// The portable form advances the register four bits per table lookup, so its
// table has 16 entries (64 bytes) instead of the 256 of a byte-wise table.
// Entry i is the register that four shifts of the bit-wise algorithm make
// from i. That is slow, and the drivers checksum every block twice, so on
// processors that have them tarnel_crc32 uses carry-less multiplication
// (tarnel_crc32_clmul.h) or the CRC instructions (tarnel_crc32_arm.cpp)
// instead, as tarnel_crc32_paths.h lists them. Every path gives the same
// result.
#include <array>
#include <cstdint>

#include "tarnel.h"
#include "tarnel_crc32_paths.h"

namespace tarnel {
namespace {

constexpr uint32_t POLYNOMIAL = 0xEDB88320u;

constexpr std::array<uint32_t, 16> make_nibble_table() {
  std::array<uint32_t, 16> table{};
  for (uint32_t i = 0; i < 16; ++i) {
    uint32_t x = i;
    for (int bit = 0; bit < 4; ++bit) x = (x & 1) ? (x >> 1) ^ POLYNOMIAL : x >> 1;
    table[i] = x;
  }
  return table;
}

constexpr std::array<uint32_t, 16> NIBBLE_TABLE = make_nibble_table();
static_assert(NIBBLE_TABLE[1] == 0x1DB71064u && NIBBLE_TABLE[8] == 0xEDB88320u &&
              NIBBLE_TABLE[15] == 0xBDBDF21Cu);

constexpr uint32_t crc32_nibbles(uint32_t running, const uint8_t* data, size_t length) {
  uint32_t crc = running ^ 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    crc = (crc >> 4) ^ NIBBLE_TABLE[crc & 0xF];
    crc = (crc >> 4) ^ NIBBLE_TABLE[crc & 0xF];
  }
  return crc ^ 0xFFFFFFFFu;
}

constexpr uint8_t CHECK_INPUT[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
static_assert(crc32_nibbles(0, CHECK_INPUT, sizeof CHECK_INPUT) == 0xCBF43926u);
// A running value continues where the first bytes left it.
static_assert(crc32_nibbles(crc32_nibbles(0, CHECK_INPUT, 4), CHECK_INPUT + 4, 5) == 0xCBF43926u);

}  // namespace

uint32_t crc32_nibble_table(uint32_t crc, const uint8_t* data, size_t length) {
  return crc32_nibbles(crc, data, length);
}

}  // namespace tarnel

extern "C" uint32_t tarnel_crc32(const uint8_t* data, uint16_t length) {
  return tarnel::ChosenPath<tarnel::CRC32_PATHS>::call(0, data, length);
}

extern "C" uint32_t tarnel_crc32_update(uint32_t crc, const uint8_t* data, size_t length) {
  return tarnel::ChosenPath<tarnel::CRC32_PATHS>::call(crc, data, length);
}
