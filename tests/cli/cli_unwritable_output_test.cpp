// Outputs that exist or could exist but may not be written: a folder without
// write permission and a read-only file. Both modes refuse them before they
// read a block, and the read-only file keeps its contents. Permission bits do
// not bind the superuser, so as root qelvar is run as nobody through setpriv;
// the case skips only where that cannot be done.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "cli_support.h"
#include "support/block_size.h"
#include "support/datagen.h"

namespace qelvar::cli {
namespace {

namespace fs = std::filesystem;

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

// Where no new file can be made beside an existing output that the user may
// write (a folder the user may not write), the output is written in place,
// and a signal empties it through the run's descriptor, so that no start of
// a packed file is left to pass for a whole one. Signal 33, which the C
// library keeps for itself, is held and cuts nothing short.
TEST(UnwritableOutput, AWritableOutputInALockedFolderIsWrittenInPlace) {
  const auto prefix = unprivileged_prefix();
  if (!prefix) {
    GTEST_SKIP() << "running as root, and the user nobody cannot run this build of qelvar "
                    "(no setpriv, or the build lies in a folder out of that user's reach)";
  }
  const passwd* const nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const ScratchDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  const Bytes plain = test::random_bytes(4 * test::BLOCK_SIZE, 41);
  write_file(dir / "plain", plain);
  fs::permissions(dir / "plain", fs::perms(0644));
  ASSERT_EQ(run_qelvar({"c", dir / "plain", dir / "plain.tnl"}).status, 0);
  fs::create_directory(dir / "locked");
  fs::permissions(dir / "locked", fs::perms(0755));
  const std::string output = dir / "locked/out";
  const std::string fifo = dir / "fifo";
  for (const int signal_number : {0, SIGINT, SIGUSR1, 33}) {
    const bool ends_the_run = signal_number == SIGINT || signal_number == SIGUSR1;
    SCOPED_TRACE("signal " + std::to_string(signal_number));
    write_file(output, std::string("an older file"));
    ASSERT_EQ(chown(output.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    struct stat before;
    ASSERT_EQ(stat(output.c_str(), &before), 0);
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // Opened for reading and writing, the FIFO needs no reader to open.
    const int feeder = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(feeder, 0);
    Launch launch;
    launch.prefix = *prefix;
    launch.args = {"c", fifo, output};
    QelvarRun run(launch);
    fcntl(feeder, F_SETPIPE_SZ, 4096);
    ASSERT_TRUE(write_all(feeder, plain, run.pid()))
        << "the run ended before it read all of its input";
    if (signal_number != 0) {
      EXPECT_TRUE(wait_until([&] { return fs::file_size(output) > 0; }));
      ASSERT_EQ(kill(run.pid(), signal_number), 0);
    }
    close(feeder);
    const RunResult result = run.finish();
    struct stat after;
    ASSERT_EQ(stat(output.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the output was not written in place";
    EXPECT_EQ(folder_entries(dir.path() / "locked"), std::vector<std::string>{"out"});
    if (!ends_the_run) {
      EXPECT_EQ(result.status, 0);
      EXPECT_TRUE(read_file(output) == read_file(dir / "plain.tnl"));
    } else {
      EXPECT_EQ(result.signal, signal_number);
      EXPECT_EQ(after.st_size, 0);
    }
  }
}

}  // namespace
}  // namespace qelvar::cli
