// The checksum as the public entry computes it: agreement with a
// bit-at-a-time CRC-32 for every length and for starts at every alignment,
// and no read outside the range. (Each path's own checks, with the standard
// check values, are in crc32_paths_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "reference/reference_codec.h"
#include "support/datagen.h"
#include "support/guarded_buffer.h"
#include "tarnel.h"

namespace qelvar::test {
namespace {

// The data ends at an unmapped page, so that reading past the last byte
// faults; length 0 reads nothing at all, not even from an unmapped address.
TEST(TarnelCrc32, ReadsOnlyTheRange) {
  GuardedBuffer nothing(0);
  EXPECT_EQ(tarnel_crc32(nothing.data(), 0), 0u);
  const std::vector<uint8_t> data = random_bytes(65535, 21);
  for (const size_t length : {size_t{1}, size_t{7}, size_t{64}, size_t{1000}, size_t{65535}}) {
    GuardedBuffer buffer(length);
    std::copy_n(data.begin(), length, buffer.data());
    EXPECT_EQ(tarnel_crc32(buffer.data(), static_cast<uint16_t>(length)),
              reference::crc32(data.data(), static_cast<uint16_t>(length)))
        << "length " << length;
  }
}

// The CRC-32 of every prefix of `data`, from one pass of the plain bit-wise
// algorithm: entry k covers data[0..k-1].
std::vector<uint32_t> prefix_crcs(const uint8_t* data, size_t size) {
  std::vector<uint32_t> crcs{0};
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    crcs.push_back(~crc);
  }
  return crcs;
}

// The largest range, with a few spare bytes in front for the unaligned starts.
constexpr size_t LONGEST = 65535;
constexpr size_t SPARE = 8;

const std::vector<uint8_t>& test_data() {
  static const std::vector<uint8_t> data = random_bytes(LONGEST + SPARE, 17);
  return data;
}

// Every length from 0 to 65535, cut into shards that run side by side. The
// work grows with the square of the length, so shard i of n starts at
// 65536 * sqrt(i / n) and later shards cover fewer lengths.
struct LengthShard {
  size_t first, last;
};

std::vector<LengthShard> every_length_in_shards(size_t count) {
  std::vector<LengthShard> shards;
  const auto start = [count](size_t i) {
    return static_cast<size_t>(65536.0 *
                               std::sqrt(static_cast<double>(i) / static_cast<double>(count)));
  };
  for (size_t i = 0; i < count; ++i) shards.push_back({start(i), start(i + 1) - 1});
  return shards;
}

void PrintTo(const LengthShard& shard, std::ostream* os) {
  *os << "lengths " << shard.first << " to " << shard.last;
}

class TarnelCrc32EveryLength : public ::testing::TestWithParam<LengthShard> {};

TEST_P(TarnelCrc32EveryLength, MatchesBitwiseCrc) {
  const std::vector<uint8_t>& data = test_data();
  const std::vector<uint32_t> crcs = prefix_crcs(data.data(), LONGEST);
  for (size_t length = GetParam().first; length <= GetParam().last; ++length) {
    ASSERT_EQ(tarnel_crc32(data.data(), static_cast<uint16_t>(length)), crcs[length])
        << "length " << length;
  }
}

INSTANTIATE_TEST_SUITE_P(Tarnel, TarnelCrc32EveryLength,
                         ::testing::ValuesIn(every_length_in_shards(8)),
                         [](const ::testing::TestParamInfo<LengthShard>& shard) {
                           return std::to_string(shard.param.first) + "_to_" +
                                  std::to_string(shard.param.last);
                         });

// A fast path that handles an aligned middle and separate head and tail
// bytes has to get every start right, short and long ranges alike.
TEST(TarnelCrc32, UnalignedStarts) {
  const std::vector<uint8_t>& data = test_data();
  for (size_t start = 1; start < SPARE; ++start) {
    const std::vector<uint32_t> crcs = prefix_crcs(data.data() + start, LONGEST);
    std::vector<size_t> lengths;
    for (size_t length = 0; length <= 1100; ++length) lengths.push_back(length);
    for (size_t length = LONGEST - 70; length <= LONGEST; ++length) lengths.push_back(length);
    for (const size_t length : lengths) {
      ASSERT_EQ(tarnel_crc32(data.data() + start, static_cast<uint16_t>(length)), crcs[length])
          << "start " << start << ", length " << length;
    }
  }
}

}  // namespace
}  // namespace qelvar::test
