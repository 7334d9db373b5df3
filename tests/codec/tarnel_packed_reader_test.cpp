// The packed-file reader restores and refuses exactly as `qelvar d` does:
// for intact, damaged, cut, joined and padded files, however they are cut
// into pieces and however small the output space, it delivers the bytes the
// tool writes and ends with the status that matches the tool's last line.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "cli/cli_support.h"
#include "reference/reference_codec.h"
#include "support/corpus.h"
#include "support/datagen.h"
#include "support/packed_file_pieces.h"
#include "tarnel.h"

namespace qelvar::test {
namespace {

using cli::Bytes;
using cli::ScratchDir;

constexpr size_t BLOCK = TARNEL_BLOCK_SIZE;
constexpr size_t HEADER = TARNEL_BLOCK_HEADER_SIZE;

struct ToolResult {
  Bytes restored;
  std::string closing;  // the last line, summary or error, the time masked
};

ToolResult tool_restores(const Bytes& packed) {
  const ScratchDir dir;
  cli::write_file(dir / "packed", packed);
  const cli::RunResult run = cli::run_qelvar({"d", dir / "packed", dir / "restored"});
  const std::string output = cli::mask_time(run.output);
  const size_t last_line = output.find_last_of("\r\n", output.size() - 2);
  return {cli::read_file(dir / "restored"), output.substr(last_line + 1)};
}

// The tool's closing line for a reader that ended with `status`, having
// delivered `total` bytes.
std::string closing_line_for(tarnel_status status, size_t total) {
  static const std::map<tarnel_status, std::string> ERROR_LINES = {
      {TARNEL_INVALID_HEADER, "ERR: invalid header in compressed file"},
      {TARNEL_TRUNCATED_BLOCK, "ERR: error reading block from compressed file"},
      {TARNEL_PACKED_CRC_MISMATCH, "ERR: compressed data crc error"},
      {TARNEL_DEPACK_FAILED, "ERR: an error occured while decompressing"},
      {TARNEL_DEPACKED_CRC_MISMATCH, "ERR: decompressed file crc error"},
  };
  if (status == TARNEL_OK) return cli::decompress_summary(total);
  const auto line = ERROR_LINES.find(status);
  return line == ERROR_LINES.end() ? "(no line for " + std::string(tarnel_status_name(status)) + ")"
                                   : cli::error_line(line->second);
}

uint32_t field(const Bytes& file, size_t offset) { return cli::load_le32(file, offset); }

// Where the reader must have stopped taking input: the blocks it delivered,
// then the failing block's header, and its packed bytes where the header
// passed; all of the input where the input ended inside a block or nothing
// failed.
size_t expected_taken(const Bytes& file, const ReadResult& result) {
  if (result.status == TARNEL_OK || result.status == TARNEL_TRUNCATED_BLOCK) return file.size();
  size_t offset = 0;
  for (size_t restored = 0; restored < result.delivered.size();) {
    restored += field(file, offset + 16);
    offset += HEADER + field(file, offset + 8);
  }
  return offset + HEADER + (result.status == TARNEL_INVALID_HEADER ? 0 : field(file, offset + 8));
}

// The bytes after the last whole block of a file that restores.
size_t expected_trailing(const Bytes& file) {
  size_t offset = 0;
  while (file.size() - offset >= HEADER) offset += HEADER + field(file, offset + 8);
  return file.size() - offset;
}

void expect_reads_as_the_tool(const Bytes& file, const std::vector<Cutting>& cuttings) {
  const ToolResult tool = tool_restores(file);
  for (const Cutting& cutting : cuttings) {
    SCOPED_TRACE(cutting.name);
    const ReadResult read = read_packed_file(file, cutting);
    EXPECT_EQ(closing_line_for(read.status, read.delivered.size()), tool.closing);
    EXPECT_EQ(read.delivered.size(), tool.restored.size());
    EXPECT_TRUE(read.delivered == tool.restored) << "delivered bytes differ from the tool's";
    EXPECT_EQ(read.taken, expected_taken(file, read));
    EXPECT_EQ(read.trailing_bytes, read.status == TARNEL_OK ? expected_trailing(file) : 0);
  }
}

std::vector<Cutting> all_cuttings() {
  return {WHOLE, ONE_BYTE_AT_A_TIME, random_cutting(1), random_cutting(2), random_cutting(3)};
}

Bytes tool_packs(const Bytes& input) {
  const ScratchDir dir;
  cli::write_file(dir / "input", input);
  cli::run_qelvar({"c", dir / "input", dir / "packed"});
  return cli::read_file(dir / "packed");
}

Bytes with_field(Bytes file, size_t offset, uint32_t value) {
  cli::store_le32(file, offset, value);
  return file;
}

Bytes with_byte(Bytes file, size_t offset, uint8_t value) {
  file.at(offset) = value;
  return file;
}

Bytes cut(const Bytes& file, size_t size) {
  return Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(size));
}

// A block whose packed bytes were changed and whose packed CRC was made to
// match them again, so that the damage shows only when restoring.
Bytes with_packed_byte_and_crc(Bytes file, size_t block, size_t at, uint8_t value) {
  file.at(block + HEADER + at) = value;
  const uint32_t packed_size = field(file, block + 8);
  cli::store_le32(
      file, block + 12,
      reference::crc32(file.data() + block + HEADER, static_cast<uint16_t>(packed_size)));
  return file;
}

// Damaged, cut, joined and padded files around a file of three blocks (two
// full ones and one of 1000 bytes) whose second block starts at `second`.
std::vector<std::pair<std::string, Bytes>> damaged_files() {
  const Bytes three = tool_packs(lz_like(2 * BLOCK + 1000, 21));
  const size_t second = HEADER + field(three, 8);
  const size_t third = second + HEADER + field(three, second + 8);
  const uint32_t second_packed = field(three, second + 8);
  const uint32_t third_depacked = field(three, third + 16);
  const Bytes random_block = tool_packs(random_bytes(BLOCK, 22));
  const Bytes abc = tool_packs(Bytes{'a', 'b', 'c'});
  const Bytes garbage = random_bytes(1000, 23);

  std::vector<std::pair<std::string, Bytes>> files = {
      {"intact", three},
      {"empty", {}},
      {"abc", abc},
      {"incompressible full block, packed size above the block", random_block},
      {"magic byte 0", with_byte(three, second, 'T')},
      {"magic byte 3", with_byte(three, second + 3, 0x1B)},
      {"version 2", with_field(three, second + 4, 2)},
      {"version with a byte after the first", with_field(three, second + 4, 0x101)},
      {"packed size 64577", with_field(three, second + 8, 64577)},
      {"packed size 64576, past the end of the file", with_field(three, second + 8, 64576)},
      {"packed size one less", with_field(three, second + 8, second_packed - 1)},
      {"packed size one more", with_field(three, second + 8, second_packed + 1)},
      {"packed size 0, packed crc 0", with_field(with_field(three, second + 8, 0), second + 12, 0)},
      {"packed crc", with_field(three, second + 12, field(three, second + 12) ^ 1)},
      {"packed byte", with_byte(three, second + HEADER + 100, three[second + HEADER + 100] ^ 0x40)},
      {"packed byte, crc made to match",
       with_packed_byte_and_crc(three, second, 1, three[second + HEADER + 1] ^ 0x80)},
      {"packed byte early, crc made to match", with_packed_byte_and_crc(three, second, 0, 'Z')},
      {"depacked size 0", with_field(three, second + 16, 0)},
      {"depacked size 57345", with_field(three, second + 16, 57345)},
      {"depacked size 65535", with_field(three, second + 16, 65535)},
      {"depacked size 65536", with_field(three, second + 16, 65536)},
      {"depacked size 65537", with_field(three, second + 16, 65537)},
      {"depacked size raised", with_field(three, third + 16, third_depacked + 1)},
      {"depacked size lowered", with_field(three, third + 16, third_depacked - 1)},
      {"depacked size lowered a lot", with_field(three, third + 16, 10)},
      {"depacked crc", with_field(three, second + 20, field(three, second + 20) ^ 0x80000000u)},
      {"depacked crc of the last block", with_field(three, third + 20, 0)},
      {"cut inside the second header, 1 byte in", cut(three, second + 1)},
      {"cut inside the second header, 23 bytes in", cut(three, second + 23)},
      {"cut after the second header", cut(three, second + HEADER)},
      {"cut inside the second block's packed bytes", cut(three, second + HEADER + 500)},
      {"cut one byte before the end", cut(three, three.size() - 1)},
      {"cut at the end of the second block", cut(three, third)},
      {"joined", cli::concat(cli::concat(three, abc), three)},
      {"joined after an empty file", cli::concat({}, abc)},
      {"24 trailing bytes of garbage", cli::concat(three, cut(garbage, 24))},
      {"valid file, then garbage", cli::concat(three, garbage)},
      {"garbage", garbage},
      {"trailing bytes and then a second file",
       cli::concat(cli::concat(abc, cut(garbage, 5)), abc)},
  };
  for (size_t n = 1; n < HEADER; ++n) {
    files.emplace_back(std::to_string(n) + " trailing bytes", cli::concat(three, cut(garbage, n)));
  }
  // A trailing piece that is the start of a valid header is ignored too.
  files.emplace_back("trailing start of a header", cli::concat(three, cut(abc, 23)));
  return files;
}

TEST(PackedReader, RestoresAndRefusesAsTheTool) {
  for (const auto& [name, file] : damaged_files()) {
    SCOPED_TRACE(name);
    expect_reads_as_the_tool(file, all_cuttings());
  }
}

TEST(PackedReader, RestoresEveryCorpusFileAsTheTool) {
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
  const Bytes file = tool_packs(input);
  const size_t first_block = HEADER + field(file, 8);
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

  const Bytes file = cli::concat(tool_packs(Bytes{'a', 'b', 'c'}), Bytes(5, 'x'));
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
