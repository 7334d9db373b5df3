// Failures that must not pass as success: unwritable and unreadable files,
// the input named again as the output, a heap that cannot give the buffers,
// and totals of 4 GiB and more.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "cli_support.h"
#include "support/block_size.h"
#include "support/datagen.h"

namespace qelvar::cli {
namespace {

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Packs `input` under `name` + ".tnl" and gives that name.
std::string pack(const ScratchDir& dir, const std::string& name, const Bytes& input) {
  write_file(dir / name, input);
  const RunResult run = run_qelvar({"c", dir / name, dir / (name + ".tnl")});
  EXPECT_EQ(run.status, 0);
  return dir / (name + ".tnl");
}

TEST(FileFailures, WriteErrorsAreReported) {
  const ScratchDir dir;
  write_file(dir / "small", std::string("abc"));
  write_file(dir / "large", test::lz_like(3 * test::BLOCK_SIZE, 5));
  const std::string small_packed = pack(dir, "small2", Bytes{'a', 'b', 'c'});
  const std::string large_packed = pack(dir, "large2", test::lz_like(3 * test::BLOCK_SIZE, 5));
  // One block and several: the error comes with the first write either way,
  // and no later block may hide it.
  const std::vector<std::string> cases[] = {
      {"c", dir / "small", "/dev/full"},
      {"c", dir / "large", "/dev/full"},
      {"d", small_packed, "/dev/full"},
      {"d", large_packed, "/dev/full"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const RunResult run = run_qelvar(args);
    EXPECT_TRUE(ends_with(run.output, "\rERR: error writing output file\n")) << run.output;
    EXPECT_TRUE(run.output.starts_with(BANNER + spinner(1)));
    EXPECT_EQ(run.output.find("file "), std::string::npos) << "a summary line was printed";
    EXPECT_EQ(run.status, 2);
  }
}

TEST(FileFailures, DirectoryAsInputIsAnInputThatCannotBeOpened) {
  const ScratchDir dir;
  std::filesystem::create_directory(dir / "folder");
  write_file(dir / "existing", std::string("keep"));
  struct Case {
    std::string mode;
    std::string output;
    const char* line;
  };
  const Case cases[] = {
      {"c", "existing", "ERR: unable to open input file"},
      {"d", "existing", "ERR: unable to open intput file"},
      {"c", "new", "ERR: unable to open input file"},
      {"d", "new", "ERR: unable to open intput file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " folder " + c.output);
    const RunResult run = run_qelvar({c.mode, dir / "folder", dir / c.output});
    EXPECT_EQ(run.output, BANNER + error_line(c.line));
    EXPECT_EQ(run.status, 2);
  }
  EXPECT_EQ(read_file(dir / "existing"), Bytes({'k', 'e', 'e', 'p'}));
  EXPECT_FALSE(std::filesystem::exists(dir / "new"));
}

TEST(FileFailures, ReadErrorsAreNotTheEndOfTheInput) {
  // The memory file of a process is a regular file that opens but fails its
  // first read: address 0 is never mapped.
  const int probe = open("/proc/self/mem", O_RDONLY);
  if (probe < 0) GTEST_SKIP() << "/proc/self/mem cannot be opened here";
  close(probe);
  const ScratchDir dir;
  // An empty packed file is a whole one, so a failed compression leaves no
  // output; a failed restore gives the output the blocks before the failure,
  // none here.
  struct Case {
    std::string mode;
    const char* line;
    bool output_named;
  };
  const Case cases[] = {
      {"c", "ERR: error reading input file", false},
      {"d", "ERR: error reading block from compressed file", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const RunResult run = run_qelvar({c.mode, "/proc/self/mem", dir / "out"});
    EXPECT_EQ(run.output, BANNER + error_line(c.line));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(std::filesystem::exists(dir / "out"), c.output_named);
    std::filesystem::remove(dir / "out");
  }
}

TEST(FileFailures, InputNamedAgainAsOutputIsRefused) {
  const ScratchDir dir;
  std::filesystem::create_directory(dir / "sub");
  const Bytes plain = test::text_like(test::BLOCK_SIZE + 10, 9);
  const std::string packed_name = pack(dir, "plain", plain);
  const Bytes packed = read_file(packed_name);
  std::filesystem::create_hard_link(dir / "plain", dir / "plain.hard");
  std::filesystem::create_symlink(dir / "plain", dir / "plain.soft");
  std::filesystem::create_hard_link(packed_name, dir / "packed.hard");
  std::filesystem::create_symlink(packed_name, dir / "packed.soft");
  struct Case {
    std::string mode;
    std::string input;
    std::string output;
  };
  const Case cases[] = {
      {"c", dir / "plain", dir / "plain"},
      {"c", dir / "plain", dir / "sub/../plain"},
      {"c", dir / "plain", dir / "plain.hard"},
      {"c", dir / "plain", dir / "plain.soft"},
      {"c", dir / "plain.soft", dir / "plain"},
      {"d", packed_name, packed_name},
      {"d", packed_name, dir / "sub/.././plain.tnl"},
      {"d", packed_name, dir / "packed.hard"},
      {"d", packed_name, dir / "packed.soft"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.input + " " + c.output);
    const RunResult run = run_qelvar({c.mode, c.input, c.output});
    EXPECT_EQ(run.output, BANNER + error_line("ERR: input and output are the same file"));
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(read_file(dir / "plain") == plain);
    EXPECT_TRUE(read_file(packed_name) == packed);
  }
}

// The check compares the files the run opened, so it holds where asking by
// name fails (every status query by name fails here) and where the name is
// swapped for the input between the two opens of a FIFO without a reader.
TEST(FileFailures, TheSameFileIsFoundInWhatWasOpened) {
  if (under_valgrind())
    GTEST_SKIP() << "faults are injected by preloading, which valgrind does not take";
  const ScratchDir dir;
  const Bytes plain = test::text_like(test::BLOCK_SIZE + 10, 9);
  const std::string packed_name = pack(dir, "plain", plain);
  const Bytes packed = read_file(packed_name);
  std::filesystem::create_hard_link(dir / "plain", dir / "plain.hard");
  std::filesystem::create_symlink(dir / "plain", dir / "plain.soft");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"c", dir / "plain", dir / "plain"},
           {"c", dir / "plain", dir / "plain.hard"},
           {"c", dir / "plain", dir / "plain.soft"},
           {"d", packed_name, packed_name},
       }) {
    SCOPED_TRACE(args[0] + " " + args[2]);
    Launch launch;
    launch.args = args;
    ASSERT_TRUE(inject_faults(launch, {"QELVAR_FAULT_FAILING_STAT=1"}));
    const RunResult run = run_qelvar(launch);
    EXPECT_EQ(run.output, BANNER + error_line("ERR: input and output are the same file"));
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(read_file(dir / "plain") == plain);
    EXPECT_TRUE(read_file(packed_name) == packed);
  }
  // The FIFO is replaced, once its first open has failed, by a name of the
  // input, or by another file, which the run then replaces as any output.
  for (const bool the_input : {true, false}) {
    SCOPED_TRACE(the_input ? "swapped for the input" : "swapped for another file");
    const std::string output = dir / "out";
    std::filesystem::remove(output);
    ASSERT_EQ(mkfifo(output.c_str(), 0600), 0);
    const std::string swap = dir / "swap";
    if (the_input) {
      std::filesystem::create_hard_link(dir / "plain", swap);
    } else {
      write_file(swap, std::string("another file, wider than the input"));
      std::filesystem::permissions(swap, std::filesystem::perms(0666));
    }
    std::filesystem::permissions(dir / "plain", std::filesystem::perms(0600));
    Launch launch;
    launch.args = {"c", dir / "plain", output};
    launch.umask = 0;
    ASSERT_TRUE(inject_faults(launch, {"QELVAR_FAULT_SWAP_AFTER_ENXIO=" + swap}));
    const RunResult run = run_qelvar(launch);
    EXPECT_TRUE(read_file(dir / "plain") == plain);
    if (the_input) {
      EXPECT_EQ(run.output, BANNER + error_line("ERR: input and output are the same file"));
      EXPECT_EQ(run.status, 2);
    } else {
      EXPECT_EQ(run.status, 0) << run.output;
      run_qelvar({"c", dir / "plain", dir / "expected.tnl"});
      EXPECT_TRUE(read_file(output) == read_file(dir / "expected.tnl"));
      EXPECT_EQ(std::filesystem::status(output).permissions(), std::filesystem::perms(0600));
    }
  }
}

// A block device is one file under all of its names: reading it while
// writing it, or with the console on it, would overwrite what is still to be
// read. Needs a loop device, which only the superuser may set up.
TEST(FileFailures, ABlockDeviceIsTheSameFileUnderEveryName) {
  if (geteuid() != 0) GTEST_SKIP() << "setting up a loop device needs the superuser";
  const ScratchDir dir;
  const Bytes content = test::lz_like(4 * test::BLOCK_SIZE, 31);
  write_file(dir / "image", content);
  const std::string packed_name = pack(dir, "small", test::lz_like(test::BLOCK_SIZE, 32));
  std::string device;
  if (FILE* pipe = popen(("losetup -f --show " + dir / "image" + " 2>/dev/null").c_str(), "r")) {
    char line[256] = {};
    if (std::fgets(line, sizeof line, pipe) != nullptr) device = line;
    pclose(pipe);
  }
  if (!device.empty() && device.back() == '\n') device.pop_back();
  if (device.empty()) GTEST_SKIP() << "losetup could not set up a loop device here";
  struct stat status;
  ASSERT_EQ(stat(device.c_str(), &status), 0);
  // A second node of the same device, under a name of its own.
  const std::string other_node = dir / "node";
  ASSERT_EQ(mknod(other_node.c_str(), S_IFBLK | 0600, status.st_rdev), 0);
  struct Case {
    std::vector<std::string> args;
    bool console_on_device;
    const char* line;
  };
  const Case cases[] = {
      {{"c", device, device}, false, "ERR: input and output are the same file"},
      {{"c", device, other_node}, false, "ERR: input and output are the same file"},
      {{"c", other_node, device}, false, "ERR: input and output are the same file"},
      {{"d", packed_name, device}, true, "ERR: output file is standard output"},
      {{"c", device, dir / "out"}, true, "ERR: input file is standard output"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
    write_file(device, content);
    Launch launch;
    launch.args = c.args;
    if (c.console_on_device) launch.standard_output = open(other_node.c_str(), O_WRONLY);
    const RunResult run = run_qelvar(launch);
    if (launch.standard_output >= 0) close(launch.standard_output);
    EXPECT_EQ(run.status, 2);
    const std::string console_text = BANNER + error_line(c.line);
    // The device holds what it held, but for the console text at its start
    // where the console is on it.
    Bytes expected = content;
    if (c.console_on_device) {
      std::copy(console_text.begin(), console_text.end(), expected.begin());
    } else {
      EXPECT_EQ(run.output, console_text);
    }
    EXPECT_TRUE(read_file(device) == expected);
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
  }
  std::system(("losetup -d " + device).c_str());
}

TEST(FileFailures, DevicesStayUsableOnBothSides) {
  const ScratchDir dir;
  const Bytes plain = test::lz_like(test::BLOCK_SIZE + 1, 10);
  const std::string packed_name = pack(dir, "plain", plain);
  const uint64_t packed_size = read_file(packed_name).size();
  struct Case {
    std::vector<std::string> args;
    std::string after_banner;
  };
  const Case cases[] = {
      {{"c", dir / "plain", "/dev/null"}, spinner(2) + compress_summary(packed_size)},
      {{"d", packed_name, "/dev/null"}, spinner(2) + decompress_summary(plain.size())},
      {{"c", "/dev/null", "/dev/null"}, compress_summary(0)},
      {{"d", "/dev/null", "/dev/null"}, decompress_summary(0)},
      {{"d", "/dev/null", dir / "empty"}, decompress_summary(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
    const RunResult run = run_qelvar(c.args);
    EXPECT_EQ(mask_time(run.output), BANNER + c.after_banner);
    EXPECT_EQ(run.status, 0);
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "empty"));
  EXPECT_EQ(std::filesystem::file_size(dir / "empty"), 0u);
}

// A limit on the address space makes the heap fail where it fails for real.
// The smallest limit under which qelvar starts at all (prints its banner)
// depends on the system's libraries, so it is searched for; just above it
// there is room to start but none for the buffers, and the run must say so
// and touch no file.
TEST(FileFailures, AHeapWithoutRoomForTheBuffersIsReported) {
  if (under_valgrind()) GTEST_SKIP() << "valgrind does not run under a small address space";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit leaves";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit leaves";
#endif
#endif
  const ScratchDir dir;
  const std::string packed = pack(dir, "plain", test::lz_like(2 * test::BLOCK_SIZE, 3));
  for (const std::string mode : {"c", "d"}) {
    SCOPED_TRACE(mode);
    const std::string probe = dir / "probe";
    const auto run_within = [&](size_t limit, const std::string& output) {
      Launch launch;
      launch.args = {mode, mode == "c" ? dir / "plain" : packed, output};
      launch.address_space_limit = limit;
      launch.check_standard_error = output != probe;
      return run_qelvar(launch);
    };
    // Bisect for the smallest limit, in pages, that lets the banner out.
    size_t too_small = 16;
    size_t enough = size_t{1} << 20;  // 4 GiB of pages: nothing needs more
    ASSERT_TRUE(run_within(enough * 4096, probe).output.starts_with(BANNER));
    while (enough - too_small > 1) {
      const size_t middle = too_small + (enough - too_small) / 2;
      (run_within(middle * 4096, probe).output.starts_with(BANNER) ? enough : too_small) = middle;
    }
    const RunResult run = run_within(enough * 4096, dir / "out");
    EXPECT_EQ(run.output, BANNER + error_line("ERR: not enough memory"));
    EXPECT_EQ(run.status, 2);
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
  }
}

// Restores 74899 blocks of zeros, 4295008256 bytes: 40960 bytes past 2^32,
// so a 32-bit count would show 40960. Every restored byte is checksummed: this
// takes under a second in a release build and about 2.5 s under the
// sanitizers with the carry-less-multiply checksum, tens of seconds without.
TEST(FileFailures, TotalsPastFourGiBArePrintedInFull) {
  const ScratchDir dir;
  const std::string one_block = pack(dir, "zeros", Bytes(test::BLOCK_SIZE, 0));
  const Bytes block = read_file(one_block);
  constexpr size_t BLOCKS = 74899;
  Bytes many;
  many.reserve(block.size() * BLOCKS);
  for (size_t i = 0; i < BLOCKS; ++i) many.insert(many.end(), block.begin(), block.end());
  write_file(dir / "many.tnl", many);

  const RunResult run = run_qelvar({"d", dir / "many.tnl", "/dev/null"});
  EXPECT_TRUE(run.output.starts_with(BANNER));
  EXPECT_TRUE(
      ends_with(mask_time(run.output), std::string("\r").append(decompress_summary(4295008256u))))
      << run.output.substr(run.output.size() - 80);
  EXPECT_EQ(run.status, 0);
}

}  // namespace
}  // namespace qelvar::cli
