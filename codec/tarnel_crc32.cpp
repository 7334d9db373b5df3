// CRC-32 as in zip, png and Ethernet (ISO-HDLC): the reflected polynomial
// 0xEDB88320 run over the bytes least significant bit first, from an initial
// register of all ones, with the final register complemented.
//
// The portable form advances the register four bits per table lookup, so its
// table has 16 entries (64 bytes) instead of the 256 of a byte-wise table.
// Entry i is the register that four shifts of the bit-wise algorithm make
// from i. It runs at about 200 MB/s; the drivers checksum every block twice,
// so on processors that have them tarnel_crc32 uses carry-less multiplication
// (tarnel_crc32_x86.cpp) or the CRC instructions (tarnel_crc32_arm.cpp)
// instead, chosen here at run time. Every path gives the same result.
#include <array>
#include <cstdint>

#include "tarnel.h"
#include "tarnel_cpu.h"
#include "tarnel_crc32_paths.h"

namespace tarnel {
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

constexpr uint32_t crc32_nibbles(const uint8_t* data, size_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    crc = (crc >> 4) ^ kNibbleTable[crc & 0xF];
    crc = (crc >> 4) ^ kNibbleTable[crc & 0xF];
  }
  return crc ^ 0xFFFFFFFFu;
}

constexpr uint8_t kCheckInput[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
static_assert(crc32_nibbles(kCheckInput, sizeof kCheckInput) == 0xCBF43926u);

}  // namespace

uint32_t crc32_nibble_table(const uint8_t* data, size_t length) {
  return crc32_nibbles(data, length);
}

bool crc32_path_available(Crc32Path path) {
  [[maybe_unused]] const CpuFeatures cpu = cpu_features();
  switch (path) {
    case Crc32Path::kNibbleTable:
      return true;
#if defined(__x86_64__) || defined(__i386__)
    case Crc32Path::kClmul128:
      return cpu.pclmul;
    case Crc32Path::kClmul256:
      return cpu.vpclmul;
#endif
#if defined(__aarch64__)
    case Crc32Path::kArmInstructions:
      return cpu.arm_crc32;
#endif
    default:
      return false;
  }
}

// The detection reports an instruction set only on the architecture that has
// it, so every path named here was built in.
Crc32Path crc32_fastest_path() {
  const CpuFeatures cpu = cpu_features();
  if (cpu.vpclmul) return Crc32Path::kClmul256;
  if (cpu.pclmul) return Crc32Path::kClmul128;
  if (cpu.arm_crc32) return Crc32Path::kArmInstructions;
  return Crc32Path::kNibbleTable;
}

uint32_t crc32_by_path(Crc32Path path, const uint8_t* data, size_t length) {
  switch (path) {
#if defined(__x86_64__) || defined(__i386__)
    case Crc32Path::kClmul128:
      return crc32_clmul128(data, length);
    case Crc32Path::kClmul256:
      return crc32_clmul256(data, length);
#endif
#if defined(__aarch64__)
    case Crc32Path::kArmInstructions:
      return crc32_arm_instructions(data, length);
#endif
    default:
      return crc32_nibble_table(data, length);
  }
}

}  // namespace tarnel

extern "C" uint32_t tarnel_crc32(const uint8_t* data, uint16_t length) {
  using namespace tarnel;
  return crc32_by_path(crc32_fastest_path(), data, length);
}
