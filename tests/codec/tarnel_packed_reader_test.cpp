// The packed-file reader restores and refuses exactly as the reference
// reader does: for intact, damaged, cut, joined and padded files, however
// they are cut into pieces and however small the output space, it delivers
// the same bytes, ends with the same status, stops taking input at the same
// place and counts the same ignored trailing bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "reference/reference_container.h"
#include "support/corpus.h"
#include "support/damaged_packed_files.h"
#include "support/datagen.h"
#include "support/packed_file_pieces.h"
#include "tarnel.h"

namespace qelvar::test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t BLOCK = TARNEL_BLOCK_SIZE;
constexpr size_t HEADER = TARNEL_BLOCK_HEADER_SIZE;

void expect_reads_as_the_reference(const Bytes& file, const std::vector<Cutting>& cuttings) {
  const reference::ReadOutcome expected = reference::read_packed_file(file);
  for (const Cutting& cutting : cuttings) {
    SCOPED_TRACE(cutting.name);
    const ReadResult read = read_packed_file(file, cutting);
    EXPECT_EQ(read.status, expected.status)
        << tarnel_status_name(read.status) << ", not " << tarnel_status_name(expected.status);
    EXPECT_EQ(read.delivered.size(), expected.restored.size());
    EXPECT_TRUE(read.delivered == expected.restored) << "delivered bytes differ from the reference";
    EXPECT_EQ(read.taken, expected.taken);
    EXPECT_EQ(read.trailing_bytes, expected.status == TARNEL_OK ? expected.trailing_bytes : 0);
  }
}

TEST(PackedReader, RestoresAndRefusesAsTheReference) {
  for (const auto& [name, file] : damaged_packed_files()) {
    SCOPED_TRACE(name);
    expect_reads_as_the_reference(
        file, {WHOLE, ONE_BYTE_AT_A_TIME, random_cutting(1), random_cutting(2), random_cutting(3)});
  }
}

TEST(PackedReader, RestoresEveryCorpusFile) {
  QELVAR_SKIP_WITHOUT_CORPUS();
  for (const CorpusFile& corpus_file : corpus_files()) {
    SCOPED_TRACE(corpus_file.name);
    const Bytes file = write_packed_file(corpus_file.bytes, random_cutting(5));
    for (const Cutting& cutting : {WHOLE, random_cutting(6)}) {
      SCOPED_TRACE(cutting.name);
      const ReadResult read = read_packed_file(file, cutting);
      EXPECT_EQ(read.status, TARNEL_OK) << tarnel_status_name(read.status);
      EXPECT_TRUE(read.delivered == corpus_file.bytes) << "restored bytes differ";
      EXPECT_EQ(read.trailing_bytes, 0u);
    }
  }
}

// With no output space the reader takes the input of one block, restores it
// into its state and waits; it delivers the block once there is space, and
// only then takes more input.
TEST(PackedReader, WaitsForOutputSpaceHoldingOneBlock) {
  const Bytes input = lz_like(2 * BLOCK, 31);
  const Bytes file = reference::write_packed_file(input);
  tarnel_block_header first;
  ASSERT_EQ(tarnel_check_block_header(file.data(), &first), TARNEL_OK);
  const size_t first_block = HEADER + first.packed_size;
  StateMemory memory(TARNEL_READER_SIZE);
  tarnel_reader* const reader = tarnel_reader_init(memory.data(), memory.size());
  ASSERT_NE(reader, nullptr);

  tarnel_in_buffer in{file.data(), file.size(), 0};
  tarnel_out_buffer none{nullptr, 0, 0};
  EXPECT_EQ(tarnel_reader_update(reader, &in, &none), TARNEL_OK);
  EXPECT_EQ(in.position, first_block);
  EXPECT_EQ(tarnel_reader_update(reader, &in, &none), TARNEL_OK);
  EXPECT_EQ(in.position, first_block);
  size_t trailing_bytes = 99;
  EXPECT_EQ(tarnel_reader_finish(reader, &none, &trailing_bytes), TARNEL_MORE_OUTPUT);
  EXPECT_EQ(trailing_bytes, 0u);

  Bytes space(2 * BLOCK);
  tarnel_out_buffer out{space.data(), space.size(), 0};
  EXPECT_EQ(tarnel_reader_update(reader, &in, &out), TARNEL_OK);
  EXPECT_EQ(in.position, file.size());
  EXPECT_EQ(tarnel_reader_finish(reader, &out, &trailing_bytes), TARNEL_OK);
  EXPECT_EQ(out.position, input.size());
  EXPECT_TRUE(space == input);
}

TEST(PackedReader, RefusesCallsItsContractRulesOut) {
  EXPECT_EQ(tarnel_reader_size(), size_t{TARNEL_READER_SIZE});
  StateMemory memory(TARNEL_READER_SIZE + 8);
  auto* const bytes = static_cast<uint8_t*>(memory.data());
  EXPECT_EQ(tarnel_reader_init(nullptr, TARNEL_READER_SIZE), nullptr);
  EXPECT_EQ(tarnel_reader_init(bytes, TARNEL_READER_SIZE - 1), nullptr);
  EXPECT_EQ(tarnel_reader_init(bytes + 4, TARNEL_READER_SIZE), nullptr);
  tarnel_reader* const reader = tarnel_reader_init(bytes, memory.size());
  ASSERT_NE(reader, nullptr);

  Bytes file = reference::write_packed_file(Bytes{'a', 'b', 'c'});
  file.resize(file.size() + 5, 'x');
  uint8_t space[16];
  const auto call_update = [&](tarnel_in_buffer in, tarnel_out_buffer out) {
    return tarnel_reader_update(reader, &in, &out);
  };
  const tarnel_out_buffer roomy{space, sizeof space, 0};
  EXPECT_EQ(call_update({file.data(), 10, 11}, roomy), TARNEL_INVALID_CALL);
  EXPECT_EQ(call_update({nullptr, 10, 0}, roomy), TARNEL_INVALID_CALL);
  EXPECT_EQ(call_update({file.data(), 10, 0}, {space, 1, 2}), TARNEL_INVALID_CALL);
  EXPECT_EQ(call_update({file.data(), 10, 0}, {nullptr, 1, 0}), TARNEL_INVALID_CALL);
  EXPECT_EQ(tarnel_reader_update(reader, nullptr, nullptr), TARNEL_INVALID_CALL);
  EXPECT_EQ(call_update({nullptr, 0, 0}, {nullptr, 0, 0}), TARNEL_OK);

  // None of those changed the reader: the file still restores.
  tarnel_in_buffer in{file.data(), file.size(), 0};
  tarnel_out_buffer out = roomy;
  ASSERT_EQ(tarnel_reader_update(reader, &in, &out), TARNEL_OK);
  size_t trailing_bytes = 0;
  ASSERT_EQ(tarnel_reader_finish(reader, &out, &trailing_bytes), TARNEL_OK);
  EXPECT_EQ(std::string(space, space + out.position), "abc");
  EXPECT_EQ(trailing_bytes, 5u);

  // Finished: finish again gives the same count, input is refused.
  trailing_bytes = 0;
  EXPECT_EQ(tarnel_reader_finish(reader, &out, &trailing_bytes), TARNEL_OK);
  EXPECT_EQ(trailing_bytes, 5u);
  EXPECT_EQ(call_update({file.data(), 1, 0}, roomy), TARNEL_INVALID_CALL);
  EXPECT_EQ(call_update({nullptr, 0, 0}, roomy), TARNEL_OK);

  // Memory that init never touched, zeroed as static storage starts, and a
  // writer passed for a reader.
  StateMemory zeroed(TARNEL_WRITER_SIZE);
  std::memset(zeroed.data(), 0, zeroed.size());
  StateMemory writer_memory(TARNEL_WRITER_SIZE);
  tarnel_writer* const writer = tarnel_writer_init(writer_memory.data(), writer_memory.size());
  for (void* not_a_reader : {zeroed.data(), static_cast<void*>(writer)}) {
    auto* const state = static_cast<tarnel_reader*>(not_a_reader);
    in = {file.data(), file.size(), 0};
    out = roomy;
    EXPECT_EQ(tarnel_reader_update(state, &in, &out), TARNEL_INVALID_CALL);
    EXPECT_EQ(tarnel_reader_finish(state, &out, &trailing_bytes), TARNEL_INVALID_CALL);
    EXPECT_EQ(in.position, 0u);
    EXPECT_EQ(out.position, 0u);
  }
  EXPECT_EQ(tarnel_reader_finish(nullptr, &out, nullptr), TARNEL_INVALID_CALL);
}

}  // namespace
}  // namespace qelvar::test
