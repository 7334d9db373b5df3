// Damaged packed files: each failure ends the run with its own line and exit
// status 2, after the output has received every block before the damaged one
// and nothing of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "cli_support.h"
#include "support/datagen.h"
#include "tarnel.h"

namespace qelvar::cli {
namespace {

constexpr size_t kBlock = 57344;
constexpr size_t kLastBlock = 20000;

// Header field offsets.
constexpr size_t kMagic = 0;
constexpr size_t kVersion = 4;
constexpr size_t kPackedSize = 8;
constexpr size_t kPackedCrc = 12;
constexpr size_t kDepackedSize = 16;
constexpr size_t kDepackedCrc = 20;

const char kInvalidHeader[] = "ERR: invalid header in compressed file";
const char kReadError[] = "ERR: error reading block from compressed file";
const char kPackedCrcError[] = "ERR: compressed data crc error";
const char kDepackError[] = "ERR: an error occured while decompressing";
const char kDepackedCrcError[] = "ERR: decompressed file crc error";

// A packed file of three blocks, the last shorter than the others.
struct Fixture {
  Bytes input = test::lz_like(2 * kBlock + kLastBlock, 77);
  Bytes packed;
  std::vector<BlockInfo> blocks;
};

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
  const uint8_t* packed = f.packed.data() + last.offset + 24;
  Bytes out(kBlock);
  for (size_t length = kLastBlock - 1; length > 0; --length) {
    const uint16_t result =
        tarnel_depack(packed, out.data(), static_cast<uint16_t>(length),
                      static_cast<uint16_t>(last.packed_size), static_cast<uint16_t>(kBlock));
    if ((result == length) == restores) return length;
  }
  ADD_FAILURE() << "no such length";
  return kLastBlock;
}

struct Damage {
  const char* what;
  size_t block;  // the damaged block
  std::function<void(Bytes& file, size_t header)> damage;
  const char* line;
};

std::function<void(Bytes&, size_t)> set_field(size_t field, uint32_t value) {
  return [=](Bytes& file, size_t header) { store_le32(file, header + field, value); };
}

TEST(DecompressErrors, EachDamageEndsWithItsLine) {
  const Fixture& f = fixture();
  ASSERT_EQ(f.blocks.size(), 3u);
  const size_t token_end = last_block_length_where(true);
  const size_t mid_match = last_block_length_where(false);
  const Damage cases[] = {
      {"magic not at the start of the file", 0, set_field(kMagic, 0x61626364), kInvalidHeader},
      {"magic with another fourth byte", 1,
       [](Bytes& file, size_t header) { file[header + 3] = 0x1B; }, kInvalidHeader},
      {"version 2", 1, set_field(kVersion, 2), kInvalidHeader},
      {"version with a second byte", 1, set_field(kVersion, 0x101), kInvalidHeader},
      {"packed size above the largest block", 1, set_field(kPackedSize, 64577), kInvalidHeader},
      {"file cut inside the packed bytes", 1,
       [](Bytes& file, size_t header) { file.resize(header + 24 + 10); }, kReadError},
      {"file cut right after the header", 2,
       [](Bytes& file, size_t header) { file.resize(header + 24); }, kReadError},
      {"packed byte altered", 1, [](Bytes& file, size_t header) { file[header + 40] ^= 0x01; },
       kPackedCrcError},
      {"packed size 0 with checksum 0", 1,
       [](Bytes& file, size_t header) {
         store_le32(file, header + kPackedSize, 0);
         store_le32(file, header + kPackedCrc, 0);
       },
       kDepackError},
      {"depacked size 0", 1, set_field(kDepackedSize, 0), kDepackError},
      {"depacked size 57345", 1, set_field(kDepackedSize, 57345), kDepackError},
      {"depacked size 65535", 1, set_field(kDepackedSize, 65535), kDepackError},
      {"depacked size 65536", 1, set_field(kDepackedSize, 65536), kDepackError},
      // Its low 16 bits are the true size: only the full 32 bits tell.
      {"depacked size 65536 above the true one", 1, set_field(kDepackedSize, kBlock + 65536),
       kDepackError},
      {"depacked size above the block's", 2, set_field(kDepackedSize, kLastBlock + 1),
       kDepackError},
      {"depacked size lowered into a match", 2,
       set_field(kDepackedSize, static_cast<uint32_t>(mid_match)), kDepackError},
      {"depacked size lowered to a token's end", 2,
       set_field(kDepackedSize, static_cast<uint32_t>(token_end)), kDepackedCrcError},
      {"depacked checksum altered", 1,
       [](Bytes& file, size_t header) { file[header + kDepackedCrc] ^= 0x80; }, kDepackedCrcError},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.what);
    const ScratchDir dir;
    Bytes file = f.packed;
    c.damage(file, f.blocks.at(c.block).offset);
    write_file(dir / "damaged.tnl", file);

    const RunResult run = run_qelvar({"d", dir / "damaged.tnl", dir / "restored"});
    EXPECT_EQ(run.output, kBanner + spinner(c.block + 1) + error_line(c.line));
    EXPECT_EQ(run.status, 2);
    ASSERT_TRUE(std::filesystem::exists(dir / "restored"));
    const Bytes earlier(f.input.begin(),
                        f.input.begin() + static_cast<ptrdiff_t>(c.block * kBlock));
    EXPECT_TRUE(read_file(dir / "restored") == earlier)
        << "the output holds " << read_file(dir / "restored").size() << " bytes, not "
        << earlier.size();
  }
}

TEST(DecompressErrors, TwentyFourBytesThatAreNoHeader) {
  const ScratchDir dir;
  const Fixture& f = fixture();
  Bytes file = f.packed;
  file.insert(file.end(), 24, 0x00);
  write_file(dir / "padded.tnl", file);
  const RunResult run = run_qelvar({"d", dir / "padded.tnl", dir / "restored"});
  EXPECT_EQ(run.output, kBanner + spinner(4) + error_line(kInvalidHeader));
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(read_file(dir / "restored") == f.input);
}

TEST(OpenErrors, MissingInputOrUncreatableOutput) {
  const ScratchDir dir;
  write_file(dir / "abc", std::string("abc"));
  write_file(dir / "existing", std::string("keep me"));
  struct Case {
    std::vector<std::string> args;
    const char* line;
    bool output_exists;
  };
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
    EXPECT_EQ(run.output, kBanner + error_line(c.line));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(std::filesystem::exists(c.args[2]), c.output_exists);
  }
  EXPECT_EQ(read_file(dir / "existing"), Bytes({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
}

}  // namespace
}  // namespace qelvar::cli
