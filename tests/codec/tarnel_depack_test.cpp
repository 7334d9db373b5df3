// The decompressor: what it restores, and exactly when it refuses, on each of
// its instruction-set paths. Every call reads from a source that ends at an
// unmapped page and writes into a destination whose capacity ends at one, so
// a read or write out of bounds faults instead of passing unnoticed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "support/byte_strings.h"
#include "support/codec_harness.h"
#include "support/datagen.h"
#include "support/stream_examples.h"
#include "tarnel.h"

namespace qelvar::test {
namespace {

class StreamExampleTest : public ::testing::TestWithParam<StreamExample> {};

TEST_P(StreamExampleTest, DepackRestoresTheBlock) {
  const StreamExample& example = GetParam();
  const auto n = static_cast<uint16_t>(example.block.size());
  GuardedCodec codec;
  for (const DepackPath& path : depack_paths()) {
    const Decoded decoded = codec.depack(example.stream, n, n, path.depack);
    EXPECT_EQ(decoded.result, n) << path.name;
    EXPECT_TRUE(same_bytes(decoded.destination, example.block)) << path.name;
  }
}

// An empty block has nothing to restore; decoding length 0 always fails.
std::vector<StreamExample> restorable_examples() {
  std::vector<StreamExample> examples = stream_examples();
  std::erase_if(examples, [](const StreamExample& e) { return e.block.empty(); });
  return examples;
}

INSTANTIATE_TEST_SUITE_P(Tarnel, StreamExampleTest, ::testing::ValuesIn(restorable_examples()),
                         stream_example_name);

// A 65535-byte block: y, then x up to position 65533, then one byte copied
// from 65534 back, which is block byte 0. Its last match has the largest
// high offset part, 255, whose gamma code (of 257) is sixteen bits long.
// The last byte of the stream is that match's low offset part.
std::vector<uint8_t> farthest_reach_stream(uint8_t low_offset_part) {
  std::vector<uint8_t> stream = from_hex(
      "79"     // block byte 0: y
      "FF 7F"  // tag word: 0 literal; 1 match, then 14 bits of the gamma code of 65530
      "78"     // the literal x
      "DC FF"  // the gamma code's last 16 bits: L = 65532; H gamma code 0
      "FF 3F"  // H gamma code 0 (H = 0); 1 match, 13 bits of the gamma code of 65535
      "00"     // low offset part of the first match: D = 1
      "FF FF"  // 16 more bits of the gamma code of 65535
      "AB 2A"  // its last bit (L = 65535 + 2 = 1); 15 bits of the gamma code of 257
      "00 00"  // its last bit: H = 255
  );
  stream.push_back(low_offset_part);
  return stream;
}

std::vector<uint8_t> farthest_reach_block() {
  std::vector<uint8_t> block(65535, 'x');
  block[0] = 'y';
  block[65534] = 'y';
  return block;
}

struct Success {
  std::string name;
  std::vector<uint8_t> stream;
  uint16_t length;
  std::vector<uint8_t> block;
};

void PrintTo(const Success& success, std::ostream* os) { *os << success.name; }

class DepackSuccessTest : public ::testing::TestWithParam<Success> {};

TEST_P(DepackSuccessTest, Restores) {
  const Success& c = GetParam();
  GuardedCodec codec;
  // The destination holds exactly length bytes, then one spare byte that
  // must stay untouched.
  for (const DepackPath& path : depack_paths()) {
    for (const uint16_t capacity :
         {c.length, static_cast<uint16_t>(std::min(65535, c.length + 1))}) {
      const Decoded decoded = codec.depack(c.stream, c.length, capacity, path.depack);
      EXPECT_EQ(decoded.result, c.length) << path.name << ", capacity " << capacity;
      EXPECT_TRUE(same_bytes(std::span(decoded.destination).first(c.length), c.block))
          << path.name << ", capacity " << capacity;
    }
  }
}

std::vector<uint8_t> with_garbage_after(std::vector<uint8_t> stream) {
  const std::vector<uint8_t> garbage = random_bytes(40, 9);
  stream.insert(stream.end(), garbage.begin(), garbage.end());
  return stream;
}

// abcabcabcabc: literals b and c, then L = 9 D = 3.
const char* const ABC_FOUR_TIMES = "61 00 3C 62 63 02";

INSTANTIATE_TEST_SUITE_P(
    Tarnel, DepackSuccessTest,
    ::testing::Values(
        // No tag word is read: the source holds nothing more.
        Success{"length_one", from_hex("78"), 1, bytes_of("x")},
        Success{"length_one_leaves_the_rest_unread", from_hex("78 00 A8 00"), 1, bytes_of("x")},
        Success{"overlapping_copy_repeats_the_last_byte",
                from_hex("78"     // block byte 0: x
                         "00 A8"  // tag word: 1 match, 010100 L = 10, 00 H = 0
                         "00"),   // low offset part: D = 1
                11, std::vector<uint8_t>(11, 'x')},
        Success{"offset_equal_to_output_count",
                from_hex("61"     // block byte 0: a
                         "00 20"  // 0 literal; 0 literal; 1 match, 00 L = 4, 00 H = 0
                         "62 63"  // the literals b and c
                         "02"),   // low offset part: D = 3, back to position 0
                7, bytes_of("abcabca")},
        Success{"high_offset_part_counts_modulo_256",
                from_hex("61"     // block byte 0: a
                         "AA 22"  // 0 0 literals; 1 match, 00 L = 4; 11 bits of gamma 258
                         "62 63"  // the literals b and c
                         "00 E0"  // the last 5 bits of gamma 258: H = 256 mod 256 = 0
                         "02"),   // low offset part: D = 3
                7, bytes_of("abcabca")},
        Success{"match_length_wraps_to_zero",
                from_hex("61"     // block byte 0: a
                         "FF FF"  // 1 match, 15 bits of the gamma code of 65534
                         "F8 FF"  // its last 15 bits: L = 65536 mod 65536 = 0; 0 of H gamma
                         "00 00"  // 0 of H gamma (H = 0); 0 literal
                         "00"     // low offset part: D = 1; the match copies nothing
                         "62"),   // the literal b
                2, bytes_of("ab")},
        Success{"match_length_wraps_to_one",
                from_hex("61"     // block byte 0: a
                         "FF FF"  // 1 match, 15 bits of the gamma code of 65535
                         "FC FF"  // its last 15 bits: L = 65537 mod 65536 = 1; 0 of H gamma
                         "00 00"  // 0 of H gamma (H = 0); 0 literal
                         "00"     // low offset part: D = 1
                         "62"),   // the literal b
                3, bytes_of("aab")},
        Success{"gamma_code_of_sixteen_data_bits_wraps",
                from_hex("61"     // block byte 0: a
                         "AA AA"  // 1 match; data bits 0000000 0, each but the last followed by 1
                         "AE AA"  // 1; data bits 000000 1 0 with 1s, the 0 without its own
                         "00 00"  // 0 ends the code: 1 0000000000000010 = 65538 mod 65536 = 2,
                                  // L = 4; 00 H = 0
                         "00"),   // low offset part: D = 1
                5, bytes_of("aaaaa")},
        Success{"largest_high_offset_part_reaches_block_byte_0", farthest_reach_stream(0xFD), 65535,
                farthest_reach_block()},
        // A shorter length that ends where a token ends restores that much.
        Success{"length_ending_on_a_token_boundary", from_hex(ABC_FOUR_TIMES), 3, bytes_of("abc")},
        Success{"bytes_after_the_stream_are_ignored", with_garbage_after(from_hex(ABC_FOUR_TIMES)),
                12, bytes_of("abcabcabcabc")}),
    [](const ::testing::TestParamInfo<Success>& success) { return success.param.name; });

struct Failure {
  std::string name;
  std::vector<uint8_t> stream;
  uint16_t length;
  uint16_t capacity;
};

void PrintTo(const Failure& failure, std::ostream* os) { *os << failure.name; }

class DepackFailureTest : public ::testing::TestWithParam<Failure> {};

TEST_P(DepackFailureTest, ReturnsLengthPlusOne) {
  const Failure& c = GetParam();
  GuardedCodec codec;
  for (const DepackPath& path : depack_paths()) {
    const Decoded decoded = codec.depack(c.stream, c.length, c.capacity, path.depack);
    EXPECT_EQ(decoded.result, static_cast<uint16_t>(c.length + 1)) << path.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tarnel, DepackFailureTest,
    ::testing::Values(
        Failure{"length_zero", from_hex("61"), 0, 16},
        Failure{"length_zero_of_the_empty_stream", {}, 0, 0},
        Failure{"length_above_capacity", from_hex("61 00 00 62"), 2, 1},
        Failure{"source_length_zero", {}, 1, 1},
        Failure{"no_byte_left_for_a_tag_word", from_hex("61"), 2, 2},
        Failure{"one_byte_left_for_a_tag_word",
                from_hex("61"    // block byte 0
                         "00"),  // half a tag word
                2, 2},
        Failure{"tag_word_missing_inside_a_gamma_code",
                from_hex("78"     // block byte 0
                         "FF FF"  // 1 match; gamma data and continuation bits 1 1 ... 1:
                                  // the code goes on into the next tag word
                         "00"),   // half of that tag word
                100, 100},
        Failure{"literal_byte_missing",
                from_hex("61"       // block byte 0
                         "00 00"),  // tag word: 0, a literal token, whose byte is absent
                2, 2},
        Failure{"low_offset_part_missing",
                from_hex("78"       // block byte 0
                         "00 A8"),  // tag word: 1 match, 010100 L = 10, 00 H = 0; no low part
                11, 11},
        Failure{"offset_one_past_output_count",
                from_hex("61"     // block byte 0: a
                         "00 20"  // 0 literal; 0 literal; 1 match, 00 L = 4, 00 H = 0
                         "62 63"  // the literals b and c
                         "03"),   // low offset part: D = 4, one before position 0
                7, 7},
        Failure{"offset_one_past_output_count_far_out", farthest_reach_stream(0xFE), 65535, 65535},
        // High and low offset parts 255: D = 65536, beyond every output count.
        Failure{"offset_65536", farthest_reach_stream(0xFF), 65535, 65535},
        Failure{"match_longer_than_bytes_missing",
                from_hex("78"     // block byte 0
                         "00 A8"  // tag word: 1 match, 010100 L = 10, 00 H = 0
                         "00"),   // low offset part: D = 1, but only 9 bytes are missing
                10, 10},
        // The match of L = 9 spans positions 3 to 11.
        Failure{"length_ending_inside_a_match", from_hex(ABC_FOUR_TIMES), 5, 5},
        // The unused bits of the last tag word read as literals, whose bytes
        // are absent.
        Failure{"length_beyond_the_stream", from_hex(ABC_FOUR_TIMES), 13, 13},
        // The result wraps: 65535 + 1 is 0.
        Failure{"failure_of_the_largest_length", from_hex("78"), 65535, 65535}),
    [](const ::testing::TestParamInfo<Failure>& failure) { return failure.param.name; });

// The checks on the arguments come before the first write.
TEST(TarnelDepack, RefusedArgumentsWriteNothing) {
  GuardedCodec codec;
  const std::vector<uint8_t> stream = from_hex("61 00 00 62");
  for (const DepackPath& path : depack_paths()) {
    SCOPED_TRACE(path.name);
    EXPECT_EQ(codec.depack(stream, 2, 1, path.depack).destination, std::vector<uint8_t>{CANARY});
    EXPECT_EQ(codec.depack(stream, 0, 4, path.depack).destination, std::vector<uint8_t>(4, CANARY));
    EXPECT_EQ(codec.depack({}, 2, 4, path.depack).destination, std::vector<uint8_t>(4, CANARY));
  }
}

}  // namespace
}  // namespace qelvar::test
