// Blocks whose packed streams are known byte for byte, worked out by hand from
// the format: the compressor must write exactly these streams, and the
// decompressor must restore every one of them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/byte_strings.h"

namespace qelvar::test {

struct StreamExample {
  std::string name;
  std::vector<uint8_t> block;
  std::vector<uint8_t> stream;
};

namespace stream_examples_detail {

inline StreamExample text(std::string name, std::string_view block, std::string_view stream) {
  return {std::move(name), bytes_of(block), from_hex(stream)};
}

inline std::vector<uint8_t> repeat(size_t count, char c) {
  return std::vector<uint8_t>(count, static_cast<uint8_t>(c));
}

// "abcd", a run of z up to position `offset`, "abcd" again, then "QR". The
// run packs as a match of offset 1, and the second abcd finds the first one
// `offset` bytes back: no position of the run hashes to the slot of abcd.
inline std::vector<uint8_t> far_repeat(size_t offset) {
  std::vector<uint8_t> block = bytes_of("abcd");
  block.resize(offset, 'z');
  for (char c : std::string_view("abcdQR")) block.push_back(static_cast<uint8_t>(c));
  return block;
}

}  // namespace stream_examples_detail

inline std::vector<StreamExample> stream_examples() {
  using namespace stream_examples_detail;
  return {
      text("empty_block", "", ""),
      text("one_byte_has_no_tag_word", "a", "61"),
      // One tag word with one bit in use, then the literal.
      text("two_bytes", "ab", "61 00 00 62"),
      text("three_literals", "abc", "61 00 00 62 63"),
      // Five bytes leave no room for a lookup: all literals, although they repeat.
      text("five_equal_bytes", "aaaaa", "61 00 00 61 61 61 61"),
      // One lookup, at position 1: L = 5, D = 1.
      text("six_equal_bytes", "aaaaaa", "61 00 C0 00"),
      // Lookups only at positions 1 to 3; positions 4 to 7 are the tail.
      text("repeat_inside_the_tail", "abcdabcd", "61 00 00 62 63 64 61 62 63 64"),
      // L = 6, D = 2: the agreement runs on into the bytes the match produces.
      text("overlapping_pairs", "abababab", "61 00 50 62 01"),
      // Bits 1, 1110 (L - 2 = 7), 00 (H + 2 = 2); low offset part 00.
      text("ten_equal_bytes", "aaaaaaaaaa", "61 00 F0 00"),
      // Literals b and c, then L = 9, D = 3.
      text("abc_four_times", "abcabcabcabc", "61 00 3C 62 63 02"),
      // Fifteen literals and the match's kind bit fill the first tag word; its
      // gamma codes open the second one right before its low offset part.
      text("tag_word_split_inside_a_match", "ABCDEFGHIJKLMNOPABCDEFGH",
           "41 01 00 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 00 C0 0F"),
      // Sixteen literals fill the tag word exactly: no empty one follows.
      text("tag_word_filled_exactly", "ABCDEFGHIJKLMNOPQ",
           "41 00 00 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51"),
      // The seventeenth literal opens a second tag word, at an odd index.
      text("second_tag_word_one_bit", "ABCDEFGHIJKLMNOPQR",
           "41 00 00 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51 00 00 52"),
      // At 16 the slot holds 8, the latest abcd: L = 4, D = 8, not L = 8, D = 16.
      text("latest_candidate_wins", "abcdefghabcdZZZZabcdefgh",
           "61 00 01 62 63 64 65 66 67 68 07 5A 5A 5A 5A 00 80 07 65 66 67 68"),
      // KIDS has the slot index of abca and replaces it in the table, so the
      // second abca finds KIDS and becomes literals.
      text("hash_collision_hides_a_match", "abcaKIDSabcaWXYZ",
           "61 00 00 62 63 61 4B 49 44 53 61 62 63 61 57 58 59 5A"),
      // The same block with KIDT, whose slot differs: the match is found.
      text("no_collision_finds_the_match", "abcaKIDTabcaWXYZ",
           "61 00 01 62 63 61 4B 49 44 54 07 57 58 59 5A"),
      // Literals bcdz, run L = 251 D = 1, then L = 4 D = 256: H = 0, low part FF.
      {"offset_256", far_repeat(256), from_hex("61 FA 0F 62 63 64 7A 00 C4 00 FF 51 52")},
      // L = 252 D = 1, then L = 4 D = 257: H = 1 (gamma code 10), low part 00.
      {"offset_257", far_repeat(257), from_hex("61 FB 0F 62 63 64 7A 80 84 00 00 51 52")},
      // The largest block: L = 58186 D = 1 (a 30-bit gamma code), then
      // L = 4 D = 58191: H = 227, low part 4E.
      {"largest_block_farthest_offset", far_repeat(58191),
       from_hex("61 AB 0F 62 63 64 7A BA EE F5 84 00 00 D8 4E 51 52")},
      // L = 57343 D = 1: 33 control bits fill two tag words and one bit of a third.
      {"full_block_of_one_byte", repeat(57344, 'x'), from_hex("78 FF EF EC FF 00 00 00")},
  };
}

// Test output names the example instead of dumping its bytes.
inline void PrintTo(const StreamExample& example, std::ostream* os) { *os << example.name; }

inline std::string stream_example_name(const ::testing::TestParamInfo<StreamExample>& example) {
  return example.param.name;
}

}  // namespace qelvar::test
