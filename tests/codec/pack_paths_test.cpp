// Every instruction-set path of the compressor against the reference
// compressor, byte for byte. Each path is called directly, so a machine that
// would choose one path at run time still tests the others it can run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "reference/reference_codec.h"
#include "support/corpus.h"
#include "support/datagen.h"
#include "support/guarded_buffer.h"
#include "tarnel.h"
#include "tarnel_paths.h"

namespace {

using qelvar::test::GuardedBuffer;
using qelvar::test::GuardSide;

using PackPath = tarnel::PathInfo;


std::vector<uint8_t> reference_pack(const uint8_t* block, size_t size) {
  std::vector<uint8_t> stream(tarnel_max_packed_size(static_cast<uint16_t>(size)));
  std::vector<uint8_t> unused(TARNEL_WORKMEM_SIZE);
  stream.resize(
      qelvar::reference::pack(block, stream.data(), static_cast<uint16_t>(size), unused.data()));
  return stream;
}

class PackPathTest : public ::testing::TestWithParam<PackPath> {
 protected:
  void SetUp() override {
    if (!tarnel::path_available(GetParam().path)) {
      GTEST_SKIP() << "this processor cannot run the path";
    }
  }

  // Packs `block` with the path under test and compares the stream with the
  // reference's. The source ends against a guard page, so any read past its
  // end faults; bytes of the destination after the stream must stay as they
  // were. The work memory sits one byte off alignment and keeps whatever the
  // previous call left in it, or the caller's garbage.
  void expect_same_stream(const uint8_t* block, size_t size, const std::string& what) {
    GuardedBuffer source(size);
    if (size != 0) std::memcpy(source.data(), block, size);
    const std::vector<uint8_t> expected = reference_pack(block, size);

    const size_t capacity = tarnel_max_packed_size(static_cast<uint16_t>(size));
    GuardedBuffer destination(capacity);
    std::memset(destination.data(), 0xA5, capacity);
    const uint16_t result = tarnel::pack_function(GetParam().path)(
        source.data(), destination.data(), static_cast<uint16_t>(size), workmem_ + 1);

    ASSERT_EQ(result, expected.size()) << what;
    EXPECT_EQ(0, std::memcmp(destination.data(), expected.data(), result)) << what;
    for (size_t at = result; at < capacity; ++at) {
      ASSERT_EQ(destination.data()[at], 0xA5) << what << ": written past the stream at " << at;
    }
  }

  void fill_workmem(uint64_t seed) {
    qelvar::test::Rng rng(seed);
    for (uint8_t& byte : workmem_) byte = rng.byte();
  }

  uint8_t workmem_[TARNEL_WORKMEM_SIZE + 1] = {};
};

TEST_P(PackPathTest, MatchesReferenceOnEveryCorpusBlock) {
  QELVAR_SKIP_WITHOUT_CORPUS();
  fill_workmem(1);
  for (const auto& file : qelvar::test::corpus_files()) {
    const auto blocks = qelvar::test::split_blocks(file.bytes, 57344);
    for (size_t index = 0; index < blocks.size(); ++index) {
      expect_same_stream(blocks[index].data(), blocks[index].size(),
                         file.name + " block " + std::to_string(index));
      if (HasFatalFailure()) return;
    }
  }
}

// Generated data of every kind at the lengths where the search loop's ends
// meet (no lookup at all up to 5 bytes, a tail of literals, the fast paths'
// safe ends) and at the largest lengths.
TEST_P(PackPathTest, MatchesReferenceOnGeneratedData) {
  struct Generator {
    const char* name;
    std::vector<uint8_t> (*make)(size_t, uint64_t);
  };
  const Generator generators[] = {
      {"random", qelvar::test::random_bytes},
      {"runs of 1..3",
       [](size_t size, uint64_t seed) { return qelvar::test::byte_runs(size, seed, 3); }},
      {"runs of 1..300",
       [](size_t size, uint64_t seed) { return qelvar::test::byte_runs(size, seed, 300); }},
      {"text", qelvar::test::text_like},
      {"lz", qelvar::test::lz_like},
      {"zeros", [](size_t size, uint64_t) { return std::vector<uint8_t>(size, 0); }},
  };
  std::vector<size_t> lengths;
  for (size_t length = 0; length <= 64; ++length) lengths.push_back(length);
  for (size_t length : std::initializer_list<size_t>{100, 255, 256, 257, 4096, 57343, 57344, 58197})
    lengths.push_back(length);

  uint64_t seed = 7;
  for (const Generator& generator : generators) {
    for (size_t length : lengths) {
      fill_workmem(++seed);
      const std::vector<uint8_t> block = generator.make(length, seed);
      expect_same_stream(block.data(), block.size(),
                         std::string(generator.name) + ", " + std::to_string(length) + " bytes");
      if (HasFatalFailure()) return;
    }
  }
}

// Matches whose offset is shorter than their length, ending at every
// distance from the block's end: these enter only the match's last positions,
// and the search loop stops four bytes before the end.
TEST_P(PackPathTest, MatchesReferenceOnPeriodicRunsNearTheEnd) {
  for (size_t period = 1; period <= 20; ++period) {
    for (size_t length = 30; length <= 90; ++length) {
      std::vector<uint8_t> block(length);
      for (size_t at = 0; at < length; ++at) block[at] = static_cast<uint8_t>('a' + at % period);
      block[length / 3] = '#';  // a break, so that the run restarts mid-block
      fill_workmem(period * 1000 + length);
      expect_same_stream(
          block.data(), block.size(),
          "period " + std::to_string(period) + ", " + std::to_string(length) + " bytes");
      if (HasFatalFailure()) return;
    }
  }
}

// A long match from far back after every number of earlier control bits:
// its 37 control bits fill the open tag word at each point and open one,
// two or three more words, as many as a match can open.
TEST_P(PackPathTest, MatchesReferenceOnLongFarMatchesAtEveryTagFill) {
  for (size_t shift = 0; shift < 16; ++shift) {
    std::vector<uint8_t> block = qelvar::test::random_bytes(40000, shift + 1);
    std::memcpy(block.data() + 36000 + shift, block.data() + 1, 2600);
    fill_workmem(shift);
    expect_same_stream(block.data(), block.size(), "shift " + std::to_string(shift));
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, PackPathTest,
                         ::testing::ValuesIn(tarnel::paths_of(tarnel::Operation::pack)),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
