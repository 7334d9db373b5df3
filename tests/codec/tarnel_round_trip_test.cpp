// Properties that span the compressor and the decompressor: every block comes
// back unchanged, its stream stays within the bound that callers allocate,
// and the compressor writes byte for byte what the reference compressor
// writes, since the stream is fixed by the block alone.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "support/block_size.h"
#include "support/byte_strings.h"
#include "support/codec_harness.h"
#include "support/corpus.h"
#include "support/datagen.h"
#include "tarnel.h"
#include "tarnel_pack_hash.h"

namespace qelvar::test {
namespace {

// Packs `block` with tarnel_pack into a destination of exactly
// tarnel_max_packed_size(n) bytes, compares the stream with the reference
// compressor's and with that of every compressor path, and restores it with
// tarnel_depack and with every decompressor path, from a source of exactly
// its size into a destination of exactly n bytes.
void expect_round_trip(GuardedCodec& codec, std::span<const uint8_t> block) {
  const auto n = static_cast<uint16_t>(block.size());
  const std::vector<uint8_t> stream = codec.pack(block);
  // A match always costs fewer bits than the literals it replaces, so no
  // stream is longer than all literals plus a last tag word filled up.
  EXPECT_LE(stream.size(), (9 * size_t{n} + 14) / 8) << "n = " << n;
  EXPECT_TRUE(same_bytes(stream, reference_pack(block))) << "stream differs from the reference";
  for (const PackPath& path : pack_paths()) {
    EXPECT_TRUE(same_bytes(codec.pack(block, path.pack), stream))
        << "the " << path.name << " path writes another stream";
  }
  if (n == 0) {
    EXPECT_TRUE(stream.empty());
    return;
  }
  const Decoded decoded = codec.depack(stream, n, n);
  EXPECT_EQ(decoded.result, n);
  EXPECT_TRUE(same_bytes(decoded.destination, block)) << "restored block differs";
  for (const DepackPath& path : depack_paths()) {
    const Decoded on_path = codec.depack(stream, n, n, path.depack);
    EXPECT_EQ(on_path.result, n) << path.name;
    EXPECT_TRUE(same_bytes(on_path.destination, block)) << "the " << path.name << " path differs";
  }
}

// Four-byte groups that all share one hash slot, found by solving the hash for
// its last byte. A block made of them keeps replacing the slot's position with
// a group that differs from the one looked up, so most candidates fail to agree.
std::vector<std::array<uint8_t, 4>> colliding_groups(size_t count, Rng& rng) {
  const uint32_t slot = rng.below(tarnel::HASH_SLOTS);
  std::vector<std::array<uint8_t, 4>> groups;
  while (groups.size() < count) {
    const uint8_t b0 = rng.byte(), b1 = rng.byte(), b2 = rng.byte();
    const uint32_t b3 = (slot - tarnel::position_hash(b0, b1, b2, 0)) & (tarnel::HASH_SLOTS - 1);
    if (b3 > 255) continue;
    groups.push_back({b0, b1, b2, static_cast<uint8_t>(b3)});
  }
  return groups;
}

// Groups drawn at random from two colliding families, interleaved; with
// `shift`, a stray byte now and then moves the groups off their alignment.
std::vector<uint8_t> hash_collisions(size_t size, uint64_t seed, bool shift) {
  Rng rng(seed);
  const auto first = colliding_groups(6, rng);
  const auto second = colliding_groups(6, rng);
  std::vector<uint8_t> out;
  while (out.size() < size) {
    const auto& family = rng.below(2) == 0 ? first : second;
    for (uint8_t b : family[rng.below(6)]) out.push_back(b);
    if (shift && rng.below(7) == 0) out.push_back(rng.byte());
  }
  out.resize(size);
  return out;
}

struct Kind {
  std::string name;
  std::function<std::vector<uint8_t>(size_t size, uint64_t seed)> make;
};

const std::vector<Kind>& kinds() {
  static const std::vector<Kind> all = {
      {"runs", [](size_t size, uint64_t seed) { return byte_runs(size, seed, 40); }},
      {"short_runs", [](size_t size, uint64_t seed) { return byte_runs(size, seed, 3); }},
      {"long_runs", [](size_t size, uint64_t seed) { return byte_runs(size, seed, 300); }},
      {"zeros", [](size_t size, uint64_t) { return std::vector<uint8_t>(size, 0); }},
      {"random", random_bytes},
      // No copy of four bytes anywhere: the longest stream a block can have.
      {"no_repeats", distinct_quads},
      {"text", text_like},
      {"lz_like", lz_like},
      {"collisions", [](size_t size, uint64_t seed) { return hash_collisions(size, seed, false); }},
      {"shifted_collisions",
       [](size_t size, uint64_t seed) { return hash_collisions(size, seed, true); }},
  };
  return all;
}

struct Generated {
  size_t kind;
  size_t size;
};

std::string generated_label(const Generated& generated) {
  return kinds()[generated.kind].name + "_" + std::to_string(generated.size);
}

void PrintTo(const Generated& generated, std::ostream* os) { *os << generated_label(generated); }

class TarnelRoundTripGenerated : public ::testing::TestWithParam<Generated> {};

TEST_P(TarnelRoundTripGenerated, RestoresAndMatchesReference) {
  GuardedCodec codec;
  // Several seeds for the small sizes, where one seed says little.
  const uint64_t seeds = GetParam().size <= 64 ? 20 : 2;
  for (uint64_t seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    expect_round_trip(codec, kinds()[GetParam().kind].make(GetParam().size, seed));
    if (::testing::Test::HasFailure()) return;
  }
}

// Every length up to 64, where the search loop's ends meet (no lookup at all
// up to 5 bytes, the tail of literals, the fast paths' safe ends), the high
// offset part's first steps, and the largest lengths.
std::vector<Generated> generated_cases() {
  std::vector<size_t> sizes;
  for (size_t size = 0; size <= 64; ++size) sizes.push_back(size);
  for (size_t size : {size_t{100}, size_t{255}, size_t{256}, size_t{257}, size_t{4096},
                      BLOCK_SIZE - 1, BLOCK_SIZE, BLOCK_SIZE + 1, size_t{58197}})
    sizes.push_back(size);
  std::vector<Generated> cases;
  for (size_t kind = 0; kind < kinds().size(); ++kind) {
    for (const size_t size : sizes) cases.push_back({kind, size});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Tarnel, TarnelRoundTripGenerated, ::testing::ValuesIn(generated_cases()),
                         [](const ::testing::TestParamInfo<Generated>& generated) {
                           return generated_label(generated.param);
                         });

// Every 57344-byte block of every corpus file, one test per file.
class TarnelRoundTripCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(TarnelRoundTripCorpus, EveryBlock) {
  QELVAR_SKIP_WITHOUT_CORPUS();
  const CorpusFile* file = nullptr;
  for (const CorpusFile& candidate : corpus_files()) {
    if (candidate.name == GetParam()) file = &candidate;
  }
  ASSERT_NE(file, nullptr) << "corpus file " << GetParam() << " is missing";
  GuardedCodec codec;
  size_t index = 0;
  for (const std::span<const uint8_t> block : split_blocks(file->bytes, BLOCK_SIZE)) {
    SCOPED_TRACE(GetParam() + " block " + std::to_string(index++));
    expect_round_trip(codec, block);
    if (::testing::Test::HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Tarnel, TarnelRoundTripCorpus,
                         ::testing::Values("dickens", "mr", "nci", "ooffice", "osdb", "reymont",
                                           "xml"),
                         [](const ::testing::TestParamInfo<std::string>& file) {
                           return file.param;
                         });

}  // namespace
}  // namespace qelvar::test
