// The output grants nobody more than the input does. The file a run writes
// is a new one, made with the input's permission bits less the umask, and it
// replaces an existing output at the end, whatever that one granted. Each run
// is fed through a FIFO and checked from here while it waits for more input,
// that is while the new file holds data and the output's name is still as it
// was, and again at its end.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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
          ASSERT_TRUE(write_all(feeder, mode == "c" ? plain : packed, run.pid()))
              << "the run ended before it read all of its input";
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

// The new file takes the input's group where the user may give a file that
// group, and otherwise grants its group nothing: a group of the user's own
// that the input never named must not read it. An existing output is
// replaced by such a file too. As root the run is made as nobody, a member
// of the input's group or not.
TEST(Permissions, TheOutputTakesTheInputsGroupOrNoGroupBits) {
  if (geteuid() != 0) GTEST_SKIP() << "giving files to other groups needs the superuser";
  constexpr gid_t INPUT_GROUP = 4711;
  const passwd* const nobody = getpwnam("nobody");
  const group* const nogroup = getgrnam("nogroup");
  if (nobody == nullptr || nogroup == nullptr) GTEST_SKIP() << "no user nobody or group nogroup";
  const uid_t nobody_user = nobody->pw_uid;
  const gid_t nobody_group = nogroup->gr_gid;
  const ScratchDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  const fs::path folder = dir.path() / "work";
  fs::create_directory(folder);
  ASSERT_EQ(chown(folder.c_str(), nobody_user, nobody_group), 0);
  const std::string input = (folder / "in").string();
  const std::string output = (folder / "out").string();
  write_file(input, test::lz_like(2 * test::BLOCK_SIZE, 13));
  ASSERT_EQ(chown(input.c_str(), nobody_user, INPUT_GROUP), 0);
  ASSERT_EQ(chmod(input.c_str(), 0640), 0);
  struct Case {
    bool member;  // of the input's group
    bool existing;
    gid_t group;
    mode_t mode;
  };
  const Case cases[] = {
      {true, false, INPUT_GROUP, 0640},
      {true, true, INPUT_GROUP, 0640},
      {false, false, nobody_group, 0600},
      {false, true, nobody_group, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.member ? "member" : "not a member") +
                 (c.existing ? ", existing output" : ", new output"));
    const auto prefix =
        unprivileged_prefix(c.member ? std::vector<gid_t>{INPUT_GROUP} : std::vector<gid_t>{});
    if (!prefix) GTEST_SKIP() << "the user nobody cannot run this build of qelvar";
    fs::remove(output);
    if (c.existing) {
      write_file(output, std::string("an older file"));
      ASSERT_EQ(chown(output.c_str(), nobody_user, INPUT_GROUP), 0);
      ASSERT_EQ(chmod(output.c_str(), 0640), 0);
    }
    Launch launch;
    launch.prefix = *prefix;
    launch.args = {"c", input, output};
    launch.umask = 022;
    EXPECT_EQ(run_qelvar(launch).status, 0);
    struct stat status;
    ASSERT_EQ(stat(output.c_str(), &status), 0);
    EXPECT_EQ(status.st_gid, c.group);
    EXPECT_EQ(status.st_mode & 07777, c.mode);
  }
}

// A folder's default ACL would give the new file entries that the input
// never had, and with it the system does not apply the umask: the new file
// carries no ACL and exactly the input's bits less the umask.
TEST(Permissions, AFoldersDefaultAclGrantsNothing) {
  const ScratchDir dir;
  const fs::path folder = dir.path() / "shared";
  fs::create_directory(folder);
  const std::string command =
      "setfacl -d -m u:4712:rwx,g::rwx,o::rwx " + folder.string() + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) {
    GTEST_SKIP() << "setfacl is missing, or this file system takes no ACLs";
  }
  const std::string input = dir / "in";
  write_file(input, test::lz_like(test::BLOCK_SIZE, 14));
  ASSERT_EQ(chmod(input.c_str(), 0640), 0);
  const std::string output = (folder / "out").string();
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing output" : "new output");
    fs::remove(output);
    if (existing) write_file(output, std::string("an older file"));
    Launch launch;
    launch.args = {"c", input, output};
    launch.umask = 077;
    EXPECT_EQ(run_qelvar(launch).status, 0);
    EXPECT_EQ(mode_of(output), 0600u);
    EXPECT_EQ(getxattr(output.c_str(), "system.posix_acl_access", nullptr, 0), -1);
    EXPECT_EQ(errno, ENODATA) << "the output carries an ACL";
  }
}

// An output written in place (here a file that has no name any more, reached
// through /dev/fd/0) keeps no set-user-ID, set-group-ID or sticky bit: it
// now holds other bytes than the program the bits were given to.
TEST(Permissions, AnOutputWrittenInPlaceLosesItsSpecialBits) {
  const ScratchDir dir;
  const std::string input = dir / "in";
  write_file(input, test::lz_like(test::BLOCK_SIZE, 15));
  ASSERT_EQ(chmod(input.c_str(), 0755), 0);
  const std::string target = dir / "target";
  write_file(target, std::string("#!/bin/sh\n"));
  ASSERT_EQ(chmod(target.c_str(), 07755), 0);
  Launch launch;
  launch.standard_input = open(target.c_str(), O_RDWR);
  ASSERT_GE(launch.standard_input, 0);
  fs::remove(target);
  launch.args = {"c", input, "/dev/fd/0"};
  EXPECT_EQ(run_qelvar(launch).status, 0);
  struct stat status;
  ASSERT_EQ(fstat(launch.standard_input, &status), 0);
  close(launch.standard_input);
  EXPECT_EQ(status.st_mode & 07777, 0755u);
  EXPECT_GT(status.st_size, 0);
}

}  // namespace
}  // namespace qelvar::cli
