// The command line: which words select which mode, the usage text and the
// exit status (1 after the usage text, 0 after a mode that succeeded, 2 after
// one that printed an "ERR: " line).
#include <gtest/gtest.h>

#include <filesystem>

#include "cli_support.h"

namespace qelvar::cli {
namespace {

const Bytes ABC_PACKED = {
    0x74, 0x6E, 0x6C, 0x1A, 0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x27, 0x90, 0x00,
    0xE1, 0x03, 0x00, 0x00, 0x00, 0xC2, 0x41, 0x24, 0x35, 0x61, 0x00, 0x00, 0x62, 0x63,
};

TEST(CommandLine, ModeWordsAndWordCounts) {
  struct Case {
    std::vector<std::string> args;  // "IN", "PACKED" and "OUT" stand for files
    std::string after_banner;
    int status;
  };
  const std::string compressed = spinner(1) + compress_summary(29);
  const std::string decompressed = spinner(1) + decompress_summary(3);
  const Case cases[] = {
      {{}, USAGE, 1},
      {{"c"}, USAGE, 1},
      {{"c", "IN"}, USAGE, 1},
      {{"x", "IN", "OUT"}, USAGE, 1},
      {{"", "IN", "OUT"}, USAGE, 1},
      {{"-c", "IN", "OUT"}, USAGE, 1},
      {{"c", "IN", "OUT"}, compressed, 0},
      {{"C", "IN", "OUT"}, compressed, 0},
      {{"compress", "IN", "OUT"}, compressed, 0},
      {{"Cx", "IN", "OUT"}, compressed, 0},
      {{"c", "IN", "OUT", "more", "words"}, compressed, 0},
      {{"d", "PACKED", "OUT"}, decompressed, 0},
      {{"D", "PACKED", "OUT"}, decompressed, 0},
      {{"decompress", "PACKED", "OUT"}, decompressed, 0},
      {{"d", "PACKED", "OUT", "more"}, decompressed, 0},
      {{"c", "MISSING", "OUT"}, error_line("ERR: unable to open input file"), 2},
      {{"d", "MISSING", "OUT"}, error_line("ERR: unable to open intput file"), 2},
  };
  for (const Case& c : cases) {
    const ScratchDir dir;
    write_file(dir / "IN", std::string("abc"));
    write_file(dir / "PACKED", ABC_PACKED);
    std::vector<std::string> args;
    std::string shown;
    for (const std::string& arg : c.args) {
      const bool is_file = arg == "IN" || arg == "PACKED" || arg == "OUT" || arg == "MISSING";
      args.push_back(is_file ? dir / arg : arg);
      shown += " '" + arg + "'";
    }
    SCOPED_TRACE("qelvar" + shown);

    const RunResult run = run_qelvar(args);
    EXPECT_EQ(mask_time(run.output), BANNER + c.after_banner);
    EXPECT_EQ(run.status, c.status);
    // Only a mode that got as far as its output file creates it.
    const bool wrote = c.after_banner == compressed || c.after_banner == decompressed;
    EXPECT_EQ(std::filesystem::exists(dir / "OUT"), wrote);
    if (c.after_banner == compressed) {
      EXPECT_EQ(read_file(dir / "OUT"), ABC_PACKED);
    }
    if (c.after_banner == decompressed) {
      EXPECT_EQ(read_file(dir / "OUT"), Bytes({'a', 'b', 'c'}));
    }
  }
}

TEST(CommandLine, UsageNamesQelvarWhateverTheProgramIsCalled) {
  const ScratchDir dir;
  std::filesystem::create_symlink(qelvar_binary(), dir / "other-name");
  const RunResult run = run_qelvar({"help"}, dir / "other-name");
  EXPECT_EQ(run.output, BANNER + USAGE);
  EXPECT_EQ(run.status, 1);
}

TEST(CommandLine, AbcPacksToItsKnownBytesAndRestores) {
  const ScratchDir dir;
  write_file(dir / "abc", std::string("abc"));
  const RunResult packed = run_qelvar({"c", dir / "abc", dir / "abc.tnl"});
  EXPECT_EQ(mask_time(packed.output), BANNER + spinner(1) + compress_summary(29));
  EXPECT_EQ(read_file(dir / "abc.tnl"), ABC_PACKED);

  // Restore the known bytes, not this run's output, so either side is pinned.
  write_file(dir / "known.tnl", ABC_PACKED);
  const RunResult restored = run_qelvar({"d", dir / "known.tnl", dir / "abc.out"});
  EXPECT_EQ(mask_time(restored.output), BANNER + spinner(1) + decompress_summary(3));
  EXPECT_EQ(read_file(dir / "abc.out"), Bytes({'a', 'b', 'c'}));
}

}  // namespace
}  // namespace qelvar::cli
