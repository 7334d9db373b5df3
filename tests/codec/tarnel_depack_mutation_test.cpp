// The decompressor on damaged streams: many truncated, extended and
// bit-flipped versions of valid streams, and the valid streams themselves
// decoded with lengths and capacities other than the block's, each in a
// source of exactly its size and decoded, on every instruction-set path, into
// destinations that end at their capacity, against guard pages after the
// buffers' ends or before their starts. Whatever the bytes, a decode either
// restores `length` bytes or fails with length + 1, never touches memory
// outside its buffers, and gives the very result of the reference decoder,
// with the same bytes: all of them on success, on failure those that the
// reference produced before it stopped (past those a fast decoder may have
// written ahead, as long as it stays below the length).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/block_size.h"
#include "support/byte_strings.h"
#include "support/codec_harness.h"
#include "support/datagen.h"
#include "tarnel.h"

namespace qelvar::test {
namespace {

struct Valid {
  std::string name;
  std::function<std::vector<uint8_t>()> make_block;
  // Streams up to this size get every truncation; larger ones a sample.
  bool small;
};

// Text, copies and noise, with the text coming back from far away.
std::vector<uint8_t> mixed_block() {
  std::vector<uint8_t> block;
  for (const std::vector<uint8_t>& part :
       {text_like(3000, 37), lz_like(2000, 38), random_bytes(1000, 39), text_like(3000, 37)}) {
    block.insert(block.end(), part.begin(), part.end());
  }
  return block;
}

const std::vector<Valid>& valid_blocks() {
  static const std::vector<Valid> all = {
      {"abc_four_times", [] { return bytes_of("abcabcabcabc"); }, true},
      {"text_2500", [] { return text_like(2500, 31); }, true},
      {"lz_like_2500", [] { return lz_like(2500, 32); }, true},
      {"long_runs_4000", [] { return byte_runs(4000, 33, 600); }, true},
      {"random_600", [] { return random_bytes(600, 34); }, true},
      {"mixed_9000", [] { return mixed_block(); }, true},
      {"full_block_of_x", [] { return std::vector<uint8_t>(BLOCK_SIZE, 'x'); }, true},
      {"lz_like_57344", [] { return lz_like(BLOCK_SIZE, 35); }, false},
      {"text_57344", [] { return text_like(BLOCK_SIZE, 36); }, false},
  };
  return all;
}

// Decodes `stream` on every path and with the reference for a few lengths
// around the block's size `n` and a random one, each into a destination of
// exactly that length and into one with spare room, against a guard page on
// either side, chosen at random.
void expect_same_as_reference(GuardedCodec& codec, std::span<const uint8_t> stream, uint32_t n,
                              Rng& rng) {
  const uint32_t lengths[] = {n, n + 1, n - 1, 1 + rng.below(n == 0 ? 1 : n)};
  for (const uint32_t length32 : lengths) {
    if (length32 == 0 || length32 > 65535) continue;
    const auto length = static_cast<uint16_t>(length32);
    for (const uint32_t capacity32 : {length32, std::min<uint32_t>(65535, length32 + 64)}) {
      const auto capacity = static_cast<uint16_t>(capacity32);
      const GuardSide side = rng.below(2) == 0 ? GuardSide::after_end : GuardSide::before_start;
      for (const DepackPath& path : depack_paths()) {
        ASSERT_TRUE(depacks_like_reference(codec, path, stream, length, capacity, side));
      }
    }
  }
}

enum class Damage { none, truncated, extended, bit_flipped };

struct MutationCase {
  size_t valid;
  Damage damage;
};

class TarnelDepackMutation : public ::testing::TestWithParam<MutationCase> {
 protected:
  void SetUp() override {
    block_ = valid_blocks()[GetParam().valid].make_block();
    stream_ = reference_pack(block_);
  }

  // The stream cut to `size` bytes can never restore the whole block: the
  // block's last token ends the stream, so every byte of it is needed.
  void check_truncated(size_t size, Rng& rng) {
    const std::span<const uint8_t> cut(stream_.data(), size);
    const auto n = static_cast<uint16_t>(block_.size());
    SCOPED_TRACE("truncated to " + std::to_string(size) + " bytes");
    ASSERT_EQ(codec_.depack(cut, n, n).result, static_cast<uint16_t>(n + 1));
    expect_same_as_reference(codec_, cut, n, rng);
  }

  GuardedCodec codec_;
  std::vector<uint8_t> block_;
  std::vector<uint8_t> stream_;
};

TEST_P(TarnelDepackMutation, DecodesLikeTheReference) {
  const Valid& valid = valid_blocks()[GetParam().valid];
  Rng rng(GetParam().valid * 3 + static_cast<uint64_t>(GetParam().damage) + 1);
  const auto n = static_cast<uint16_t>(block_.size());
  switch (GetParam().damage) {
    case Damage::none:
      // The whole stream, with lengths that end inside the block, on it and
      // after it, and capacities below, at and above the length.
      for (const uint32_t length :
           {1u, 2u, 16u, n / 3u, n - 17u, n - 1u, n + 0u, n + 1u, n + 16u}) {
        if (length == 0 || length > 65535) continue;
        for (const uint32_t capacity : {length - 1, length, std::min(length + 33, 65535u)}) {
          for (const GuardSide side : {GuardSide::after_end, GuardSide::before_start}) {
            for (const DepackPath& path : depack_paths()) {
              ASSERT_TRUE(depacks_like_reference(codec_, path, stream_,
                                                 static_cast<uint16_t>(length),
                                                 static_cast<uint16_t>(capacity), side));
            }
          }
        }
      }
      break;
    case Damage::truncated:
      if (valid.small) {
        for (size_t size = 0; size < stream_.size(); ++size) {
          check_truncated(size, rng);
          if (HasFatalFailure()) return;
        }
      } else {
        // Every cut within 64 bytes of either end, where the first tag words
        // and the last tokens stand; in between one cut in 200.
        for (size_t size = 0; size < stream_.size(); ++size) {
          if (size >= 64 && size + 64 < stream_.size() && rng.below(200) != 0) continue;
          check_truncated(size, rng);
          if (HasFatalFailure()) return;
        }
      }
      break;
    case Damage::extended:
      // Bytes after the stream are never needed for the whole block.
      for (int trial = 0; trial < (valid.small ? 60 : 15); ++trial) {
        std::vector<uint8_t> longer = stream_;
        const std::vector<uint8_t> extra = random_bytes(1 + rng.below(64), rng.next());
        longer.insert(longer.end(), extra.begin(), extra.end());
        SCOPED_TRACE(std::to_string(extra.size()) + " bytes appended");
        const Decoded whole = codec_.depack(longer, n, n);
        ASSERT_EQ(whole.result, n);
        ASSERT_TRUE(same_bytes(whole.destination, block_));
        expect_same_as_reference(codec_, longer, n, rng);
        if (HasFatalFailure()) return;
      }
      break;
    case Damage::bit_flipped:
      // A few flips per bit of a short stream, a sample of a long one.
      const size_t trials = std::min<size_t>(valid.small ? 1500 : 150, 4 * 8 * stream_.size());
      for (size_t trial = 0; trial < trials; ++trial) {
        std::vector<uint8_t> flipped = stream_;
        std::string where;
        for (uint32_t flips = 1 + rng.below(3); flips > 0; --flips) {
          const uint32_t bit = rng.below(static_cast<uint32_t>(flipped.size() * 8));
          flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
          where += ' ';
          where += std::to_string(bit);
        }
        SCOPED_TRACE("bits flipped:" + where);
        expect_same_as_reference(codec_, flipped, n, rng);
        if (HasFatalFailure()) return;
      }
      break;
  }
}

std::vector<MutationCase> mutation_cases() {
  std::vector<MutationCase> cases;
  for (size_t valid = 0; valid < valid_blocks().size(); ++valid) {
    for (Damage damage : {Damage::none, Damage::truncated, Damage::extended, Damage::bit_flipped}) {
      cases.push_back({valid, damage});
    }
  }
  return cases;
}

std::string mutation_label(const MutationCase& mutation) {
  static const char* const DAMAGE_NAMES[] = {"intact", "truncated", "extended", "bit_flipped"};
  return valid_blocks()[mutation.valid].name + "_" +
         DAMAGE_NAMES[static_cast<int>(mutation.damage)];
}

void PrintTo(const MutationCase& mutation, std::ostream* os) { *os << mutation_label(mutation); }

std::string mutation_name(const ::testing::TestParamInfo<MutationCase>& mutation) {
  return mutation_label(mutation.param);
}

INSTANTIATE_TEST_SUITE_P(Tarnel, TarnelDepackMutation, ::testing::ValuesIn(mutation_cases()),
                         mutation_name);

// Streams that were never valid: random bytes of every small size.
TEST(TarnelDepackMutation, RandomBytesDecodeLikeTheReference) {
  GuardedCodec codec;
  Rng rng(41);
  for (int trial = 0; trial < 3000; ++trial) {
    const std::vector<uint8_t> stream = random_bytes(1 + rng.below(300), rng.next());
    SCOPED_TRACE("stream " + to_hex(stream));
    expect_same_as_reference(codec, stream, 1 + rng.below(2000), rng);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace qelvar::test
