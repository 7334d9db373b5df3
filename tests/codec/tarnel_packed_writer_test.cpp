// The packed-file writer writes exactly the file that the reference writer
// writes, for any input and however the input and the output space are cut,
// and refuses the calls its contract does not allow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "reference/reference_container.h"
#include "support/corpus.h"
#include "support/datagen.h"
#include "support/packed_file_pieces.h"
#include "tarnel.h"

namespace qelvar::test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t BLOCK = TARNEL_BLOCK_SIZE;

std::vector<Cutting> cuttings() {
  return {WHOLE, ONE_BYTE_AT_A_TIME, random_cutting(1), random_cutting(2)};
}

void expect_writes_as_the_reference(const Bytes& input, const std::vector<Cutting>& ways) {
  const Bytes expected = reference::write_packed_file(input);
  for (const Cutting& cutting : ways) {
    SCOPED_TRACE(cutting.name);
    const Bytes written = test::write_packed_file(input, cutting);
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected) << "the writer's bytes differ from the reference's";
  }
}

TEST(PackedWriter, WritesTheReferenceFileForSizesAroundTheBlock) {
  struct Case {
    size_t size;
    bool compressible;
  };
  // Incompressible blocks pack to more than a block, and so need more output
  // space than the input they came from.
  const Case cases[] = {{0, true},         {1, true},
                        {BLOCK - 1, true}, {BLOCK, true},
                        {BLOCK + 1, true}, {3 * BLOCK + 100, true},
                        {BLOCK, false},    {2 * BLOCK + 7, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.compressible ? " compressible" : " random") +
                 " bytes");
    expect_writes_as_the_reference(
        c.compressible ? lz_like(c.size, c.size) : random_bytes(c.size, 7), cuttings());
  }
}

TEST(PackedWriter, WritesTheReferenceFileForEveryCorpusFile) {
  QELVAR_SKIP_WITHOUT_CORPUS();
  for (const CorpusFile& file : corpus_files()) {
    SCOPED_TRACE(file.name);
    expect_writes_as_the_reference(file.bytes, cuttings());
  }
}

// The bytes of a stream of any length, made up at any offset: zeros, but
// for each block's index in eight bytes at a place that moves from block to
// block, so that every block and its checksums differ.
void synthetic_bytes(uint64_t offset, std::span<uint8_t> piece) {
  std::fill(piece.begin(), piece.end(), uint8_t{0});
  const uint64_t end = offset + piece.size();
  for (uint64_t block = offset / BLOCK; block * BLOCK < end; ++block) {
    const uint64_t mark = block * BLOCK + (block * 7919) % (BLOCK - 8);
    for (uint64_t at = std::max(mark, offset); at < std::min(mark + 8, end); ++at) {
      piece[at - offset] = static_cast<uint8_t>(block >> (8 * (at - mark)));
    }
  }
}

// The file of the stream as the one-shot block calls write it, block by
// block (tarnel_pack_block, held to the reference writer by the tests
// above): the reference codec would take minutes over 4 GiB.
Bytes block_calls_pack_synthetic(uint64_t length) {
  Bytes block(BLOCK), packed(TARNEL_MAX_BLOCK_BYTES), workmem(TARNEL_WORKMEM_SIZE), file;
  for (uint64_t offset = 0; offset < length; offset += BLOCK) {
    const auto size = static_cast<size_t>(std::min<uint64_t>(BLOCK, length - offset));
    synthetic_bytes(offset, {block.data(), size});
    const size_t written =
        tarnel_pack_block(block.data(), size, packed.data(), packed.size(), workmem.data());
    EXPECT_NE(written, 0u);
    file.insert(file.end(), packed.begin(), packed.begin() + static_cast<ptrdiff_t>(written));
  }
  return file;
}

// 74899 full blocks and 12345 bytes more, 4295020601 bytes in all: the
// writer keeps no count that 32 bits would wrap. The stream is made up as it
// goes, in pieces of random sizes up to 1 MiB, so nothing of it is stored.
TEST(PackedWriter, WritesTheBlockCallsFileForAStreamPastFourGiB) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "4 GiB through the sanitizers would take minutes; the release suite runs it";
#endif
  constexpr uint64_t LENGTH = 74899 * uint64_t{BLOCK} + 12345;
  static_assert(LENGTH > (uint64_t{1} << 32));
  const Bytes expected = block_calls_pack_synthetic(LENGTH);

  StateMemory memory(TARNEL_WRITER_SIZE);
  tarnel_writer* const writer = tarnel_writer_init(memory.data(), memory.size());
  ASSERT_NE(writer, nullptr);
  Rng rng(4);
  Bytes piece(size_t{1} << 20), space(256 * 1024), written;
  written.reserve(expected.size());
  const auto keep = [&](const tarnel_out_buffer& out) {
    written.insert(written.end(), space.begin(),
                   space.begin() + static_cast<ptrdiff_t>(out.position));
  };
  for (uint64_t offset = 0; offset < LENGTH;) {
    const auto size =
        static_cast<size_t>(std::min<uint64_t>(rng.below(1 << 20) + 1, LENGTH - offset));
    synthetic_bytes(offset, {piece.data(), size});
    tarnel_in_buffer in{piece.data(), size, 0};
    while (in.position < in.size) {
      tarnel_out_buffer out{space.data(), space.size(), 0};
      ASSERT_EQ(tarnel_writer_update(writer, &in, &out), TARNEL_OK);
      keep(out);
    }
    offset += size;
  }
  tarnel_out_buffer out{space.data(), space.size(), 0};
  ASSERT_EQ(tarnel_writer_finish(writer, &out), TARNEL_OK);
  keep(out);
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected) << "the writer's bytes differ from the block calls'";
}

TEST(PackedWriter, InitRefusesMemoryTooSmallOrMisaligned) {
  EXPECT_EQ(tarnel_writer_size(), size_t{TARNEL_WRITER_SIZE});
  StateMemory memory(TARNEL_WRITER_SIZE + 8);
  auto* const bytes = static_cast<uint8_t*>(memory.data());
  EXPECT_EQ(tarnel_writer_init(nullptr, TARNEL_WRITER_SIZE), nullptr);
  EXPECT_EQ(tarnel_writer_init(bytes, TARNEL_WRITER_SIZE - 1), nullptr);
  EXPECT_EQ(tarnel_writer_init(bytes + 4, TARNEL_WRITER_SIZE), nullptr);
  EXPECT_EQ(tarnel_writer_init(bytes + 8, TARNEL_WRITER_SIZE),
            reinterpret_cast<tarnel_writer*>(bytes + 8));
}

// Every refused call leaves the writer as it was: the file written around
// them is still the reference's.
TEST(PackedWriter, RefusesCallsItsContractRulesOut) {
  const Bytes input = lz_like(BLOCK + 500, 3);
  const Bytes expected = reference::write_packed_file(input);
  StateMemory memory(TARNEL_WRITER_SIZE);
  tarnel_writer* const writer = tarnel_writer_init(memory.data(), memory.size());
  ASSERT_NE(writer, nullptr);
  Bytes space(TARNEL_MAX_BLOCK_BYTES * 2);
  Bytes written;
  const auto call_update = [&](tarnel_in_buffer in, tarnel_out_buffer out) {
    return tarnel_writer_update(writer, &in, &out);
  };
  const tarnel_out_buffer roomy{space.data(), space.size(), 0};
  const tarnel_in_buffer some{input.data(), 10, 0};
  EXPECT_EQ(call_update({input.data(), 10, 11}, roomy), TARNEL_INVALID_CALL);
  EXPECT_EQ(call_update({nullptr, 10, 0}, roomy), TARNEL_INVALID_CALL);
  EXPECT_EQ(call_update(some, {space.data(), 10, 11}), TARNEL_INVALID_CALL);
  EXPECT_EQ(call_update(some, {nullptr, 10, 0}), TARNEL_INVALID_CALL);
  EXPECT_EQ(tarnel_writer_update(writer, nullptr, nullptr), TARNEL_INVALID_CALL);
  // Empty buffers may have no data at all.
  EXPECT_EQ(call_update({nullptr, 0, 0}, {nullptr, 0, 0}), TARNEL_OK);

  tarnel_in_buffer in{input.data(), input.size(), 0};
  tarnel_out_buffer out = roomy;
  ASSERT_EQ(tarnel_writer_update(writer, &in, &out), TARNEL_OK);
  ASSERT_EQ(in.position, in.size);
  ASSERT_EQ(tarnel_writer_finish(writer, &out), TARNEL_OK);
  written.assign(space.begin(), space.begin() + static_cast<ptrdiff_t>(out.position));
  EXPECT_TRUE(written == expected);

  // Finished: no more input, and finish again writes nothing.
  const size_t end = out.position;
  EXPECT_EQ(call_update(some, roomy), TARNEL_INVALID_CALL);
  EXPECT_EQ(call_update({nullptr, 0, 0}, roomy), TARNEL_OK);
  EXPECT_EQ(tarnel_writer_finish(writer, &out), TARNEL_OK);
  EXPECT_EQ(out.position, end);

  // Memory that init never touched, zeroed as static storage starts.
  StateMemory zeroed(TARNEL_WRITER_SIZE);
  std::memset(zeroed.data(), 0, zeroed.size());
  auto* const never_made = static_cast<tarnel_writer*>(zeroed.data());
  out = roomy;
  in = some;
  EXPECT_EQ(tarnel_writer_update(never_made, &in, &out), TARNEL_INVALID_CALL);
  EXPECT_EQ(tarnel_writer_finish(never_made, &out), TARNEL_INVALID_CALL);
  EXPECT_EQ(tarnel_writer_finish(nullptr, &out), TARNEL_INVALID_CALL);
  EXPECT_EQ(in.position, 0u);
  EXPECT_EQ(out.position, 0u);
}

// init on a writer's memory starts a new file, whatever the old one held.
TEST(PackedWriter, InitStartsOver) {
  const Bytes first = lz_like(5000, 8), second = lz_like(BLOCK + 9, 9);
  StateMemory memory(TARNEL_WRITER_SIZE);
  tarnel_writer* writer = tarnel_writer_init(memory.data(), memory.size());
  Bytes space(TARNEL_MAX_BLOCK_BYTES);
  tarnel_in_buffer in{first.data(), first.size(), 0};
  tarnel_out_buffer out{space.data(), 7, 0};
  ASSERT_EQ(tarnel_writer_update(writer, &in, &out), TARNEL_OK);

  writer = tarnel_writer_init(memory.data(), memory.size());
  Bytes written;
  const auto keep = [&] {
    written.insert(written.end(), space.begin(),
                   space.begin() + static_cast<ptrdiff_t>(out.position));
    out = {space.data(), 1000, 0};
  };
  in = {second.data(), second.size(), 0};
  out = {space.data(), 1000, 0};
  while (in.position < in.size) {
    ASSERT_EQ(tarnel_writer_update(writer, &in, &out), TARNEL_OK);
    keep();
  }
  tarnel_status status;
  do {
    status = tarnel_writer_finish(writer, &out);
    keep();
  } while (status == TARNEL_MORE_OUTPUT);
  ASSERT_EQ(status, TARNEL_OK);
  EXPECT_TRUE(written == reference::write_packed_file(second));
}

}  // namespace
}  // namespace qelvar::test
