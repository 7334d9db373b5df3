// Every truncation and every single-bit flip of a small packed file of three
// blocks, each restored by the tool. A cut restores the complete blocks before
// it and then ends as a reader must: with the summary line when fewer than 24
// bytes of the cut block are left, with a read error otherwise. A flipped bit
// never restores silently: the run fails in the block that was hit, and the
// output holds exactly the blocks before it.
#include <gtest/gtest.h>

#include <map>

#include "cli_support.h"
#include "support/block_size.h"
#include "support/datagen.h"

namespace qelvar::cli {
namespace {

constexpr size_t HEADER_SIZE = 24;
constexpr int FAILURE_STATUS = 2;

const char* const DECOMPRESS_FAILURES[] = {
    "ERR: invalid header in compressed file", "ERR: error reading block from compressed file",
    "ERR: compressed data crc error",         "ERR: an error occured while decompressing",
    "ERR: decompressed file crc error",
};

// Blocks that pack small but hold literals, near and far matches and long
// runs: a stretch of varied data, then copies of it that cover the block.
Bytes small_packing_block(size_t size, uint64_t seed) {
  const Bytes varied = test::lz_like(150, seed);
  Bytes block;
  while (block.size() < size) block.insert(block.end(), varied.begin(), varied.end());
  block.resize(size);
  block[size / 2] ^= 0x5A;  // a literal in the middle of the long copies
  return block;
}

struct Fixture {
  Bytes input;
  Bytes packed;
  std::vector<BlockInfo> blocks;
  std::vector<size_t> restored_before;  // input bytes in the blocks before block k
};

const Fixture& fixture() {
  static const Fixture built = [] {
    Fixture f;
    for (const size_t size : {test::BLOCK_SIZE, test::BLOCK_SIZE, size_t{3000}}) {
      const Bytes block = small_packing_block(size, 700 + f.input.size());
      f.input.insert(f.input.end(), block.begin(), block.end());
    }
    const ScratchDir dir;
    write_file(dir / "input", f.input);
    EXPECT_EQ(run_qelvar({"c", dir / "input", dir / "packed"}).status, 0);
    f.packed = read_file(dir / "packed");
    f.blocks = list_blocks(f.packed);
    size_t restored = 0;
    for (const BlockInfo& block : f.blocks) {
      f.restored_before.push_back(restored);
      restored += block.depacked_size;
    }
    f.restored_before.push_back(restored);
    return f;
  }();
  return built;
}

// The index of the block whose header or packed bytes hold file offset `at`.
size_t block_holding(const Fixture& f, size_t at) {
  size_t k = 0;
  while (k + 1 < f.blocks.size() && f.blocks[k + 1].offset <= at) ++k;
  return k;
}

Bytes prefix(const Bytes& bytes, size_t size) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(size));
}

TEST(FaultSweep, EveryCutRestoresTheCompleteBlocksBeforeIt) {
  const Fixture& f = fixture();
  ASSERT_EQ(f.blocks.size(), 3u);
  const ScratchDir dir;
  size_t cuts = 0, summaries = 0;
  for (size_t size = 0; size < f.packed.size(); ++size, ++cuts) {
    SCOPED_TRACE("cut to " + std::to_string(size) + " bytes");
    write_file(dir / "cut.tnl", prefix(f.packed, size));
    const RunResult run = run_qelvar({"d", dir / "cut.tnl", dir / "restored"});

    const size_t k = block_holding(f, size);  // the block that the cut falls in
    const size_t left = size - f.blocks[k].offset;
    const Bytes earlier = prefix(f.input, f.restored_before[k]);
    if (left < HEADER_SIZE) {
      ++summaries;
      EXPECT_EQ(mask_time(run.output), BANNER + spinner(k) + decompress_summary(earlier.size()));
      EXPECT_EQ(run.status, 0);
    } else {
      EXPECT_EQ(run.output, BANNER + spinner(k + 1) +
                                error_line("ERR: error reading block from compressed file"));
      EXPECT_EQ(run.status, FAILURE_STATUS);
    }
    EXPECT_TRUE(read_file(dir / "restored") == earlier);
    if (HasFailure()) break;
  }
  std::printf("%zu cuts of a %zu-byte packed file of %zu blocks, %zu ending in the summary\n", cuts,
              f.packed.size(), f.blocks.size(), summaries);
}

// One test for each bit position, so that the runs of the tool (one for each
// bit of the file) spread over as many cores as the test runner has.
class FaultSweepBit : public testing::TestWithParam<int> {};

TEST_P(FaultSweepBit, EveryFlipFailsInTheBlockItHit) {
  const Fixture& f = fixture();
  ASSERT_EQ(f.blocks.size(), 3u);
  const int bit = GetParam();
  const ScratchDir dir;
  std::map<std::string, size_t> lines;
  for (size_t at = 0; at < f.packed.size() && !HasFailure(); ++at) {
    SCOPED_TRACE("bit " + std::to_string(bit) + " of byte " + std::to_string(at));
    Bytes damaged = f.packed;
    damaged[at] ^= static_cast<uint8_t>(1u << bit);
    write_file(dir / "flipped.tnl", damaged);
    const RunResult run = run_qelvar({"d", dir / "flipped.tnl", dir / "restored"});

    const size_t k = block_holding(f, at);
    const std::string before = BANNER + spinner(k + 1);
    ASSERT_TRUE(run.output.starts_with(before)) << run.output;
    const std::string closing = run.output.substr(before.size());
    bool known_failure = false;
    for (const char* line : DECOMPRESS_FAILURES) known_failure |= closing == error_line(line);
    EXPECT_TRUE(known_failure) << closing;
    EXPECT_EQ(run.status, FAILURE_STATUS);
    EXPECT_TRUE(read_file(dir / "restored") == prefix(f.input, f.restored_before[k]));
    ++lines[closing.substr(0, closing.size() - 1)];
  }
  std::printf("bit %d flipped in each of the %zu bytes of a packed file, all detected:\n", bit,
              f.packed.size());
  for (const auto& [line, count] : lines) std::printf("  %6zu  %s\n", count, line.c_str());
}

INSTANTIATE_TEST_SUITE_P(EveryBit, FaultSweepBit, testing::Range(0, 8),
                         [](const testing::TestParamInfo<int>& bit_info) {
                           return "bit" + std::to_string(bit_info.param);
                         });

}  // namespace
}  // namespace qelvar::cli
