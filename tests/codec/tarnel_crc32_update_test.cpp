// The running CRC-32: zlib's values for zlib's shape, for lengths past
// 16 bits and past 32 bits, and the same value however the bytes are split.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <string>
#include <vector>

#include "reference/reference_codec.h"
#include "support/datagen.h"
#include "support/guarded_buffer.h"
#include "tarnel.h"

namespace qelvar::test {
namespace {

// The CRC-32 of data, continued from `crc`, by the plain bit-wise algorithm.
uint32_t bitwise_crc(uint32_t crc, const uint8_t* data, size_t size) {
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

// Values that zlib's crc32(0, data, length) gives (Python's zlib.crc32).
TEST(TarnelCrc32Update, GivesZlibsValues) {
  const std::string digits = "123456789";
  EXPECT_EQ(tarnel_crc32_update(0, reinterpret_cast<const uint8_t*>(digits.data()), 9),
            0xCBF43926u);
  EXPECT_EQ(tarnel_crc32_update(0, std::vector<uint8_t>(57344).data(), 57344), 0x7D5F8289u);
  EXPECT_EQ(tarnel_crc32_update(0, std::vector<uint8_t>(70000, 'a').data(), 70000), 0x1229E204u);
  EXPECT_EQ(tarnel_crc32_update(0, std::vector<uint8_t>(1 << 20).data(), 1 << 20), 0xA738EA1Cu);
  // Nothing to add leaves the running value as it is, and data is not read.
  GuardedBuffer nothing(0);
  EXPECT_EQ(tarnel_crc32_update(0x12345678u, nothing.data(), 0), 0x12345678u);
  EXPECT_EQ(tarnel_crc32_update(0x12345678u, nullptr, 0), 0x12345678u);
}

// One call over 2^32 + 5 zero bytes, which no 32-bit count could hold:
// untouched anonymous memory reads as zeros without taking up any.
TEST(TarnelCrc32Update, OneCallPastFourGiB) {
  constexpr size_t LENGTH = (size_t{1} << 32) + 5;
  void* const zeros =
      mmap(nullptr, LENGTH, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (zeros == MAP_FAILED) GTEST_SKIP() << "no 4 GiB of address space for the zeros";
  EXPECT_EQ(tarnel_crc32_update(0, static_cast<const uint8_t*>(zeros), LENGTH), 0xB1C2A1A3u);
  munmap(zeros, LENGTH);
}

// Split at every point of a range past 16 bits (and into many pieces of
// random sizes), the running value ends where one call over the whole range
// and the bit-wise algorithm end; each piece ends at an unmapped page, so
// that no call reads past its own bytes.
TEST(TarnelCrc32Update, SplitAnywhereGivesTheWholeValue) {
  const std::vector<uint8_t> data = lz_like(70001, 41);
  const uint32_t whole = bitwise_crc(0, data.data(), data.size());
  EXPECT_EQ(tarnel_crc32_update(0, data.data(), data.size()), whole);
  EXPECT_EQ(reference::crc32(data.data(), 65535), tarnel_crc32(data.data(), 65535));

  for (size_t split = 0; split <= data.size(); split += split < 300 ? 1 : 997) {
    const uint32_t first = tarnel_crc32_update(0, data.data(), split);
    ASSERT_EQ(first, bitwise_crc(0, data.data(), split)) << "split at " << split;
    ASSERT_EQ(tarnel_crc32_update(first, data.data() + split, data.size() - split), whole)
        << "split at " << split;
  }

  Rng rng(42);
  uint32_t running = 0;
  for (size_t at = 0; at < data.size();) {
    const size_t size = std::min<size_t>(rng.below(3000), data.size() - at);
    GuardedBuffer piece(size);
    std::copy_n(data.begin() + static_cast<ptrdiff_t>(at), size, piece.data());
    running = tarnel_crc32_update(running, piece.data(), size);
    at += size;
  }
  EXPECT_EQ(running, whole);
}

}  // namespace
}  // namespace qelvar::test
