// Packed files as the tool writes and reads them: block sizes, progress
// characters, summary totals, joined files, bytes after the last block, and
// packed files that arrive through a pipe.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "cli_support.h"
#include "support/block_size.h"
#include "support/datagen.h"

namespace qelvar::cli {
namespace {

// Compresses `input` and restores it again, checking both transcripts, the
// block layout of the packed file and the restored bytes. Returns the packed
// file.
Bytes round_trip(const ScratchDir& dir, const Bytes& input) {
  write_file(dir / "input", input);
  const RunResult packed = run_qelvar({"c", dir / "input", dir / "packed"});
  const Bytes packed_file = read_file(dir / "packed");
  const size_t blocks = (input.size() + test::BLOCK_SIZE - 1) / test::BLOCK_SIZE;
  EXPECT_EQ(mask_time(packed.output),
            BANNER + spinner(blocks) + compress_summary(packed_file.size()));
  EXPECT_EQ(packed.status, 0);

  const std::vector<BlockInfo> layout = list_blocks(packed_file);
  EXPECT_EQ(layout.size(), blocks);
  for (size_t i = 0; i < layout.size(); ++i) {
    const size_t expected = i + 1 < blocks ? test::BLOCK_SIZE : input.size() - i * test::BLOCK_SIZE;
    EXPECT_EQ(layout[i].depacked_size, expected) << "block " << i;
    EXPECT_GE(layout[i].packed_size, 1u) << "block " << i;
    EXPECT_LE(layout[i].packed_size, 64576u) << "block " << i;
  }

  const RunResult restored = run_qelvar({"d", dir / "packed", dir / "restored"});
  EXPECT_EQ(mask_time(restored.output),
            BANNER + spinner(blocks) + decompress_summary(input.size()));
  EXPECT_EQ(restored.status, 0);
  EXPECT_TRUE(read_file(dir / "restored") == input) << "restored bytes differ";
  return packed_file;
}

TEST(PackedFile, SizesAroundTheBlockSize) {
  struct Case {
    size_t size;
    bool compressible;
  };
  const Case cases[] = {
      {0, true},
      {1, true},
      {test::BLOCK_SIZE - 1, true},
      {test::BLOCK_SIZE, true},
      {test::BLOCK_SIZE + 1, true},
      {3 * test::BLOCK_SIZE, true},
      {test::BLOCK_SIZE, false},
      {2 * test::BLOCK_SIZE + 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.compressible ? " compressible" : " random") +
                 " bytes");
    const ScratchDir dir;
    const Bytes input =
        c.compressible ? test::lz_like(c.size, c.size) : test::random_bytes(c.size, c.size);
    const Bytes packed = round_trip(dir, input);
    if (!c.compressible) {
      // A full block of random bytes does not compress and is still valid.
      EXPECT_GT(list_blocks(packed).at(0).packed_size, test::BLOCK_SIZE);
    }
  }
}

TEST(PackedFile, SixBlocksShowTheSpinnerInOrder) {
  const ScratchDir dir;
  // Past the fourth block the characters start again from the first.
  round_trip(dir, test::text_like(5 * test::BLOCK_SIZE + 100, 6));
}

TEST(PackedFile, IdenticalInputsGiveIdenticalPackedFiles) {
  const ScratchDir dir;
  const Bytes input = test::lz_like(2 * test::BLOCK_SIZE + 999, 42);
  write_file(dir / "one", input);
  write_file(dir / "two", input);
  run_qelvar({"c", dir / "one", dir / "one.tnl"});
  run_qelvar({"c", dir / "two", dir / "two.tnl"});
  const Bytes packed = read_file(dir / "one.tnl");
  EXPECT_FALSE(packed.empty());
  EXPECT_TRUE(packed == read_file(dir / "two.tnl"));
}

TEST(PackedFile, JoinedPackedFilesRestoreToTheJoinedInputs) {
  const ScratchDir dir;
  const Bytes first = test::lz_like(test::BLOCK_SIZE + 1, 1);
  const Bytes second = test::text_like(1000, 2);
  write_file(dir / "first", first);
  write_file(dir / "second", second);
  run_qelvar({"c", dir / "first", dir / "first.tnl"});
  run_qelvar({"c", dir / "second", dir / "second.tnl"});
  write_file(dir / "joined.tnl",
             concat(read_file(dir / "first.tnl"), read_file(dir / "second.tnl")));

  const RunResult run = run_qelvar({"d", dir / "joined.tnl", dir / "joined"});
  EXPECT_EQ(mask_time(run.output),
            BANNER + spinner(3) + decompress_summary(first.size() + second.size()));
  EXPECT_TRUE(read_file(dir / "joined") == concat(first, second));
}

TEST(PackedFile, UpTo23BytesAfterTheLastBlockAreIgnored) {
  const ScratchDir dir;
  const Bytes input = test::lz_like(test::BLOCK_SIZE + 500, 3);
  write_file(dir / "input", input);
  run_qelvar({"c", dir / "input", dir / "input.tnl"});
  const Bytes packed = read_file(dir / "input.tnl");
  // The start of a genuine header is the likeliest thing to be mistaken for
  // one; after no block at all, as in a file shorter than one header.
  for (const Bytes& blocks : {packed, Bytes{}}) {
    const size_t count = blocks.empty() ? 0 : 2;
    for (size_t extra = 1; extra <= 23; ++extra) {
      SCOPED_TRACE(std::to_string(count) + " blocks and " + std::to_string(extra) + " bytes");
      Bytes cut = blocks;
      cut.insert(cut.end(), packed.begin(), packed.begin() + static_cast<ptrdiff_t>(extra));
      write_file(dir / "cut.tnl", cut);
      const RunResult run = run_qelvar({"d", dir / "cut.tnl", dir / "restored"});
      EXPECT_EQ(mask_time(run.output),
                BANNER + spinner(count) + decompress_summary(count ? input.size() : 0));
      EXPECT_EQ(run.status, 0);
      EXPECT_TRUE(read_file(dir / "restored") == (count ? input : Bytes{}));
    }
  }
}

// Input that comes through a pipe as it is made (`producer | qelvar d
// /dev/stdin out`) is taken as it comes: a block's bytes are restored and
// written once they are in, while the rest of the file is still on its way,
// and a packed file fed in small pieces restores as from a whole file. The
// first block is fed whole, the rest in pieces of 1000 bytes, which a read
// takes a few at a time.
TEST(PackedFile, APipeGivesEachBlockAsSoonAsItsBytesAreIn) {
  const ScratchDir dir;
  const Bytes plain = test::lz_like(5 * test::BLOCK_SIZE + 77, 8);
  write_file(dir / "plain", plain);
  ASSERT_EQ(run_qelvar({"c", dir / "plain", dir / "plain.tnl"}).status, 0);
  const Bytes packed = read_file(dir / "plain.tnl");
  const size_t first_block = 24 + list_blocks(packed).at(0).packed_size;
  struct Case {
    std::string mode;
    const Bytes& input;
    size_t first_block;    // the input bytes of the first block
    size_t first_written;  // what the run writes for it
    const Bytes& output;
  };
  const Case cases[] = {
      {"c", plain, test::BLOCK_SIZE, first_block, packed},
      {"d", packed, first_block, test::BLOCK_SIZE, plain},
  };
  const std::filesystem::path folder = dir.path() / "out";
  std::filesystem::create_directory(folder);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string fifo = dir / "fifo";
    std::filesystem::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string output = (folder / "output").string();
    std::filesystem::remove(output);
    Launch launch;
    launch.args = {c.mode, fifo, output};
    QelvarRun run(launch);
    const int writer = open_fifo_for_writing(fifo);
    ASSERT_GE(writer, 0);
    EXPECT_TRUE(write_all(writer, Bytes(c.input.data(), c.input.data() + c.first_block)));
    std::string written;
    EXPECT_TRUE(wait_until(
        [&] {
          struct stat status;
          return (!written.empty() || !(written = file_written_by(run.pid(), folder)).empty()) &&
                 stat(written.c_str(), &status) == 0 &&
                 static_cast<size_t>(status.st_size) == c.first_written;
        },
        std::chrono::seconds(10)))
        << "the first block was not written while the rest was still to come";
    for (size_t at = c.first_block; at < c.input.size(); at += 1000) {
      const size_t end = std::min(at + 1000, c.input.size());
      EXPECT_TRUE(write_all(writer, Bytes(c.input.data() + at, c.input.data() + end)));
    }
    close(writer);
    EXPECT_EQ(run.finish().status, 0);
    EXPECT_TRUE(read_file(output) == c.output);
  }
}

}  // namespace
}  // namespace qelvar::cli
