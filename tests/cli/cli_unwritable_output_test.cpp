// Outputs that exist or could exist but may not be written: a folder without
// write permission and a read-only file. Both modes refuse them before they
// read a block, and the read-only file keeps its contents. Permission bits do
// not bind the superuser, so as root qelvar is run as nobody through setpriv;
// the case skips only where that cannot be done.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "cli_support.h"

namespace qelvar::cli {
namespace {

namespace fs = std::filesystem;

// The command that runs qelvar as a user that permission bits bind, or none
// when the tests run as such a user already.
std::optional<std::vector<std::string>> unprivileged_prefix() {
  if (geteuid() != 0) return std::vector<std::string>{};
  const char* const setpriv = "/usr/bin/setpriv";
  if (access(setpriv, X_OK) != 0) return std::nullopt;
  const std::vector<std::string> prefix = {setpriv, "--reuid=nobody", "--regid=nogroup",
                                           "--clear-groups"};
  // The build under test must be in reach of that user too: a build tree in
  // a private folder, or a shared library found there, is not. Without
  // arguments qelvar prints its usage text and exits with 1.
  Launch probe;
  probe.prefix = prefix;
  probe.check_standard_error = false;
  if (run_qelvar(probe).status != 1) return std::nullopt;
  return prefix;
}

TEST(UnwritableOutput, ReadOnlyFolderOrFileIsRefusedInBothModes) {
  const auto prefix = unprivileged_prefix();
  if (!prefix) {
    GTEST_SKIP() << "running as root, and the user nobody cannot run this build of qelvar "
                    "(no setpriv, or the build lies in a folder out of that user's reach)";
  }
  const ScratchDir dir;
  // Open to the unprivileged user, who must read the inputs.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  write_file(dir / "abc", std::string("abc"));
  ASSERT_EQ(run_qelvar({"c", dir / "abc", dir / "abc.tnl"}).status, 0);
  fs::permissions(dir / "abc.tnl",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::create_directory(dir / "locked");
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
  write_file(dir / "readonly", std::string("keep"));
  fs::permissions(dir / "readonly", fs::perms::owner_read | fs::perms::others_read);

  const std::vector<std::string> cases[] = {
      {"c", dir / "abc", dir / "locked/out"},
      {"d", dir / "abc.tnl", dir / "locked/out"},
      {"c", dir / "abc", dir / "readonly"},
      {"d", dir / "abc.tnl", dir / "readonly"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args[0] + " " + args[2]);
    Launch launch;
    launch.prefix = *prefix;
    launch.args = args;
    const RunResult run = run_qelvar(launch);
    EXPECT_EQ(run.output, BANNER + error_line("ERR: unable to open output file"));
    EXPECT_EQ(run.status, 2);
  }
  EXPECT_FALSE(fs::exists(dir / "locked/out"));
  EXPECT_EQ(read_file(dir / "readonly"), Bytes({'k', 'e', 'e', 'p'}));
  fs::permissions(dir / "locked", fs::perms::owner_all);
}

}  // namespace
}  // namespace qelvar::cli
