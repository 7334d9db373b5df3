// Every CRC-32 path against the reference, forced one at a time, so that a
// machine without some instruction set still checks all the others.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "reference/reference_codec.h"
#include "support/datagen.h"
#include "support/guarded_buffer.h"
#include "support/path_suites.h"
#include "tarnel_crc32_paths.h"

#if TARNEL_X86
namespace tarnel {
// The 256-bit path with its multiplies done on 128-bit halves (see its file).
extern const PathRow<Crc32Function> CRC32_CLMUL256_EMULATED;
}  // namespace tarnel
#endif

namespace {

using qelvar::test::GuardedBuffer;
using qelvar::test::GuardSide;
constexpr size_t LARGEST = 65535;

// Every path of the library, and the emulated copy of the 256-bit one.
std::vector<qelvar::test::PathParam<tarnel::Crc32Function>> all_paths() {
  auto paths = qelvar::test::path_params(tarnel::CRC32_PATHS);
#if TARNEL_X86
  paths.push_back(qelvar::test::path_param(tarnel::CRC32_CLMUL256_EMULATED));
#endif
  return paths;
}

// Every length up to 4096 covers each path's thresholds and every tail size;
// the larger ones cover long folding runs, whole blocks and the limit.
std::vector<size_t> lengths_to_check() {
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 4096; ++n) lengths.push_back(n);
  for (size_t n : {4097u, 8191u, 12345u, 32768u, 57343u, 57344u, 57345u, 64575u, 64576u, 65535u}) {
    lengths.push_back(n);
  }
  return lengths;
}

// A range of random bytes that touches a guard page on one side, so that a
// path reading one byte too many (or too early) faults; `shift` moves the
// range away from the guard, which also changes its alignment.
struct Range {
  GuardSide guard;
  size_t shift;
  size_t length;
};

class Crc32Paths : public qelvar::test::PathTest<tarnel::Crc32Function> {
 protected:
  static void SetUpTestSuite() {
    const std::vector<uint8_t> bytes = qelvar::test::random_bytes(LARGEST + 16, 0xC5C32);
    for (GuardSide side : {GuardSide::after_end, GuardSide::before_start}) {
      buffers_.push_back(new GuardedBuffer(LARGEST + 16, side));
      std::memcpy(buffers_.back()->data(), bytes.data(), bytes.size());
    }
    for (const size_t length : lengths_to_check()) {
      for (GuardSide guard : {GuardSide::after_end, GuardSide::before_start}) {
        for (const size_t shift : {0u, 1u, 7u, 13u}) {
          const Range range{guard, shift, length};
          ranges_.push_back(range);
          expected_.push_back(
              qelvar::reference::crc32(start(range), static_cast<uint16_t>(length)));
        }
      }
    }
  }

  static void TearDownTestSuite() {
    for (GuardedBuffer* buffer : buffers_) delete buffer;
    buffers_.clear();
    ranges_.clear();
    expected_.clear();
  }

  static const uint8_t* start(const Range& range) {
    GuardedBuffer& buffer = *buffers_[range.guard == GuardSide::after_end ? 0 : 1];
    return range.guard == GuardSide::after_end
               ? buffer.data() + buffer.size() - range.shift - range.length
               : buffer.data() + range.shift;
  }

 protected:
  static inline std::vector<GuardedBuffer*> buffers_;
  static inline std::vector<Range> ranges_;
  static inline std::vector<uint32_t> expected_;
};

TEST_P(Crc32Paths, AgreesWithReferenceAtEveryLengthAndAlignment) {
  size_t mismatches = 0;
  for (size_t i = 0; i < ranges_.size(); ++i) {
    const Range& range = ranges_[i];
    const uint32_t got = path()(0, start(range), range.length);
    if (got != expected_[i] && ++mismatches <= 10) {
      ADD_FAILURE() << "length " << range.length << ", shift " << range.shift << " from the "
                    << (range.guard == GuardSide::after_end ? "end" : "start") << ": got 0x"
                    << std::hex << got << ", reference 0x" << expected_[i];
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

// Values published for this CRC, independent of the reference code.
TEST_P(Crc32Paths, GivesTheStandardCheckValues) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t crc;
  };
  const std::vector<Case> cases = {
      {{}, 0x00000000u},
      {{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0xCBF43926u},
      {{0x00}, 0xD202EF8Du},
      {{0xFF}, 0xFF000000u},
      {{'a', 'b', 'c'}, 0x352441C2u},
      {std::vector<uint8_t>(57344, 0), 0x7D5F8289u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path()(0, c.bytes.data(), c.bytes.size()), c.crc) << c.bytes.size() << " bytes";
  }
}

// A running value carries everything before it: cut anywhere, and around
// each width the path folds by, the two calls give the value of one.
TEST_P(Crc32Paths, ContinuesARunningValueFromAnyCut) {
  const std::vector<uint8_t> bytes = qelvar::test::random_bytes(1000, 0xC0DE);
  const uint32_t whole =
      qelvar::reference::crc32(bytes.data(), static_cast<uint16_t>(bytes.size()));
  for (const size_t cut : {0u, 1u, 3u, 4u, 5u, 15u, 16u, 17u, 63u, 64u, 65u, 127u, 128u, 255u, 256u,
                           257u, 384u, 999u, 1000u}) {
    const uint32_t first = path()(0, bytes.data(), cut);
    EXPECT_EQ(path()(first, bytes.data() + cut, bytes.size() - cut), whole)
        << "cut after " << cut << " bytes";
  }
}

QELVAR_TEST_EVERY_PATH(Crc32Paths, all_paths());

}  // namespace
