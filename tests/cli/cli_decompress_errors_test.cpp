// Damaged packed files: each failure ends the run with its own line and exit
// status 2, after the output has received every block before the damaged one
// and nothing of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "cli_support.h"
#include "support/block_size.h"
#include "support/datagen.h"
#include "tarnel.h"

namespace qelvar::cli {
namespace {

// Shorter than a full block, so a stored size can be raised to 20001 and still fit a block. It
// also fits in 16 bits, which the casts for tarnel_depack need.
constexpr size_t LAST_BLOCK = 20000;

// Header field offsets.
constexpr size_t MAGIC = 0;
constexpr size_t VERSION = 4;
constexpr size_t PACKED_SIZE = 8;
constexpr size_t PACKED_CRC = 12;
constexpr size_t DEPACKED_SIZE = 16;
// The last of six 4-byte little-endian fields: it covers bytes 20 to 23, so the packed bytes start
// 24 bytes after the block's header.
constexpr size_t DEPACKED_CRC = 20;

// These texts are compared with the program's whole output, spelling included, so changing a
// letter here alone fails the tests.
const char INVALID_HEADER[] = "ERR: invalid header in compressed file";
const char READ_ERROR[] = "ERR: error reading block from compressed file";
const char PACKED_CRC_ERROR[] = "ERR: compressed data crc error";
const char DEPACK_ERROR[] = "ERR: an error occured while decompressing";
const char DEPACKED_CRC_ERROR[] = "ERR: decompressed file crc error";

// A packed file of three blocks, the last shorter than the others.
struct Fixture {
  // Two full blocks plus 20000 bytes give block indexes 0, 1 and 2.
  Bytes input = test::lz_like(2 * test::BLOCK_SIZE + LAST_BLOCK, 77);
  Bytes packed;
  std::vector<BlockInfo> blocks;
};

// Packs the input once, on the first call, and hands every later caller the same const object. A
// test that damages the file has to work on a copy.
const Fixture& fixture() {
  static const Fixture built = [] {
    Fixture f;
    const ScratchDir dir;
    write_file(dir / "input", f.input);
    run_qelvar({"c", dir / "input", dir / "packed"});
    f.packed = read_file(dir / "packed");
    f.blocks = list_blocks(f.packed);
    return f;
  }();
  return built;
}

// Restoring the last block to fewer bytes than it holds: either a token ends
// there (the block restores, to the wrong bytes) or a match runs past it.
size_t last_block_length_where(bool restores) {
  const Fixture& f = fixture();
  const BlockInfo& last = f.blocks.at(2);
  // The block's offset is that of its header, so the 24 header bytes are skipped.
  const uint8_t* packed = f.packed.data() + last.offset + 24;
  Bytes out(test::BLOCK_SIZE);
  for (size_t length = LAST_BLOCK - 1; length > 0; --length) {
    const uint16_t result = tarnel_depack(packed, out.data(), static_cast<uint16_t>(length),
                                          static_cast<uint16_t>(last.packed_size),
                                          static_cast<uint16_t>(test::BLOCK_SIZE));
    if ((result == length) == restores) return length;
  }
  ADD_FAILURE() << "no such length";
  return LAST_BLOCK;
}

// One way to spoil the file. The function gets the whole file and the offset where the damaged
// block's header starts; block counts from 0.
struct Damage {
  const char* what;
  size_t block;  // the damaged block
  std::function<void(Bytes& file, size_t header)> damage;
  const char* line;
};

// The lambda captures field and value by copy, because it runs after this call has returned.
std::function<void(Bytes&, size_t)> set_field(size_t field, uint32_t value) {
  return [=](Bytes& file, size_t header) { store_le32(file, header + field, value); };
}

TEST(DecompressErrors, EachDamageEndsWithItsLine) {
  const Fixture& f = fixture();
  // The cases index blocks 0 to 2, so the test stops here if packing gave another number.
  ASSERT_EQ(f.blocks.size(), 3u);
  const size_t token_end = last_block_length_where(true);
  const size_t mid_match = last_block_length_where(false);
  // Each case must pass the checks that come before the one it names. A changed depacked size
  // leaves the packed bytes and their checksum intact, so the run gets as far as unpacking; a
  // length at a token's end even unpacks, and only the last checksum tells.
  const Damage cases[] = {
      {"magic not at the start of the file", 0, set_field(MAGIC, 0x61626364), INVALID_HEADER},
      {"magic with another fourth byte", 1,
       [](Bytes& file, size_t header) { file[header + 3] = 0x1B; }, INVALID_HEADER},
      {"version 2", 1, set_field(VERSION, 2), INVALID_HEADER},
      {"version with a second byte", 1, set_field(VERSION, 0x101), INVALID_HEADER},
      {"packed size above the largest block", 1, set_field(PACKED_SIZE, 64577), INVALID_HEADER},
      {"file cut inside the packed bytes", 1,
       [](Bytes& file, size_t header) { file.resize(header + 24 + 10); }, READ_ERROR},
      {"file cut right after the header", 2,
       [](Bytes& file, size_t header) { file.resize(header + 24); }, READ_ERROR},
      {"packed byte altered", 1, [](Bytes& file, size_t header) { file[header + 40] ^= 0x01; },
       PACKED_CRC_ERROR},
      {"packed size 0 with checksum 0", 1,
       [](Bytes& file, size_t header) {
         store_le32(file, header + PACKED_SIZE, 0);
         // Without a checksum that matches zero packed bytes, the run would end with the packed
         // data error and never try to unpack.
         store_le32(file, header + PACKED_CRC, 0);
       },
       DEPACK_ERROR},
      {"depacked size 0", 1, set_field(DEPACKED_SIZE, 0), DEPACK_ERROR},
      {"depacked size 57345", 1, set_field(DEPACKED_SIZE, 57345), DEPACK_ERROR},
      {"depacked size 65535", 1, set_field(DEPACKED_SIZE, 65535), DEPACK_ERROR},
      {"depacked size 65536", 1, set_field(DEPACKED_SIZE, 65536), DEPACK_ERROR},
      // Its low 16 bits are the true size: only the full 32 bits tell.
      {"depacked size 65536 above the true one", 1,
       set_field(DEPACKED_SIZE, test::BLOCK_SIZE + 65536), DEPACK_ERROR},
      {"depacked size above the block's", 2, set_field(DEPACKED_SIZE, LAST_BLOCK + 1),
       DEPACK_ERROR},
      {"depacked size lowered into a match", 2,
       set_field(DEPACKED_SIZE, static_cast<uint32_t>(mid_match)), DEPACK_ERROR},
      {"depacked size lowered to a token's end", 2,
       set_field(DEPACKED_SIZE, static_cast<uint32_t>(token_end)), DEPACKED_CRC_ERROR},
      {"depacked checksum altered", 1,
       [](Bytes& file, size_t header) { file[header + DEPACKED_CRC] ^= 0x80; }, DEPACKED_CRC_ERROR},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.what);
    const ScratchDir dir;
    Bytes file = f.packed;
    c.damage(file, f.blocks.at(c.block).offset);
    write_file(dir / "damaged.tnl", file);

    const RunResult run = run_qelvar({"d", dir / "damaged.tnl", dir / "restored"});
    // The damaged block counts in the spinner too: damage in block 1 gives spinner(2). No summary
    // follows an error, so there is no time to mask.
    EXPECT_EQ(run.output, BANNER + spinner(c.block + 1) + error_line(c.line));
    EXPECT_EQ(run.status, 2);
    // Holds for damage in block 0 as well: the output is created, but stays empty.
    ASSERT_TRUE(std::filesystem::exists(dir / "restored"));
    // Damage in block 2 leaves the first two full blocks, damage in block 1 only the first.
    const Bytes earlier(f.input.begin(),
                        f.input.begin() + static_cast<ptrdiff_t>(c.block * test::BLOCK_SIZE));
    // Compared as a bool so that a failure reports the two sizes, not the contents.
    EXPECT_TRUE(read_file(dir / "restored") == earlier)
        << "the output holds " << read_file(dir / "restored").size() << " bytes, not "
        << earlier.size();
  }
}

TEST(DecompressErrors, TwentyFourBytesThatAreNoHeader) {
  const ScratchDir dir;
  const Fixture& f = fixture();
  Bytes file = f.packed;
  // Exactly one header's length of zeros, which lacks the magic. It is taken as a fourth block,
  // hence spinner(4), and the run fails although all three real blocks have been restored.
  file.insert(file.end(), 24, 0x00);
  write_file(dir / "padded.tnl", file);
  const RunResult run = run_qelvar({"d", dir / "padded.tnl", dir / "restored"});
  EXPECT_EQ(run.output, BANNER + spinner(4) + error_line(INVALID_HEADER));
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(read_file(dir / "restored") == f.input);
}

// An input that cannot be opened must leave the output path alone: no new file appears and an
// existing one keeps its contents.
TEST(OpenErrors, MissingInputOrUncreatableOutput) {
  const ScratchDir dir;
  write_file(dir / "abc", std::string("abc"));
  write_file(dir / "existing", std::string("keep me"));
  struct Case {
    std::vector<std::string> args;
    const char* line;
    bool output_exists;
  };
  // In the last case "abc" is no packed file, yet the output error is expected: the output is
  // opened before any header is judged.
  const Case cases[] = {
      {{"c", dir / "missing", dir / "new"}, "ERR: unable to open input file", false},
      {{"d", dir / "missing", dir / "new"}, "ERR: unable to open intput file", false},
      {{"c", dir / "missing", dir / "existing"}, "ERR: unable to open input file", true},
      {{"d", dir / "missing", dir / "existing"}, "ERR: unable to open intput file", true},
      {{"c", dir / "abc", dir / "no-such-dir/out"}, "ERR: unable to open output file", false},
      {{"d", dir / "abc", dir / "no-such-dir/out"}, "ERR: unable to open output file", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
    const RunResult run = run_qelvar(c.args);
    // No spinner is expected, as the run ends before its first block.
    EXPECT_EQ(run.output, BANNER + error_line(c.line));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(std::filesystem::exists(c.args[2]), c.output_exists);
  }
  // Checked after the loop, so it covers both modes that were given this file as output.
  EXPECT_EQ(read_file(dir / "existing"), Bytes({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
}

}  // namespace
}  // namespace qelvar::cli
