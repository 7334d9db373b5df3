// Every instruction-set path of the decompressor against the reference
// decoder: the same result for any input, the same bytes on success, and no
// read or write outside the buffers. Sources and destinations sit against
// unmapped pages, so an access one byte out of bounds faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "reference/reference_codec.h"
#include "support/corpus.h"
#include "support/datagen.h"
#include "support/guarded_buffer.h"
#include "tarnel.h"
#include "tarnel_paths.h"

namespace qelvar::test {
namespace {

using DepackPath = tarnel::Path;

constexpr uint8_t kCanary = 0xA5;
constexpr uint16_t kBlockSize = 57344;

std::string path_name(DepackPath path) { return tarnel::path_info(path).name; }

std::vector<DepackPath> available_paths() {
  std::vector<DepackPath> paths;
  for (const tarnel::PathInfo& info : tarnel::paths_of(tarnel::Operation::depack)) {
    if (tarnel::path_available(info.path)) paths.push_back(info.path);
  }
  return paths;
}

std::vector<uint8_t> pack(std::span<const uint8_t> block) {
  std::vector<uint8_t> stream(tarnel_max_packed_size(static_cast<uint16_t>(block.size())));
  std::vector<uint8_t> workmem(tarnel_workmem_size(0));
  stream.resize(tarnel_pack(block.data(), stream.data(), static_cast<uint16_t>(block.size()),
                            workmem.data()));
  return stream;
}

// Decodes `stream` on `path` and with the reference, and checks that both
// agree: the same result, the same bytes on success, and on failure no byte
// written at or after `length`.
void expect_like_reference(DepackPath path, std::span<const uint8_t> stream, uint16_t length,
                           uint16_t capacity, GuardSide side, const std::string& what) {
  std::vector<uint8_t> expected(std::max<size_t>(capacity, 1));
  const uint16_t expected_result = reference::depack(
      stream.data(), expected.data(), length, static_cast<uint16_t>(stream.size()), capacity);

  GuardedBuffer source(stream.size(), side);
  if (!stream.empty()) std::memcpy(source.data(), stream.data(), stream.size());
  GuardedBuffer destination(capacity, side);
  std::fill(destination.span().begin(), destination.span().end(), kCanary);
  const uint16_t result = tarnel::depack_function(path)(
      source.data(), destination.data(), length, static_cast<uint16_t>(stream.size()), capacity);

  const std::string context = path_name(path) + ", " + what + ", length " + std::to_string(length) +
                              ", capacity " + std::to_string(capacity);
  ASSERT_EQ(result, expected_result) << context;
  if (result == length) {
    ASSERT_TRUE(std::equal(expected.begin(), expected.begin() + length, destination.data()))
        << context;
  }
  for (size_t at = length; at < capacity; ++at) {
    ASSERT_EQ(destination.data()[at], kCanary) << context << ": wrote at " << at;
  }
}

// Writes streams token by token, the way the format lays them out, so tests
// can state exactly which tokens a stream holds, including ones the
// compressor never writes.
class StreamWriter {
 public:
  explicit StreamWriter(uint8_t first) { bytes_.push_back(first); }

  void literal(uint8_t value) {
    bit(0);
    bytes_.push_back(value);
    ++produced_;
  }

  // A match token from its two gamma values, which may be longer than 16 bits.
  void match_codes(uint64_t length_code, uint64_t high_code, uint8_t low) {
    bit(1);
    gamma(length_code);
    gamma(high_code);
    bytes_.push_back(low);
    produced_ += (length_code + 2) & 0xFFFF;
  }

  void match(uint32_t length, uint32_t offset) {
    match_codes(length - 2, ((offset - 1) >> 8) + 2, static_cast<uint8_t>(offset - 1));
  }

  // The bytes the tokens so far restore to, where every match fits.
  uint64_t produced() const { return produced_; }

  std::vector<uint8_t> finish() {
    if (used_ != 0) store_tag();
    return bytes_;
  }

 private:
  void bit(uint32_t value) {
    if (used_ == 0) {
      tag_at_ = bytes_.size();
      bytes_.resize(bytes_.size() + 2);
    }
    tag_ |= value << (15 - used_);
    if (++used_ == 16) store_tag();
  }

  void gamma(uint64_t value) {
    int top = 63;
    while (!(value >> top)) --top;
    for (int i = top - 1; i >= 0; --i) {
      bit(static_cast<uint32_t>(value >> i) & 1);
      bit(i > 0 ? 1 : 0);
    }
  }

  void store_tag() {
    bytes_[tag_at_] = static_cast<uint8_t>(tag_);
    bytes_[tag_at_ + 1] = static_cast<uint8_t>(tag_ >> 8);
    tag_ = 0;
    used_ = 0;
  }

  std::vector<uint8_t> bytes_;
  size_t tag_at_ = 0;
  uint32_t tag_ = 0;
  uint32_t used_ = 0;
  uint64_t produced_ = 1;
};

TEST(DepackPaths, PortablePathIsAlwaysAvailable) {
  EXPECT_TRUE(tarnel::path_available(DepackPath::depack_portable));
  EXPECT_TRUE(tarnel::path_available(tarnel::chosen_path(tarnel::Operation::depack)));
}

TEST(DepackPaths, RestoreEveryCorpusBlock) {
  QELVAR_SKIP_WITHOUT_CORPUS();
  const std::vector<DepackPath> paths = available_paths();
  std::vector<uint8_t> restored(kBlockSize);
  for (const CorpusFile& file : corpus_files()) {
    size_t index = 0;
    for (std::span<const uint8_t> block : split_blocks(file.bytes, kBlockSize)) {
      const std::vector<uint8_t> stream = pack(block);
      const auto n = static_cast<uint16_t>(block.size());
      for (DepackPath path : paths) {
        std::fill(restored.begin(), restored.end(), kCanary);
        const uint16_t result = tarnel::depack_function(path)(
            stream.data(), restored.data(), n, static_cast<uint16_t>(stream.size()), kBlockSize);
        ASSERT_EQ(result, n) << path_name(path) << ", " << file.name << " block " << index;
        ASSERT_TRUE(std::equal(block.begin(), block.end(), restored.begin()))
            << path_name(path) << ", " << file.name << " block " << index;
      }
      ++index;
    }
  }
}

struct Generated {
  std::string name;
  std::vector<uint8_t> block;
};

std::vector<Generated> generated_blocks() {
  std::vector<Generated> blocks;
  for (size_t size : {size_t{1}, size_t{2}, size_t{17}, size_t{40}, size_t{300}, size_t{4099},
                      size_t{kBlockSize}}) {
    const auto named = [size](const char* kind) {
      std::string name = kind;
      name += '_';
      name += std::to_string(size);
      return name;
    };
    blocks.push_back({named("random"), random_bytes(size, size)});
    blocks.push_back({named("runs"), byte_runs(size, size + 1, 300)});
    blocks.push_back({named("short_runs"), byte_runs(size, size + 2, 6)});
    blocks.push_back({named("text"), text_like(size, size + 3)});
    blocks.push_back({named("lz"), lz_like(size, size + 4)});
  }
  blocks.push_back({"one_value", std::vector<uint8_t>(kBlockSize, 0x78)});
  blocks.push_back({"largest_block", lz_like(TARNEL_MAX_BLOCK_LENGTH, 7)});
  return blocks;
}

TEST(DepackPaths, RestoreGeneratedBlocks) {
  for (const Generated& g : generated_blocks()) {
    const std::vector<uint8_t> stream = pack(g.block);
    const auto n = static_cast<uint16_t>(g.block.size());
    for (DepackPath path : available_paths()) {
      expect_like_reference(path, stream, n, n, GuardSide::kAfterEnd, g.name);
      expect_like_reference(path, stream, n, n, GuardSide::kBeforeStart, g.name);
    }
  }
}

// Matches of every short offset, from a few bytes to a whole block long, in
// the first bytes of a block and far into it. A copy may take its first 32
// bytes in one step and the rest in steps of 32 or of a multiple of the
// offset, so lengths on both sides of those steps.
TEST(DepackPaths, RepeatEveryShortOffset) {
  Rng rng(40);
  for (uint32_t offset = 1; offset <= 40; ++offset) {
    for (uint32_t lead : {offset, offset + 37}) {
      for (uint32_t length :
           {4u, 15u, 16u, 17u, 31u, 32u, 33u, 64u, 65u, 100u, 1000u, kBlockSize - lead}) {
        StreamWriter writer(rng.byte());
        for (uint32_t i = 1; i < lead; ++i) writer.literal(rng.byte());
        writer.match(length, offset);
        for (int i = 0; i < 20; ++i) writer.literal(rng.byte());
        const std::vector<uint8_t> stream = writer.finish();
        const auto n = static_cast<uint16_t>(lead + length + 20);
        const std::string what = "offset " + std::to_string(offset) + " match length " +
                                 std::to_string(length) + " after " + std::to_string(lead);
        for (DepackPath path : available_paths()) {
          expect_like_reference(path, stream, n, n, GuardSide::kAfterEnd, what);
          // The same match as the last token, ending at the last byte.
          expect_like_reference(path, stream, static_cast<uint16_t>(lead + length),
                                static_cast<uint16_t>(lead + length), GuardSide::kAfterEnd,
                                what + " at the end");
        }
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

constexpr OddToken kOddTokens[] = {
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

TEST(DepackPaths, DecodeOddTokensLikeTheReference) {
  Rng rng(7);
  for (const OddToken& odd : kOddTokens) {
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
        const std::vector<uint8_t> stream = phased.finish();
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(phased.produced(), 65535));
        const std::string what = std::string(odd.name) + " after " + std::to_string(lead) +
                                 " and " + std::to_string(phase);
        for (DepackPath path : available_paths()) {
          for (uint32_t length : {n, n - 150, 65535u}) {
            expect_like_reference(path, stream, static_cast<uint16_t>(length),
                                  static_cast<uint16_t>(length), GuardSide::kAfterEnd, what);
          }
        }
      }
    }
  }
}

// A match may reach back to block byte 0 but not one byte further.
TEST(DepackPaths, OffsetUpToTheBytesProduced) {
  Rng rng(256);
  for (uint32_t produced : {1u, 15u, 16u, 17u, 40u, 255u, 256u, 257u, 1000u, 40000u}) {
    for (uint32_t beyond : {0u, 1u}) {
      StreamWriter writer(rng.byte());
      for (uint32_t i = 1; i < produced; ++i) writer.literal(rng.byte());
      writer.match(50, produced + beyond);
      for (int i = 0; i < 100; ++i) writer.literal(rng.byte());
      const std::vector<uint8_t> stream = writer.finish();
      const auto n = static_cast<uint16_t>(produced + 150);
      for (DepackPath path : available_paths()) {
        expect_like_reference(
            path, stream, n, n, GuardSide::kBeforeStart,
            "offset " + std::to_string(produced + beyond) + " after " + std::to_string(produced));
      }
    }
  }
}

// Runs of 0 to 19 literals between matches, some with overlong codes, cut at
// every length: the fast loop meets the end of the source after every kind of
// run.
TEST(DepackPaths, CutAfterEveryLiteralRun) {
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
    const std::span<const uint8_t> cut(stream.data(), size);
    for (DepackPath path : available_paths()) {
      expect_like_reference(path, cut, static_cast<uint16_t>(n), static_cast<uint16_t>(n),
                            GuardSide::kAfterEnd, "cut to " + std::to_string(size));
    }
  }
}

// Damaged streams: cut short, with flipped bits, with bytes added, decoded
// with several lengths and capacities.
TEST(DepackPaths, DecodeDamagedStreamsLikeTheReference) {
  Rng rng(2024);
  const std::vector<std::vector<uint8_t>> blocks = {lz_like(700, 1), text_like(3000, 2),
                                                    byte_runs(2500, 3, 40), lz_like(9000, 4)};
  for (const std::vector<uint8_t>& block : blocks) {
    const std::vector<uint8_t> stream = pack(block);
    const auto n = static_cast<uint16_t>(block.size());
    std::vector<std::pair<std::string, std::vector<uint8_t>>> damaged;
    const size_t cut_step = stream.size() < 1000 ? 1 : 7;
    for (size_t size = 0; size < stream.size(); size += cut_step) {
      damaged.emplace_back(
          "cut to " + std::to_string(size),
          std::vector<uint8_t>(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(size)));
    }
    for (int i = 0; i < 300; ++i) {
      std::vector<uint8_t> flipped = stream;
      const size_t at = rng.below(static_cast<uint32_t>(stream.size()));
      flipped[at] = static_cast<uint8_t>(flipped[at] ^ (1u << rng.below(8)));
      damaged.emplace_back("bit flipped at " + std::to_string(at), std::move(flipped));
    }
    for (size_t extra : std::initializer_list<size_t>{1, 2, 3, 17, 64}) {
      std::vector<uint8_t> longer = stream;
      for (size_t i = 0; i < extra; ++i) longer.push_back(rng.byte());
      damaged.emplace_back(std::to_string(extra) + " bytes added", std::move(longer));
    }
    size_t index = 0;
    for (const auto& [what, bytes] : damaged) {
      const GuardSide side = index++ % 2 ? GuardSide::kAfterEnd : GuardSide::kBeforeStart;
      for (DepackPath path : available_paths()) {
        expect_like_reference(path, bytes, n, n, side, what);
        expect_like_reference(path, bytes, static_cast<uint16_t>(n + 1),
                              static_cast<uint16_t>(n + 40), side, what);
        expect_like_reference(path, bytes, static_cast<uint16_t>(n - 1), n, side, what);
      }
    }
    // The whole stream with lengths around and below the block's, and
    // capacities below, at and above the length.
    for (DepackPath path : available_paths()) {
      for (uint32_t length : {1u, 2u, 16u, n / 3u, n - 17u, n - 1u, n + 0u, n + 1u, n + 16u}) {
        for (uint32_t capacity : {length - 1, length, length + 33}) {
          expect_like_reference(path, stream, static_cast<uint16_t>(length),
                                static_cast<uint16_t>(capacity), GuardSide::kAfterEnd,
                                "whole stream");
        }
      }
    }
  }
}

}  // namespace
}  // namespace qelvar::test
