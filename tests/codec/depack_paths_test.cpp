// Every instruction-set path of the decompressor against the reference
// decoder, each path a parameter: the same result for any input, the same bytes on success, and no
// read or write outside the buffers. Sources and destinations sit against
// unmapped pages, so an access one byte out of bounds faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "support/block_size.h"
#include "support/codec_harness.h"
#include "support/datagen.h"
#include "support/path_suites.h"
#include "tarnel.h"
#include "tarnel_depack_paths.h"

namespace qelvar::test {
namespace {

class DepackPaths : public PathTest<tarnel::DepackFunction> {
 protected:
  DepackPath depack_path() const { return {GetParam().name, path()}; }

  // Decodes `stream` with each given length (the capacity the same) and
  // guard side, against the reference.
  void expect_like_reference(std::span<const uint8_t> stream,
                             std::initializer_list<uint32_t> lengths, const std::string& what,
                             GuardSide side = GuardSide::after_end) {
    for (const uint32_t length : lengths) {
      const auto n = static_cast<uint16_t>(length);
      ASSERT_TRUE(depacks_like_reference(codec_, depack_path(), stream, n, n, side)) << what;
    }
  }

  GuardedCodec codec_;
};

struct Generated {
  std::string name;
  std::vector<uint8_t> block;
};

std::vector<Generated> generated_blocks() {
  std::vector<Generated> blocks;
  for (size_t size : {size_t{1}, size_t{2}, size_t{17}, size_t{40}, size_t{300}, size_t{4099},
                      size_t{BLOCK_SIZE}}) {
    const auto named = [size](const char* kind) { return kind + ('_' + std::to_string(size)); };
    blocks.push_back({named("random"), random_bytes(size, size)});
    blocks.push_back({named("runs"), byte_runs(size, size + 1, 300)});
    blocks.push_back({named("short_runs"), byte_runs(size, size + 2, 6)});
    blocks.push_back({named("text"), text_like(size, size + 3)});
    blocks.push_back({named("lz"), lz_like(size, size + 4)});
  }
  blocks.push_back({"one_value", std::vector<uint8_t>(BLOCK_SIZE, 0x78)});
  blocks.push_back({"largest_block", lz_like(TARNEL_MAX_BLOCK_LENGTH, 7)});
  return blocks;
}

// Packed blocks of every kind, with source and destination against a guard
// page after their ends and, again, before their starts.
TEST_P(DepackPaths, RestoreGeneratedBlocks) {
  for (const Generated& g : generated_blocks()) {
    const std::vector<uint8_t> stream = reference_pack(g.block);
    const auto n = static_cast<uint32_t>(g.block.size());
    for (const GuardSide side : {GuardSide::after_end, GuardSide::before_start}) {
      expect_like_reference(stream, {n}, g.name, side);
    }
  }
}

// Matches of every short offset, from a few bytes to a whole block long, in
// the first bytes of a block and far into it. A copy may take its first 32
// bytes in one step and the rest in steps of 32 or of a multiple of the
// offset, so lengths on both sides of those steps.
TEST_P(DepackPaths, RepeatEveryShortOffset) {
  Rng rng(40);
  for (uint32_t offset = 1; offset <= 40; ++offset) {
    for (uint32_t lead : {offset, offset + 37}) {
      for (uint32_t length : {4u, 15u, 16u, 17u, 31u, 32u, 33u, 64u, 65u, 100u, 1000u,
                              static_cast<uint32_t>(BLOCK_SIZE) - lead}) {
        StreamWriter writer(rng.byte());
        for (uint32_t i = 1; i < lead; ++i) writer.literal(rng.byte());
        writer.match(length, offset);
        for (int i = 0; i < 20; ++i) writer.literal(rng.byte());
        // The whole stream, and the match as the last token, ending at the
        // last byte.
        expect_like_reference(writer.finish(), {lead + length + 20, lead + length},
                              "offset " + std::to_string(offset) + " match length " +
                                  std::to_string(length) + " after " + std::to_string(lead));
      }
    }
  }
}

// A match that ends `left` bytes before the length, for every `left` around
// the copies' overshoot: a copy may write past the match's end only where
// the destination has room for all it writes. A match of length 0 still
// makes the first step of a copy (32 bytes on the AVX2 path, 16 on the
// portable one), so it is the one that needs the most room.
TEST_P(DepackPaths, MatchEndingJustBeforeTheLength) {
  Rng rng(31);
  // Length codes for L = 0 to 3 (65534 to 65537, which wrap) and 4 to 40.
  std::vector<uint64_t> length_codes = {65534, 65535, 65536, 65537};
  for (uint64_t code = 2; code <= 38; ++code) length_codes.push_back(code);
  for (const uint64_t length_code : length_codes) {
    for (uint32_t left = 0; left <= 70; ++left) {
      for (uint32_t phase = 0; phase < 16; phase += 5) {
        StreamWriter writer(rng.byte());
        for (uint32_t i = 1; i < 40 + phase; ++i) writer.literal(rng.byte());
        writer.match_codes(length_code, 2, static_cast<uint8_t>(rng.below(16)));
        for (uint32_t i = 0; i < left; ++i) writer.literal(rng.byte());
        const auto n = static_cast<uint16_t>(writer.produced());
        const std::vector<uint8_t> stream = writer.finish();
        const std::string what = "length code " + std::to_string(length_code) + ", " +
                                 std::to_string(left) + " bytes after the match, after " +
                                 std::to_string(40 + phase);
        // Spare room whose canary shows a write past the length, then a
        // destination that ends at the length, where such a write faults.
        ASSERT_TRUE(
            depacks_like_reference(codec_, depack_path(), stream, n, static_cast<uint16_t>(n + 40)))
            << what;
        ASSERT_FALSE(HasFailure()) << what << ": the path wrote past the length";
        ASSERT_TRUE(depacks_like_reference(codec_, depack_path(), stream, n, n)) << what;
      }
    }
  }
}

// Tokens the compressor never writes, each placed well inside a long stream
// where the fast loop runs, and again near its end.
struct OddToken {
  const char* name;
  uint64_t length_code;
  uint64_t high_code;
  uint8_t low;
};

constexpr OddToken ODD_TOKENS[] = {
    {"length_0", 65534, 2, 0},                  // L wraps to 0: copies nothing
    {"length_1", 65535, 2, 0},                  // L wraps to 1
    {"length_code_of_20_bits", 0xFFFFF, 2, 0},  // keeps its low 16 bits
    {"length_code_of_40_bits", 0xAB12345678, 2, 3},
    {"length_code_of_40_bits_wraps_to_7", 0xAB00000005, 2, 3},
    {"length_code_of_24_bits_wraps_to_6", 0x810004, 2, 3},
    {"high_code_258_is_high_0", 2, 258, 4},
    {"high_code_of_12_bits", 2, 0xE02, 1},        // high part 0
    {"high_code_of_35_bits", 9, 0x600000102, 0},  // high part 0
    {"both_codes_of_28_bits", 0xC000007, 0xC000002, 5},
    {"offset_65536", 2, 257, 255},
    {"match_past_the_end", 60000, 2, 0},
    {"longest_length_code", 65533, 2, 0},
    {"codes_of_7_pairs", 255, 255, 9},  // the longest codes a table may know
    {"codes_of_8_pairs", 256, 256, 9},
    {"token_of_51_bits", 0x1000005, 2, 1},   // length 7
    {"token_of_61_bits", 0x20000003, 2, 1},  // length 5
};

TEST_P(DepackPaths, DecodeOddTokensLikeTheReference) {
  Rng rng(7);
  for (const OddToken& odd : ODD_TOKENS) {
    for (uint32_t lead : {3u, 200u, 2000u}) {
      StreamWriter writer('a');
      for (uint32_t i = 1; i < lead; ++i) {
        if (i > 8 && rng.below(3) == 0) {
          writer.match(4 + rng.below(20), 1 + rng.below(8));
        } else {
          writer.literal(rng.byte());
        }
      }
      // The token starts at every bit of a tag word in turn.
      for (uint32_t phase = 0; phase < 16; ++phase) {
        StreamWriter phased = writer;
        for (uint32_t i = 0; i < phase; ++i) phased.literal(rng.byte());
        phased.match_codes(odd.length_code, odd.high_code, odd.low);
        for (int i = 0; i < 300; ++i) phased.literal(rng.byte());
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(phased.produced(), 65535));
        expect_like_reference(phased.finish(), {n, n - 150, 65535u},
                              std::string(odd.name) + " after " + std::to_string(lead) + " and " +
                                  std::to_string(phase));
      }
    }
  }
}

// A match may reach back to block byte 0 but not one byte further.
TEST_P(DepackPaths, OffsetUpToTheBytesProduced) {
  Rng rng(256);
  for (uint32_t produced : {1u, 15u, 16u, 17u, 40u, 255u, 256u, 257u, 1000u, 40000u}) {
    for (uint32_t beyond : {0u, 1u}) {
      StreamWriter writer(rng.byte());
      for (uint32_t i = 1; i < produced; ++i) writer.literal(rng.byte());
      writer.match(50, produced + beyond);
      for (int i = 0; i < 100; ++i) writer.literal(rng.byte());
      expect_like_reference(
          writer.finish(), {produced + 150},
          "offset " + std::to_string(produced + beyond) + " after " + std::to_string(produced),
          GuardSide::before_start);
    }
  }
}

// Runs of 0 to 19 literals between matches, some with overlong codes, cut at
// every length: the fast loop meets the end of the source after every kind of
// run.
TEST_P(DepackPaths, CutAfterEveryLiteralRun) {
  Rng rng(19);
  StreamWriter writer(rng.byte());
  uint32_t n = 1;
  for (uint32_t group = 0; group < 600; ++group) {
    const uint32_t literals = group % 20;
    for (uint32_t i = 0; i < literals; ++i) writer.literal(rng.byte());
    const uint32_t length = 4 + rng.below(rng.below(2) ? 8 : 200);
    const uint32_t offset = 1 + rng.below(std::min(n + literals, 3000u));
    if (group % 5 == 4) {
      // A length code of 27 bits that keeps the right low 16 bits: up to 55
      // control bits, so the match may reach into a fourth tag word.
      writer.match_codes((uint64_t{1} << 26) | (length - 2), ((offset - 1) >> 8) + 2,
                         static_cast<uint8_t>(offset - 1));
    } else {
      writer.match(length, offset);
    }
    n += literals + length;
  }
  const std::vector<uint8_t> stream = writer.finish();
  for (size_t size = 1; size <= stream.size(); ++size) {
    expect_like_reference(std::span(stream).first(size), {n}, "cut to " + std::to_string(size));
  }
}

QELVAR_TEST_EVERY_PATH(DepackPaths, tarnel::DEPACK_PATHS);

}  // namespace
}  // namespace qelvar::test
