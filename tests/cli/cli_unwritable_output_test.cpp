// Outputs that exist or could exist but may not be written: a folder without
// write permission and a read-only file. Both modes refuse them before they
// read a block, and the read-only file keeps its contents. Permission bits do
// not bind the superuser, so these cases skip when the tests run as root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "cli_support.h"

namespace qelvar::cli {
namespace {

namespace fs = std::filesystem;

TEST(UnwritableOutput, ReadOnlyFolderOrFileIsRefusedInBothModes) {
  if (geteuid() == 0) GTEST_SKIP() << "running as root, which permission bits do not stop";
  const ScratchDir dir;
  write_file(dir / "abc", std::string("abc"));
  ASSERT_EQ(run_qelvar({"c", dir / "abc", dir / "abc.tnl"}).status, 0);
  fs::create_directory(dir / "locked");
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  write_file(dir / "readonly", std::string("keep"));
  fs::permissions(dir / "readonly", fs::perms::owner_read);

  const std::vector<std::string> cases[] = {
      {"c", dir / "abc", dir / "locked/out"},
      {"d", dir / "abc.tnl", dir / "locked/out"},
      {"c", dir / "abc", dir / "readonly"},
      {"d", dir / "abc.tnl", dir / "readonly"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args[0] + " " + args[2]);
    const RunResult run = run_qelvar(args);
    EXPECT_EQ(run.output, kBanner + error_line("ERR: unable to open output file"));
    EXPECT_EQ(run.status, 2);
  }
  EXPECT_FALSE(fs::exists(dir / "locked/out"));
  EXPECT_EQ(read_file(dir / "readonly"), Bytes({'k', 'e', 'e', 'p'}));
  fs::permissions(dir / "locked", fs::perms::owner_all);
}

}  // namespace
}  // namespace qelvar::cli
