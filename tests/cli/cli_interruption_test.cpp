// A packed file has no end marker, so a run cut short must not leave a file
// that restores without an error. The output takes its name only at the end
// of a run, so however a run dies its output's name is as it was: absent, or
// the old file. A caught signal also removes the temporary name the run
// wrote under, where the file system offers no unnamed file, and the process
// then ends by that signal. The input is a FIFO that the test feeds and holds
// open, so the run is known to be inside its block loop when the signal
// comes.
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
  fs::remove(fifo);
  EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  run.emplace(launch);
  const int writer = open_fifo_for_writing(fifo);
  if (writer < 0) return writer;
  fcntl(writer, F_SETPIPE_SZ, 4096);  // at least a page stays; the kernel rounds up
  EXPECT_TRUE(write_all(writer, bytes));
  return writer;
}

// Starts `mode` on the FIFO "fifo" in `dir`, fed with its input, writing
// `output`; without `unnamed` the run finds no unnamed files and writes
// under a temporary name. Gives the FIFO's writing end, or -1.
int start_run_in_its_loop(const ScratchDir& dir, const Inputs& inputs, const std::string& mode,
                          const std::string& output, bool unnamed, std::optional<QelvarRun>& run) {
  Launch launch;
  launch.args = {mode, dir / "fifo", output};
  if (!unnamed && !inject_faults(launch, {"QELVAR_FAULT_NO_UNNAMED_FILES=1"})) {
    ADD_FAILURE() << "cannot inject faults here";
    return -1;
  }
  return start_fed_run(dir / "fifo", mode == "c" ? inputs.plain : inputs.packed, run, launch);
}

// How a run ends: one signal, or two sent back to back, either of which may
// then be the one that ends it.
struct Ending {
  const char* name;
  std::vector<int> signals;
};

const Ending ENDINGS[] = {
    {"KILL", {SIGKILL}},
    {"QUIT", {SIGQUIT}},
    {"ALRM", {SIGALRM}},
    {"USR1", {SIGUSR1}},
    {"INT", {SIGINT}},
    {"TERM", {SIGTERM}},
    {"HUP", {SIGHUP}},
    {"INT+QUIT", {SIGINT, SIGQUIT}},
    {"TERM+USR1", {SIGTERM, SIGUSR1}},
};

// How the output name reaches the file, with the names the output folder
// holds before the run (and so must hold after it).
enum class Reach { new_file, existing_file, link_to_existing_file, hard_link };

struct Output {
  std::string name;                  // as given to the run, inside the folder
  std::vector<std::string> entries;  // the folder's names before the run, sorted
};

const Bytes OLD_CONTENT = {'a', 'n', ' ', 'o', 'l', 'd', 'e', 'r', ' ', 'f', 'i', 'l', 'e'};

Output prepare(const fs::path& folder, Reach reach) {
  fs::remove_all(folder);
  fs::create_directory(folder);
  const std::string target = (folder / "target").string();
  const bool existing = reach == Reach::existing_file || reach == Reach::link_to_existing_file ||
                        reach == Reach::hard_link;
  if (existing) write_file(target, OLD_CONTENT);
  switch (reach) {
    case Reach::new_file:
      return {target, {}};
    case Reach::existing_file:
      return {target, {"target"}};
    case Reach::link_to_existing_file:
      fs::create_symlink("target", folder / "link");
      return {(folder / "link").string(), {"link", "target"}};
    case Reach::hard_link:
      fs::create_hard_link(target, folder / "other");
      return {target, {"other", "target"}};
  }
  return {};
}

// The folder holds what it held before the run, each name as it was. A
// temporary name that says what it is may stay after SIGKILL alone, and only
// where the run had no unnamed file.
void expect_as_before(const fs::path& folder, const Output& output, bool kill_may_leave_a_name) {
  std::vector<std::string> entries = folder_entries(folder);
  if (kill_may_leave_a_name) {
    std::erase_if(entries, [](const std::string& name) {
      return name.starts_with(".target.qelvar-unfinished-");
    });
  }
  EXPECT_EQ(entries, output.entries);
  for (const std::string& name : output.entries) {
    if (name == "link") {
      EXPECT_TRUE(fs::is_symlink(folder / "link"));
      EXPECT_EQ(fs::read_symlink(folder / "link"), "target");
    } else {
      EXPECT_EQ(read_file((folder / name).string()), OLD_CONTENT) << name;
    }
  }
}

TEST(Interruption, EveryWayOfDyingLeavesTheOutputNameAsItWas) {
  const ScratchDir dir;
  const Inputs inputs = make_inputs(dir);
  const fs::path folder = dir.path() / "out";
  // valgrind takes about a second a run and cannot preload: a few endings
  // show there that the run frees what it must.
  const bool slow = under_valgrind();
  for (const bool unnamed : {true, false}) {
    if (!unnamed && slow) continue;
    for (const Ending& ending : ENDINGS) {
      if (slow && ending.signals.front() != SIGKILL && ending.signals.size() == 1 &&
          ending.signals.front() != SIGINT) {
        continue;
      }
      for (const Reach reach : {Reach::new_file, Reach::existing_file, Reach::link_to_existing_file,
                                Reach::hard_link}) {
        for (const std::string mode : {"c", "d"}) {
          SCOPED_TRACE(mode + " " + ending.name + " reach " +
                       std::to_string(static_cast<int>(reach)) +
                       (unnamed ? " unnamed file" : " temporary name"));
          const Output output = prepare(folder, reach);
          std::optional<QelvarRun> run;
          const int writer = start_run_in_its_loop(dir, inputs, mode, output.name, unnamed, run);
          ASSERT_GE(writer, 0);
          for (const int signal_number : ending.signals) {
            ASSERT_EQ(kill(run->pid(), signal_number), 0);
          }
          const RunResult result = run->finish();
          close(writer);
          EXPECT_EQ(result.status, -1);
          EXPECT_TRUE(std::find(ending.signals.begin(), ending.signals.end(), result.signal) !=
                      ending.signals.end())
              << "ended by signal " << result.signal;
          expect_as_before(folder, output,
                           !(unnamed && unnamed_files_built()) && result.signal == SIGKILL);
        }
      }
    }
  }
}

// What the run did not make stays: a device, another file put under the
// output's name during the run, and the folder of a temporary name that was
// renamed during the run holds nothing after it.
TEST(Interruption, ASignalUndoesOnlyWhatTheRunMade) {
  const ScratchDir dir;
  const Inputs inputs = make_inputs(dir);
  const fs::path folder = dir.path() / "out";
  const fs::path moved = dir.path() / "moved";
  enum class Case { device, name_taken, folder_renamed };
  for (const Case c : {Case::device, Case::name_taken, Case::folder_renamed}) {
    for (const bool unnamed : {true, false}) {
      if (!unnamed && under_valgrind()) continue;
      for (const std::string mode : {"c", "d"}) {
        SCOPED_TRACE(mode + " case " + std::to_string(static_cast<int>(c)) +
                     (unnamed ? " unnamed file" : " temporary name"));
        fs::remove_all(folder);
        fs::remove_all(moved);
        fs::create_directory(folder);
        const std::string output_name =
            c == Case::device ? std::string("/dev/null") : (folder / "target").string();
        std::optional<QelvarRun> run;
        const int writer = start_run_in_its_loop(dir, inputs, mode, output_name, unnamed, run);
        ASSERT_GE(writer, 0);
        if (c == Case::name_taken) write_file(output_name, OLD_CONTENT);
        if (c == Case::folder_renamed) fs::rename(folder, moved);
        ASSERT_EQ(kill(run->pid(), SIGINT), 0);
        const RunResult result = run->finish();
        close(writer);
        EXPECT_EQ(result.signal, SIGINT);
        switch (c) {
          case Case::device:
            EXPECT_TRUE(fs::is_character_file(output_name));
            EXPECT_EQ(folder_entries(folder), std::vector<std::string>{});
            break;
          case Case::name_taken:
            EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"target"});
            EXPECT_EQ(read_file(output_name), OLD_CONTENT);
            break;
          case Case::folder_renamed:
            EXPECT_EQ(folder_entries(moved), std::vector<std::string>{});
            break;
        }
      }
    }
  }
}

// A signal that the parent set to be ignored (nohup, a background job) stays
// ignored, and undoes nothing: the run goes on to its end, its temporary
// name too.
TEST(Interruption, SignalsIgnoredAtTheStartStayIgnored) {
  const ScratchDir dir;
  const Inputs inputs = make_inputs(dir);
  for (const bool unnamed : {true, false}) {
    if (!unnamed && under_valgrind()) continue;
    SCOPED_TRACE(unnamed ? "unnamed file" : "temporary name");
    for (const std::string mode : {"c", "d"}) {
      SCOPED_TRACE(mode);
      const std::string output = dir / "out";
      Launch launch;
      launch.args = {mode, dir / "fifo", output};
      launch.ignored_signals = {SIGINT, SIGHUP, SIGUSR1};
      if (!unnamed) {
        ASSERT_TRUE(inject_faults(launch, {"QELVAR_FAULT_NO_UNNAMED_FILES=1"}));
      }
      std::optional<QelvarRun> run;
      const int writer =
          start_fed_run(dir / "fifo", mode == "c" ? inputs.plain : inputs.packed, run, launch);
      ASSERT_GE(writer, 0);
      for (const int signal_number : launch.ignored_signals) {
        ASSERT_EQ(kill(run->pid(), signal_number), 0);
      }
      close(writer);
      const RunResult result = run->finish();
      EXPECT_EQ(result.status, 0) << result.output;
      EXPECT_TRUE(read_file(output) == (mode == "c" ? inputs.packed : inputs.plain));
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

// Standard output is a pipe filled to the brim, so the run, once its output
// has taken its name and it has printed its summary, waits at exit to flush
// its console text. A signal then finds the run finished: it removes
// nothing, and the run ends as a finished one, summary and status 0.
TEST(Interruption, ASignalAfterTheOutputTookItsNameLetsTheRunFinish) {
  const ScratchDir dir;
  const Inputs inputs = make_inputs(dir);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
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
      // Drained, the console lets the run exit.
      fcntl(console[0], F_SETFL, 0);
      std::string text;
      char chunk[4096];
      for (ssize_t got; (got = read(console[0], chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<size_t>(got));
      }
      close(console[0]);
      const RunResult result = run.finish();
      EXPECT_EQ(result.signal, 0);
      EXPECT_EQ(result.status, 0);
      EXPECT_TRUE(text.find(mode == "c" ? "file compressed in" : "file decompressed in") !=
                  std::string::npos);
      EXPECT_TRUE(read_file(output.string()) == expected);
      fs::remove(output);
    }
  }
}

// A signal that comes while the run ends its output (closes the new file,
// gives it the name) ends the run only where it comes before the name is
// given, and then leaves the name as it was; once the name is given the run
// ends as finished. The run stops itself at the call named, the signal is
// sent and the run let go on.
TEST(Interruption, TheExitStatusAndTheNameAgree) {
  if (under_valgrind()) GTEST_SKIP() << "the runs are stopped by preloading";
  const ScratchDir dir;
  const Inputs inputs = make_inputs(dir);
  const fs::path folder = dir.path() / "out";
  struct Case {
    const char* stop_at;
    bool unnamed;
    bool existing;
    bool finishes;  // else the signal ends it
  };
  const Case cases[] = {
      {"close", true, false, false},  {"close", true, true, false},  {"close", false, false, false},
      {"close", false, true, false},  {"link", true, false, true},   {"link", true, true, true},
      {"rename", false, false, true}, {"rename", false, true, true},
  };
  for (const Case& c : cases) {
    // A build without unnamed files makes no link.
    if (c.unnamed && !unnamed_files_built() && c.stop_at == std::string("link")) continue;
    SCOPED_TRACE(std::string("stopped at ") + c.stop_at +
                 (c.unnamed ? ", unnamed file" : ", temporary name") +
                 (c.existing ? ", existing output" : ", new output"));
    const Output output = prepare(folder, c.existing ? Reach::existing_file : Reach::new_file);
    Launch launch;
    launch.args = {"c", dir / "plain", output.name};
    std::vector<std::string> faults = {std::string("QELVAR_FAULT_STOP_AT=") + c.stop_at};
    if (!c.unnamed) faults.push_back("QELVAR_FAULT_NO_UNNAMED_FILES=1");
    ASSERT_TRUE(inject_faults(launch, faults));
    QelvarRun run(launch);
    ASSERT_TRUE(wait_until_stopped(run.pid()));
    ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
    ASSERT_EQ(kill(run.pid(), SIGCONT), 0);
    const RunResult result = run.finish();
    if (c.finishes) {
      EXPECT_EQ(result.status, 0) << result.output;
      EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"target"});
      EXPECT_TRUE(read_file(output.name) == inputs.packed);
    } else {
      EXPECT_EQ(result.signal, SIGTERM);
      expect_as_before(folder, output, false);
    }
  }
}

// The C library keeps signals 32 and 33 for its threads and refuses to let a
// program catch them; by default they end a process at once. A run keeps
// them held, so that they can cut nothing short: it goes on to its end.
TEST(Interruption, TheCLibrarysOwnSignalsCutNothingShort) {
  const ScratchDir dir;
  const Inputs inputs = make_inputs(dir);
  const fs::path folder = dir.path() / "out";
  for (const bool unnamed : {true, false}) {
    if (!unnamed && under_valgrind()) continue;
    for (const int signal_number : {32, 33}) {
      SCOPED_TRACE("signal " + std::to_string(signal_number) +
                   (unnamed ? ", unnamed file" : ", temporary name"));
      const Output output = prepare(folder, Reach::existing_file);
      std::optional<QelvarRun> run;
      const int writer = start_run_in_its_loop(dir, inputs, "c", output.name, unnamed, run);
      ASSERT_GE(writer, 0);
      ASSERT_EQ(kill(run->pid(), signal_number), 0);
      close(writer);
      const RunResult result = run->finish();
      EXPECT_EQ(result.signal, 0);
      EXPECT_EQ(result.status, 0) << result.output;
      EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"target"});
      EXPECT_TRUE(read_file(output.name) == inputs.packed);
    }
  }
}

}  // namespace
}  // namespace qelvar::cli
