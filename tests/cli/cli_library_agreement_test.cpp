// The tool and the library's packed-file calls agree: `qelvar c` writes the
// file that the library's writer writes, and `qelvar d` restores and refuses
// as the library's reader does, its closing line telling the reader's status.
// (The library itself is held to the reference container in its own tests.)
#include <gtest/gtest.h>

#include <map>

#include "cli_support.h"
#include "support/damaged_packed_files.h"
#include "support/datagen.h"
#include "support/packed_file_pieces.h"
#include "tarnel.h"

namespace qelvar::cli {
namespace {

constexpr size_t BLOCK = TARNEL_BLOCK_SIZE;

TEST(LibraryAgreement, CompressWritesTheWritersFile) {
  struct Case {
    size_t size;
    bool compressible;
  };
  const Case cases[] = {{0, true},         {1, true},      {BLOCK - 1, true},     {BLOCK, true},
                        {BLOCK + 1, true}, {BLOCK, false}, {2 * BLOCK + 7, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.compressible ? " compressible" : " random") +
                 " bytes");
    const Bytes input =
        c.compressible ? test::lz_like(c.size, c.size) : test::random_bytes(c.size, 7);
    const ScratchDir dir;
    write_file(dir / "input", input);
    const RunResult run = run_qelvar({"c", dir / "input", dir / "packed"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(read_file(dir / "packed") == test::write_packed_file(input, test::WHOLE))
        << "the tool's file differs from the writer's";
  }
}

// The line the tool closes with where the reader ends with `status` after
// delivering `total` bytes.
std::string closing_line_for(tarnel_status status, size_t total) {
  static const std::map<tarnel_status, std::string> ERROR_LINES = {
      {TARNEL_INVALID_HEADER, "ERR: invalid header in compressed file"},
      {TARNEL_TRUNCATED_BLOCK, "ERR: error reading block from compressed file"},
      {TARNEL_PACKED_CRC_MISMATCH, "ERR: compressed data crc error"},
      {TARNEL_DEPACK_FAILED, "ERR: an error occured while decompressing"},
      {TARNEL_DEPACKED_CRC_MISMATCH, "ERR: decompressed file crc error"},
  };
  if (status == TARNEL_OK) return decompress_summary(total);
  const auto line = ERROR_LINES.find(status);
  return line == ERROR_LINES.end() ? "(no line for " + std::string(tarnel_status_name(status)) + ")"
                                   : error_line(line->second);
}

TEST(LibraryAgreement, DecompressRestoresAndRefusesAsTheReader) {
  for (const auto& [name, file] : test::damaged_packed_files()) {
    SCOPED_TRACE(name);
    const ScratchDir dir;
    write_file(dir / "packed", file);
    const RunResult run = run_qelvar({"d", dir / "packed", dir / "restored"});
    const std::string output = mask_time(run.output);
    const std::string closing = output.substr(output.find_last_of("\r\n", output.size() - 2) + 1);

    const test::ReadResult read = test::read_packed_file(file, test::WHOLE);
    EXPECT_EQ(closing, closing_line_for(read.status, read.delivered.size()));
    EXPECT_TRUE(read_file(dir / "restored") == read.delivered)
        << "the tool's restored bytes differ from the reader's";
  }
}

}  // namespace
}  // namespace qelvar::cli
