// A packed file has no end marker, so a run cut short would leave a file that
// restores without an error. SIGINT, SIGTERM and SIGHUP therefore remove the
// output the run was writing, and the process then ends by that signal. The
// input is a FIFO that the test feeds and holds open, so the run is known to
// be inside its block loop when the signal comes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "cli_support.h"
#include "support/block_size.h"
#include "support/datagen.h"

namespace qelvar::cli {
namespace {

namespace fs = std::filesystem;

constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Random bytes do not compress, so both the plain file and its packed form
// are several times larger than the smallest FIFO buffer.
struct Inputs {
  Bytes plain;
  Bytes packed;
};

Inputs make_inputs(const ScratchDir& dir) {
  Inputs inputs{test::random_bytes(4 * test::BLOCK_SIZE, 11), {}};
  write_file(dir / "plain", inputs.plain);
  EXPECT_EQ(run_qelvar({"c", dir / "plain", dir / "plain.tnl"}).status, 0);
  inputs.packed = read_file(dir / "plain.tnl");
  return inputs;
}

// Starts `mode` reading the FIFO `fifo` and writing `output`, and feeds it
// `bytes`, of which the FIFO holds no more than a page: once the feeding is
// done, the run has read from its input and so is past opening its output.
// The FIFO stays open, so the run waits for more. Gives the FIFO's writing
// end.
int start_fed_run(const std::string& fifo, const Bytes& bytes, std::optional<QelvarRun>& run,
                  const Launch& launch) {
  EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  run.emplace(launch);
  const int writer = open_fifo_for_writing(fifo);
  if (writer < 0) return writer;
  fcntl(writer, F_SETPIPE_SZ, 4096);  // at least a page stays; the kernel rounds up
  EXPECT_TRUE(write_all(writer, bytes));
  return writer;
}

TEST(Interruption, RemovesTheOutputAndEndsByTheSignal) {
  const ScratchDir dir;
  const Inputs inputs = make_inputs(dir);
  enum class Output { file, device, replaced };
  for (const Output output : {Output::file, Output::device, Output::replaced}) {
    for (const int signal_number : SIGNALS) {
      for (const std::string mode : {"c", "d"}) {
        SCOPED_TRACE(mode + " signal " + std::to_string(signal_number) + " output case " +
                     std::to_string(static_cast<int>(output)));
        const std::string fifo = dir / "fifo";
        const std::string output_name = output == Output::device ? "/dev/null" : dir / "out";
        fs::remove(fifo);
        std::optional<QelvarRun> run;
        Launch launch;
        launch.args = {mode, fifo, output_name};
        const int writer =
            start_fed_run(fifo, mode == "c" ? inputs.plain : inputs.packed, run, launch);
        ASSERT_GE(writer, 0);
        if (output == Output::replaced) {
          ASSERT_EQ(std::rename(output_name.c_str(), (dir / "old").c_str()), 0);
          write_file(output_name, std::string("another file"));
        }
        ASSERT_EQ(kill(run->pid(), signal_number), 0);
        const RunResult result = run->finish();
        close(writer);
        EXPECT_EQ(result.signal, signal_number);
        EXPECT_EQ(result.status, -1);
        switch (output) {
          case Output::file:
            EXPECT_FALSE(fs::exists(output_name));
            break;
          case Output::device:
            EXPECT_TRUE(fs::is_character_file(output_name));
            break;
          case Output::replaced:
            EXPECT_EQ(read_file(output_name),
                      Bytes({'a', 'n', 'o', 't', 'h', 'e', 'r', ' ', 'f', 'i', 'l', 'e'}));
            EXPECT_TRUE(fs::exists(dir / "old"));
            fs::remove(output_name);
            fs::remove(dir / "old");
            break;
        }
      }
    }
  }
}

// True while the process `pid` holds a descriptor of `path`.
bool holds_open(pid_t pid, const fs::path& path) {
  std::error_code error;
  for (const fs::directory_entry& entry :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    if (fs::read_symlink(entry.path(), error) == path) return true;
  }
  return false;
}

// Standard output is a pipe filled to the brim, so the run, once it has
// closed its output and printed its summary, waits at exit to flush its
// console text. A signal then finds the run complete and removes nothing.
TEST(Interruption, ASignalAfterTheOutputIsClosedRemovesNothing) {
  const ScratchDir dir;
  const Inputs inputs = make_inputs(dir);
  write_file(dir / "restored", inputs.plain);
  for (const int signal_number : SIGNALS) {
    for (const std::string mode : {"c", "d"}) {
      SCOPED_TRACE(mode + " signal " + std::to_string(signal_number));
      int console[2];
      ASSERT_EQ(pipe2(console, O_NONBLOCK), 0);
      fcntl(console[1], F_SETPIPE_SZ, 4096);
      const Bytes filler(4096, 'x');
      while (write(console[1], filler.data(), filler.size()) > 0) {
      }
      fcntl(console[1], F_SETFL, 0);  // qelvar's writes block
      const fs::path output = dir.path() / "out";
      Launch launch;
      launch.args = {mode, mode == "c" ? dir / "plain" : dir / "plain.tnl", output.string()};
      launch.standard_output = console[1];
      QelvarRun run(launch);
      close(console[1]);
      const Bytes& expected = mode == "c" ? inputs.packed : inputs.plain;
      EXPECT_TRUE(wait_until([&] {
        std::error_code error;
        return fs::file_size(output, error) == expected.size() && !holds_open(run.pid(), output);
      }));
      ASSERT_EQ(kill(run.pid(), signal_number), 0);
      const RunResult result = run.finish();
      close(console[0]);
      EXPECT_EQ(result.signal, signal_number);
      EXPECT_TRUE(read_file(output.string()) == expected);
      fs::remove(output);
    }
  }
}

}  // namespace
}  // namespace qelvar::cli
