// Every instruction-set path of the compressor against the reference
// compressor, byte for byte, on the blocks where the paths' search loops
// differ most from a plain one: periodic runs that end near the block's end,
// and long matches from far back after every fill of the open tag word. (Every
// path also packs every corpus block and every generated block of the round
// trip tests.) The source ends at an unmapped page, and the destination's
// bytes after the stream must stay as they were.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/byte_strings.h"
#include "support/codec_harness.h"
#include "support/datagen.h"
#include "support/path_suites.h"
#include "tarnel_pack_paths.h"

namespace qelvar::test {
namespace {

class PackPaths : public PathTest<tarnel::PackFunction> {
 protected:
  // The work memory holds random bytes first, as a caller's may.
  void expect_same_stream(const std::vector<uint8_t>& block, uint64_t seed,
                          const std::string& what) {
    Rng rng(seed);
    for (uint8_t& byte : codec_.workmem()) byte = rng.byte();
    ASSERT_TRUE(same_bytes(codec_.pack(block, path()), reference_pack(block))) << what;
  }

  GuardedCodec codec_;
};

// Matches whose offset is shorter than their length, ending at every
// distance from the block's end: these enter only the match's last positions,
// and the search loop stops four bytes before the end.
TEST_P(PackPaths, MatchesReferenceOnPeriodicRunsNearTheEnd) {
  for (size_t period = 1; period <= 20; ++period) {
    for (size_t length = 30; length <= 90; ++length) {
      std::vector<uint8_t> block(length);
      for (size_t at = 0; at < length; ++at) block[at] = static_cast<uint8_t>('a' + at % period);
      block[length / 3] = '#';  // a break, so that the run restarts mid-block
      expect_same_stream(
          block, period * 1000 + length,
          "period " + std::to_string(period) + ", " + std::to_string(length) + " bytes");
      if (HasFatalFailure()) return;
    }
  }
}

// A long match from far back after every number of earlier control bits:
// its 37 control bits fill the open tag word at each point and open one,
// two or three more words, as many as a match can open.
TEST_P(PackPaths, MatchesReferenceOnLongFarMatchesAtEveryTagFill) {
  for (size_t shift = 0; shift < 16; ++shift) {
    std::vector<uint8_t> block = random_bytes(40000, shift + 1);
    std::memcpy(block.data() + 36000 + shift, block.data() + 1, 2600);
    expect_same_stream(block, shift, "shift " + std::to_string(shift));
    if (HasFatalFailure()) return;
  }
}

QELVAR_TEST_EVERY_PATH(PackPaths, tarnel::PACK_PATHS);

}  // namespace
}  // namespace qelvar::test
