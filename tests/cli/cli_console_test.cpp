// The console is not the job. An output that is standard output itself is
// refused before anything is written to it; descriptors 0, 1 and 2 started closed never
// become the output; a console that cannot be written (a pipe nobody reads,
// a full disk) leaves the output file as a normal run writes it.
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

std::string read_all(int descriptor) {
  std::string text;
  char chunk[4096];
  for (ssize_t got; (got = read(descriptor, chunk, sizeof chunk)) > 0;) {
    text.append(chunk, static_cast<size_t>(got));
  }
  return text;
}

// A plain file and its packed form.
struct Inputs {
  std::string plain;
  std::string packed;
};

Inputs make_inputs(const ScratchDir& dir, const Bytes& plain) {
  const Inputs inputs{dir / "plain", dir / "plain.tnl"};
  write_file(inputs.plain, plain);
  EXPECT_EQ(run_qelvar({"c", inputs.plain, inputs.packed}).status, 0);
  return inputs;
}

// Small enough that a run which wrongly writes its output to a pipe nobody
// reads yet still ends.
TEST(Console, AnOutputThatIsStandardOutputIsRefused) {
  const ScratchDir dir;
  const Inputs inputs = make_inputs(dir, test::text_like(5000, 8));
  const std::string console_file = dir / "console";
  const std::string refused = BANNER + error_line("ERR: output file is standard output");
  enum class Console { file, pipe };
  struct Case {
    Console console;
    std::string output;
  };
  const Case cases[] = {
      {Console::file, "/dev/stdout"},     {Console::file, "/proc/self/fd/1"},
      {Console::file, console_file},      {Console::pipe, "/dev/stdout"},
      {Console::pipe, "/proc/self/fd/1"},
  };
  for (const Case& c : cases) {
    for (const std::string mode : {"c", "d"}) {
      SCOPED_TRACE(mode + " " + c.output + (c.console == Console::file ? " > file" : " | pipe"));
      int pipe_ends[2] = {-1, -1};
      Launch launch;
      launch.args = {mode, mode == "c" ? inputs.plain : inputs.packed, c.output};
      if (c.console == Console::file) {
        launch.standard_output = open(console_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      } else {
        ASSERT_EQ(pipe(pipe_ends), 0);
        launch.standard_output = pipe_ends[1];
      }
      ASSERT_GE(launch.standard_output, 0);
      QelvarRun run(launch);
      close(launch.standard_output);
      const RunResult result = run.finish();
      EXPECT_EQ(result.status, 2);
      if (c.console == Console::file) {
        // The console file holds the console text and nothing of the data.
        EXPECT_EQ(read_file(console_file), Bytes(refused.begin(), refused.end()));
      } else {
        EXPECT_EQ(read_all(pipe_ends[0]), refused);
        close(pipe_ends[0]);
      }
    }
  }
}

// Standard output appending to the input would have the console text read
// back as data; an output that is standard input's pipe or FIFO would never
// be read, and the run would wait for good. Each is refused before the
// output is touched.
TEST(Console, StandardOutputOnTheInputAndAnOutputOnStandardInputAreRefused) {
  const ScratchDir dir;
  const Inputs inputs = make_inputs(dir, test::text_like(5000, 8));
  const Bytes plain = read_file(inputs.plain);
  const Bytes packed = read_file(inputs.packed);
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  enum class Case { console_appends_to_input, stdin_pipe, stdin_proc_fd, stdin_fifo };
  for (const Case c :
       {Case::console_appends_to_input, Case::stdin_pipe, Case::stdin_proc_fd, Case::stdin_fifo}) {
    for (const std::string mode : {"c", "d"}) {
      SCOPED_TRACE(mode + " case " + std::to_string(static_cast<int>(c)));
      const std::string input = mode == "c" ? inputs.plain : inputs.packed;
      Launch launch;
      int feeder = -1;  // holds standard input's writing end open, as `sleep 9 |` would
      std::string line = "ERR: output file is standard input";
      switch (c) {
        case Case::console_appends_to_input:
          launch.args = {mode, input, dir / "out"};
          launch.standard_output = open(input.c_str(), O_WRONLY | O_APPEND);
          line = "ERR: input file is standard output";
          break;
        case Case::stdin_pipe:
        case Case::stdin_proc_fd: {
          int ends[2];
          ASSERT_EQ(pipe(ends), 0);
          launch.standard_input = ends[0];
          feeder = ends[1];
          launch.args = {mode, input, c == Case::stdin_pipe ? "/dev/stdin" : "/proc/self/fd/0"};
          break;
        }
        case Case::stdin_fifo:
          launch.standard_input = open(fifo.c_str(), O_RDWR);
          launch.args = {mode, input, fifo};
          break;
      }
      QelvarRun run(launch);
      const RunResult result = run.finish(std::chrono::seconds(20));
      for (const int descriptor : {launch.standard_input, launch.standard_output, feeder}) {
        if (descriptor >= 0) close(descriptor);
      }
      EXPECT_EQ(result.status, 2);
      const std::string refused = BANNER + error_line(line);
      if (c == Case::console_appends_to_input) {
        EXPECT_TRUE(read_file(input) ==
                    concat(mode == "c" ? plain : packed, Bytes(refused.begin(), refused.end())));
        EXPECT_FALSE(std::filesystem::exists(dir / "out"));
        write_file(input, mode == "c" ? plain : packed);
      } else {
        EXPECT_EQ(result.output, refused);
      }
    }
  }
}

// A terminal or /dev/null on both sides takes the console text and the
// data without harm, so it is no reason to refuse.
TEST(Console, ACharacterDeviceMayBeBothTheConsoleAndTheOutput) {
  const ScratchDir dir;
  const Inputs inputs = make_inputs(dir, test::text_like(2 * test::BLOCK_SIZE + 100, 8));
  for (const std::string output : {"/dev/null", "/dev/stdout"}) {
    for (const std::string mode : {"c", "d"}) {
      SCOPED_TRACE(mode + " " + output);
      Launch launch;
      launch.args = {mode, mode == "c" ? inputs.plain : inputs.packed, output};
      launch.standard_output = open("/dev/null", O_WRONLY);
      ASSERT_GE(launch.standard_output, 0);
      QelvarRun run(launch);
      close(launch.standard_output);
      EXPECT_EQ(run.finish().status, 0);
    }
  }
}

// Each case is compared with the output file of a run with a normal console.
// For the closed descriptors the console text of 3900 blocks (224 MB) fills
// the 8192-byte buffer that standard output gets when it starts closed, so
// that the text reaches the system while the output is still open: a run
// whose output took descriptor 1 would write it there. Under valgrind or the
// sanitizers, which take from 9 s to minutes for that, three blocks check the
// rest.
TEST(Console, ClosedOrUnwritableConsoleLeavesTheOutputAsANormalRunWritesIt) {
  const ScratchDir small_dir;
  const ScratchDir large_dir;
  const Bytes small_plain = test::lz_like(2 * test::BLOCK_SIZE + 100, 8);
#if defined(__SANITIZE_ADDRESS__)
  const bool slow_build = true;
#else
  const bool slow_build = under_valgrind();
#endif
  const Bytes large_plain =
      slow_build ? small_plain
                 : concat(Bytes(3899 * test::BLOCK_SIZE, 0), test::lz_like(test::BLOCK_SIZE, 8));
  const Inputs small = make_inputs(small_dir, small_plain);
  const Inputs large = make_inputs(large_dir, large_plain);

  enum class Console { closed_0_1, closed_0_1_2, pipe_without_reader, full_disk };
  for (const Console console : {Console::closed_0_1, Console::closed_0_1_2,
                                Console::pipe_without_reader, Console::full_disk}) {
    // valgrind reports on descriptor 2 and, started without it, hands the
    // program a descriptor table of its own making.
    if (console == Console::closed_0_1_2 && under_valgrind()) continue;
    const bool closed = console == Console::closed_0_1 || console == Console::closed_0_1_2;
    const Inputs& inputs = closed ? large : small;
    const Bytes& plain = closed ? large_plain : small_plain;
    const Bytes packed = read_file(inputs.packed);
    for (const std::string mode : {"c", "d"}) {
      SCOPED_TRACE(mode + " console case " + std::to_string(static_cast<int>(console)));
      const std::string output = small_dir / "out";
      std::filesystem::remove(output);
      Launch launch;
      launch.args = {mode, mode == "c" ? inputs.plain : inputs.packed, output};
      switch (console) {
        case Console::closed_0_1:
          launch.closed = {0, 1};
          break;
        case Console::closed_0_1_2:
          launch.closed = {0, 1, 2};
          break;
        case Console::pipe_without_reader: {
          int pipe_ends[2];
          ASSERT_EQ(pipe(pipe_ends), 0);
          close(pipe_ends[0]);
          launch.standard_output = pipe_ends[1];
          break;
        }
        case Console::full_disk:
          launch.standard_output = open("/dev/full", O_WRONLY);
          break;
      }
      QelvarRun run(launch);
      if (launch.standard_output >= 0) close(launch.standard_output);
      const RunResult result = run.finish();
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.signal, 0);
      EXPECT_TRUE(read_file(output) == (mode == "c" ? packed : plain));
    }
  }
}

}  // namespace
}  // namespace qelvar::cli
