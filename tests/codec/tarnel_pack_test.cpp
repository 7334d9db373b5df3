// The compressor, on each of its instruction-set paths: the exact stream it
// writes, the buffer sizes it asks for, and its independence from whatever
// the work memory held.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "support/block_size.h"
#include "support/byte_strings.h"
#include "support/codec_harness.h"
#include "support/datagen.h"
#include "support/stream_examples.h"
#include "tarnel.h"
#include "tarnel_pack_hash.h"

namespace qelvar::test {
namespace {

class StreamExampleTest : public ::testing::TestWithParam<StreamExample> {};

TEST_P(StreamExampleTest, PackWritesExactlyThisStream) {
  GuardedCodec codec;
  for (const PackPath& path : pack_paths()) {
    const std::vector<uint8_t> stream = codec.pack(GetParam().block, path.pack);
    if (stream.size() < 64) {
      EXPECT_EQ(to_hex(stream), to_hex(GetParam().stream)) << path.name;
    } else {
      EXPECT_TRUE(same_bytes(stream, GetParam().stream)) << path.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tarnel, StreamExampleTest, ::testing::ValuesIn(stream_examples()),
                         stream_example_name);

// No copy of four bytes exists, so every position is a literal: block byte 0,
// then a tag word 00 00 in front of every sixteen literal bytes.
std::vector<uint8_t> all_literal_stream(const std::vector<uint8_t>& block) {
  std::vector<uint8_t> stream{block[0]};
  for (size_t position = 1; position < block.size(); ++position) {
    if ((position - 1) % 16 == 0) stream.insert(stream.end(), {0x00, 0x00});
    stream.push_back(block[position]);
  }
  return stream;
}

TEST(TarnelPack, FullBlockWithoutRepeatsIsAllLiterals) {
  const std::vector<uint8_t> block = distinct_quads(BLOCK_SIZE, 11);
  GuardedCodec codec;
  for (const PackPath& path : pack_paths()) {
    const std::vector<uint8_t> stream = codec.pack(block, path.pack);
    EXPECT_EQ(stream.size(), 64512u) << path.name;
    EXPECT_TRUE(same_bytes(stream, all_literal_stream(block))) << path.name;
  }
}

// The slot index is the low 14 bits of ((b0 * 317 + b1) * 317 + b2) * 317 + b3
// in 16-bit arithmetic, the order in which the bytes are read.
uint32_t slot_step_by_step(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  uint16_t h = b0;
  for (uint8_t b : {b1, b2, b3}) h = static_cast<uint16_t>(h * 317 + b);
  return h & 0x3FFFu;
}

TEST(TarnelPack, PositionHash) {
  Rng rng(5);
  for (int i = 0; i < 100000; ++i) {
    const uint8_t b0 = rng.byte(), b1 = rng.byte(), b2 = rng.byte(), b3 = rng.byte();
    ASSERT_EQ(tarnel::position_hash(b0, b1, b2, b3), slot_step_by_step(b0, b1, b2, b3))
        << +b0 << ' ' << +b1 << ' ' << +b2 << ' ' << +b3;
  }
}

TEST(TarnelPack, MaxPackedSize) {
  struct Case {
    uint16_t n, size;
  };
  // Past 58197 the sum wraps in 16 bits.
  for (const Case& c : {Case{0, 64}, Case{1, 65}, Case{8, 73}, Case{57344, 64576},
                        Case{58197, 65535}, Case{58198, 0}, Case{65535, 8254}}) {
    EXPECT_EQ(tarnel_max_packed_size(c.n), c.size) << "n = " << c.n;
  }
  for (uint32_t n = 0; n <= 65535; ++n) {
    const auto n16 = static_cast<uint16_t>(n);
    ASSERT_EQ(TARNEL_MAX_PACKED_SIZE(n16), tarnel_max_packed_size(n16)) << "n = " << n;
  }
}

TEST(TarnelPack, WorkmemSizeIsOneTableForAnyLength) {
  for (const uint16_t n : std::initializer_list<uint16_t>{0, 1, 57344, 58197, 65535}) {
    EXPECT_EQ(tarnel_workmem_size(n), 32768u) << "n = " << n;
  }
}

// The work memory is scratch: whatever it holds on entry, even the table that
// packing the same block left behind, the stream stays the same.
TEST(TarnelPack, StreamIgnoresWorkmemContent) {
  const std::vector<std::vector<uint8_t>> blocks = {text_like(BLOCK_SIZE, 1),
                                                    lz_like(BLOCK_SIZE, 2), byte_runs(30000, 3, 40),
                                                    bytes_of("abcabcabcabc")};
  GuardedCodec codec;
  Rng rng(4);
  for (const PackPath& path : pack_paths()) {
    for (size_t b = 0; b < blocks.size(); ++b) {
      SCOPED_TRACE(path.name + ", block " + std::to_string(b));
      const std::vector<uint8_t> expected = reference_pack(blocks[b]);
      std::ranges::fill(codec.workmem(), uint8_t{0x00});
      EXPECT_TRUE(same_bytes(codec.pack(blocks[b], path.pack), expected)) << "zeroed work memory";
      EXPECT_TRUE(same_bytes(codec.pack(blocks[b], path.pack), expected))
          << "table of the same block";
      std::ranges::fill(codec.workmem(), uint8_t{0xFF});
      EXPECT_TRUE(same_bytes(codec.pack(blocks[b], path.pack), expected)) << "work memory of FF";
      std::ranges::generate(codec.workmem(), [&] { return rng.byte(); });
      EXPECT_TRUE(same_bytes(codec.pack(blocks[b], path.pack), expected)) << "random work memory";
    }
    // A table left by a different block.
    codec.pack(blocks[0], path.pack);
    EXPECT_TRUE(same_bytes(codec.pack(blocks[1], path.pack), reference_pack(blocks[1])))
        << path.name << ", table of another block";
  }
}

// The work memory may start at any address: the table is no array of aligned
// 16-bit words to the caller.
TEST(TarnelPack, WorkmemNeedNotBeAligned) {
  const std::vector<uint8_t> block = text_like(20000, 6);
  const std::vector<uint8_t> expected = reference_pack(block);
  std::vector<uint8_t> workmem(TARNEL_WORKMEM_SIZE + 1);
  for (const PackPath& path : pack_paths()) {
    std::vector<uint8_t> stream(tarnel_max_packed_size(20000));
    stream.resize(path.pack(block.data(), stream.data(), 20000, workmem.data() + 1));
    EXPECT_TRUE(same_bytes(stream, expected)) << path.name;
  }
}

}  // namespace
}  // namespace qelvar::test
