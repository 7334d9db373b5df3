// The output grants nobody more than the input does. The file a run writes
// is a new one, made with the input's permission bits less the umask, and it
// replaces an existing output at the end, whatever that one granted. Each run
// is fed through a FIFO and checked from here while it waits for more input,
// that is while the new file holds data and the output's name is still as it
// was, and again at its end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "cli_support.h"
#include "support/block_size.h"
#include "support/datagen.h"

namespace qelvar::cli {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return 07777;  // no such file: no mode can match
  return status.st_mode & 07777;
}

off_t size_of(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? status.st_size : 0;
}

TEST(Permissions, TheOutputIsNeverWiderThanTheInput) {
  const ScratchDir dir;
  const Bytes plain = test::random_bytes(3 * test::BLOCK_SIZE, 12);
  write_file(dir / "plain", plain);
  ASSERT_EQ(run_qelvar({"c", dir / "plain", dir / "plain.tnl"}).status, 0);
  const Bytes packed = read_file(dir / "plain.tnl");

  const std::string fifo = dir / "fifo";
  const std::string output = dir / "out";
  for (const mode_t input_mode : {0600u, 0640u, 0644u, 0755u, 0400u}) {
    for (const mode_t umask : {022u, 077u}) {
      // 0 stands for an output that does not exist yet.
      for (const mode_t existing : {0u, 0644u, 0600u}) {
        for (const std::string mode : {"c", "d"}) {
          const mode_t expected = input_mode & ~umask;
          SCOPED_TRACE(mode + " input " + std::to_string(input_mode) + " umask " +
                       std::to_string(umask) + " existing " + std::to_string(existing) +
                       " (octal values shown in decimal)");
          fs::remove(fifo);
          fs::remove(output);
          ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
          // Opened for reading and writing, the FIFO needs no reader to
          // open, and an owner without write permission can still feed it.
          const int feeder = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
          ASSERT_GE(feeder, 0);
          ASSERT_EQ(chmod(fifo.c_str(), input_mode), 0);
          if (existing != 0) {
            write_file(output, std::string("an older file"));
            ASSERT_EQ(chmod(output.c_str(), existing), 0);
          }
          Launch launch;
          launch.args = {mode, fifo, output};
          launch.umask = umask;
          QelvarRun run(launch);
          fcntl(feeder, F_SETPIPE_SZ, 4096);
          EXPECT_TRUE(write_all(feeder, mode == "c" ? plain : packed));
          std::string written;
          EXPECT_TRUE(wait_until([&] {
            written = file_written_by(run.pid(), dir.path());
            return !written.empty() && size_of(written) > 0;
          }));
          EXPECT_EQ(mode_of(written), expected) << "while the run waits for more input";
          EXPECT_EQ(mode_of(output), existing == 0 ? 07777 : existing)
              << "the output's name while the run waits";
          close(feeder);
          EXPECT_EQ(run.finish().status, 0);
          EXPECT_EQ(mode_of(output), expected) << "after the run";
          EXPECT_TRUE(read_file(output) == (mode == "c" ? packed : plain));
        }
      }
    }
  }
}

}  // namespace
}  // namespace qelvar::cli
