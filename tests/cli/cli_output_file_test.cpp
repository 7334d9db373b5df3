// Where the output ends up and when: the file a run writes takes the
// output's name only at the end, once it has been closed, replacing the file
// the name leads to; links stay links, other names and open descriptors of
// the old file keep the old content; and a run that completes, fails in a
// block or is refused leaves the folder as before apart from its output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

constexpr size_t BLOCK = test::BLOCK_SIZE;

const Bytes OLD_CONTENT = {'o', 'l', 'd', ' ', 'o', 'u', 't', 'p', 'u', 't'};

// Reads a descriptor's whole file from its start.
Bytes read_through(int descriptor) {
  Bytes bytes;
  uint8_t chunk[4096];
  for (off_t offset = 0;;) {
    const ssize_t got = pread(descriptor, chunk, sizeof chunk, offset);
    if (got <= 0) return bytes;
    bytes.insert(bytes.end(), chunk, chunk + got);
    offset += got;
  }
}

struct Inputs {
  std::string plain;
  std::string packed;
  Bytes plain_bytes;
  Bytes packed_bytes;
};

Inputs make_inputs(const ScratchDir& dir, const Bytes& plain) {
  Inputs inputs{dir / "plain", dir / "plain.tnl", plain, {}};
  write_file(inputs.plain, plain);
  EXPECT_EQ(run_qelvar({"c", inputs.plain, inputs.packed}).status, 0);
  inputs.packed_bytes = read_file(inputs.packed);
  return inputs;
}

// Each way of naming an existing output: the file it leads to is replaced,
// and what led there stays as it was. A link that leads nowhere is refused:
// only the system may follow a link, and it would make the file there at
// once, before the run has finished it.
TEST(OutputFile, TheFileANameLeadsToIsReplacedAndTheLinksStay) {
  const ScratchDir dir;
  const Inputs inputs = make_inputs(dir, test::lz_like(2 * BLOCK + 7, 21));
  const fs::path folder = dir.path() / "out";
  enum class Reach { symbolic_link, dangling_link, hard_link, standard_input, proc_fd, deleted };
  for (const Reach reach : {Reach::symbolic_link, Reach::dangling_link, Reach::hard_link,
                            Reach::standard_input, Reach::proc_fd, Reach::deleted}) {
    for (const std::string mode : {"c", "d"}) {
      SCOPED_TRACE(mode + " reach " + std::to_string(static_cast<int>(reach)));
      fs::remove_all(folder);
      fs::create_directory(folder);
      const std::string target = (folder / "target").string();
      if (reach != Reach::dangling_link) write_file(target, OLD_CONTENT);
      // The old file, held open from before the run.
      const int old_file = reach == Reach::dangling_link ? -1 : open(target.c_str(), O_RDONLY);
      Launch launch;
      std::vector<std::string> entries_after = {"target"};
      std::string output = target;
      switch (reach) {
        case Reach::symbolic_link:
        case Reach::dangling_link:
          fs::create_symlink("target", folder / "link");
          output = (folder / "link").string();
          entries_after = {"link", "target"};
          break;
        case Reach::hard_link:
          fs::create_hard_link(target, folder / "other");
          entries_after = {"other", "target"};
          break;
        case Reach::standard_input:
        case Reach::proc_fd:
          launch.standard_input = old_file;
          output = reach == Reach::standard_input ? "/dev/stdin" : "/proc/self/fd/0";
          break;
        case Reach::deleted:
          // A file without a name can only be written in place.
          launch.standard_input = open(target.c_str(), O_RDWR);
          fs::remove(target);
          output = "/dev/fd/0";
          entries_after = {};
          break;
      }
      launch.args = {mode, mode == "c" ? inputs.plain : inputs.packed, output};
      const RunResult run = run_qelvar(launch);
      if (reach == Reach::dangling_link) {
        EXPECT_EQ(run.output, BANNER + error_line("ERR: unable to open output file"));
        EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"link"});
        continue;
      }
      EXPECT_EQ(run.status, 0) << run.output;
      const Bytes& expected = mode == "c" ? inputs.packed_bytes : inputs.plain_bytes;
      EXPECT_EQ(folder_entries(folder), entries_after);
      if (reach == Reach::deleted) {
        EXPECT_TRUE(read_through(launch.standard_input) == expected);
        close(launch.standard_input);
      } else {
        EXPECT_TRUE(read_file(target) == expected);
      }
      if (reach == Reach::symbolic_link || reach == Reach::dangling_link) {
        EXPECT_TRUE(fs::is_symlink(folder / "link"));
      }
      if (reach == Reach::hard_link) {
        EXPECT_EQ(read_file((folder / "other").string()), OLD_CONTENT);
      }
      if (old_file >= 0 && reach != Reach::deleted) {
        EXPECT_EQ(read_through(old_file), OLD_CONTENT) << "through a descriptor of the old file";
        close(old_file);
      }
    }
  }
}

// A process that opened a world-readable output before the run reads none
// of the new data of a private input: the run writes another file, which is
// private from its making.
TEST(OutputFile, AnEarlierReaderOfTheOutputSeesNoneOfTheNewData) {
  const ScratchDir dir;
  const Inputs inputs = make_inputs(dir, test::text_like(3 * BLOCK, 22));
  ASSERT_EQ(chmod(inputs.plain.c_str(), 0600), 0);
  ASSERT_EQ(chmod(inputs.packed.c_str(), 0600), 0);
  for (const std::string mode : {"c", "d"}) {
    SCOPED_TRACE(mode);
    const std::string output = dir / "out";
    write_file(output, OLD_CONTENT);
    ASSERT_EQ(chmod(output.c_str(), 0644), 0);
    const int reader = open(output.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    Launch launch;
    launch.args = {mode, mode == "c" ? inputs.plain : inputs.packed, output};
    launch.umask = 022;
    EXPECT_EQ(run_qelvar(launch).status, 0);
    EXPECT_EQ(read_through(reader), OLD_CONTENT);
    close(reader);
    struct stat status;
    ASSERT_EQ(stat(output.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_TRUE(read_file(output) == (mode == "c" ? inputs.packed_bytes : inputs.plain_bytes));
  }
}

// Hands each event waiting on an inotify descriptor to `take`, in order.
template <typename Take>
void take_inotify_events(int events, Take take) {
  alignas(inotify_event) char buffer[8192];
  for (ssize_t got; (got = read(events, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      take(*event);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

// The events of one inotify descriptor come in the order they happened: the
// close of the file being written (watched through the run's descriptor of
// it) must come before the output's name appears. An unnamed file is linked
// through its own descriptor where the system allows it, else through
// /proc/self/fd.
TEST(OutputFile, TheNameAppearsOnlyOnceTheFileIsClosed) {
  const ScratchDir dir;
  const Inputs inputs = make_inputs(dir, test::random_bytes(3 * BLOCK, 23));
  const fs::path folder = dir.path() / "out";
  struct Kind {
    const char* name;
    const char* fault;  // none for the file as the system gives it
  };
  const Kind kinds[] = {
      {"unnamed file", nullptr},
      {"unnamed file linked through /proc", "QELVAR_FAULT_NO_DESCRIPTOR_LINKS=1"},
      {"temporary name", "QELVAR_FAULT_NO_UNNAMED_FILES=1"},
  };
  for (const Kind& kind : kinds) {
    if (kind.fault != nullptr && under_valgrind()) continue;
    for (const bool existing : {false, true}) {
      for (const std::string mode : {"c", "d"}) {
        SCOPED_TRACE(mode + (existing ? " existing " : " new ") + kind.name);
        fs::remove_all(folder);
        fs::create_directory(folder);
        const std::string output = (folder / "target").string();
        if (existing) write_file(output, OLD_CONTENT);
        const std::string fifo = dir / "fifo";
        fs::remove(fifo);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        Launch launch;
        launch.args = {mode, fifo, output};
        if (kind.fault != nullptr) {
          ASSERT_TRUE(inject_faults(launch, {kind.fault}));
        }
        QelvarRun run(launch);
        const int writer = open_fifo_for_writing(fifo);
        ASSERT_GE(writer, 0);
        const Bytes& input = mode == "c" ? inputs.plain_bytes : inputs.packed_bytes;
        EXPECT_TRUE(write_all(writer, Bytes(input.begin(), input.begin() + BLOCK)));
        std::string written;
        ASSERT_TRUE(
            wait_until([&] { return !(written = file_written_by(run.pid(), folder)).empty(); }));
        const int events = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(events, 0);
        const int file_watch = inotify_add_watch(events, written.c_str(), IN_CLOSE_WRITE);
        const int folder_watch = inotify_add_watch(events, folder.c_str(), IN_CREATE | IN_MOVED_TO);
        ASSERT_GE(file_watch, 0);
        ASSERT_GE(folder_watch, 0);
        EXPECT_TRUE(write_all(writer, Bytes(input.begin() + BLOCK, input.end())));
        close(writer);
        EXPECT_EQ(run.finish().status, 0);
        std::vector<std::string> order;
        take_inotify_events(events, [&](const inotify_event& event) {
          if (event.wd == file_watch && (event.mask & IN_CLOSE_WRITE) != 0) {
            order.push_back("closed");
          }
          if (event.wd == folder_watch && event.len > 0 && std::string(event.name) == "target") {
            order.push_back("named");
          }
        });
        close(events);
        EXPECT_EQ(order, (std::vector<std::string>{"closed", "named"}));
        EXPECT_TRUE(read_file(output) == (mode == "c" ? inputs.packed_bytes : inputs.plain_bytes));
      }
    }
  }
}

// True where this system lets a process link a file it opened unnamed
// through a path-only descriptor of it, as the runs do where they can.
bool links_own_descriptors(const fs::path& folder) {
#ifdef SYS_open_tree
  const int file = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (file < 0) return false;
  const int path_only =
      static_cast<int>(syscall(SYS_open_tree, file, "", O_CLOEXEC | AT_EMPTY_PATH));
  const bool linked = path_only >= 0 && linkat(path_only, "", AT_FDCWD, (folder / "probe").c_str(),
                                               AT_EMPTY_PATH) == 0;
  if (path_only >= 0) close(path_only);
  close(file);
  fs::remove(folder / "probe");
  return linked;
#else
  (void)folder;
  return false;
#endif
}

// The names that appeared in a watched folder, in order, from its inotify
// descriptor.
std::vector<std::string> names_that_appeared(int events) {
  std::vector<std::string> names;
  take_inotify_events(events, [&](const inotify_event& event) {
    if (event.len > 0) names.emplace_back(event.name);
  });
  return names;
}

// Where the system allows it, an unnamed file is linked through its own
// descriptor and needs no /proc: without one, no temporary name stands in
// for it.
TEST(OutputFile, AnUnnamedFileLinkedThroughItsOwnDescriptorNeedsNoProc) {
  if (!unnamed_files_built() || under_valgrind()) GTEST_SKIP() << "no unnamed files or no preload";
  const ScratchDir dir;
  const Inputs inputs = make_inputs(dir, test::random_bytes(BLOCK + 100, 27));
  const fs::path folder = dir.path() / "out";
  fs::create_directory(folder);
  if (!links_own_descriptors(folder)) GTEST_SKIP() << "this system links no descriptor by itself";
  for (const std::string mode : {"c", "d"}) {
    SCOPED_TRACE(mode);
    const std::string output = (folder / "target").string();
    fs::remove(output);
    const int events = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(events, 0);
    ASSERT_GE(inotify_add_watch(events, folder.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    Launch launch;
    launch.args = {mode, mode == "c" ? inputs.plain : inputs.packed, output};
    ASSERT_TRUE(inject_faults(launch, {"QELVAR_FAULT_NO_PROC=1"}));
    EXPECT_EQ(QelvarRun(launch).finish().status, 0);
    EXPECT_EQ(names_that_appeared(events), std::vector<std::string>{"target"});
    close(events);
    EXPECT_TRUE(read_file(output) == (mode == "c" ? inputs.packed_bytes : inputs.plain_bytes));
  }
}

// A run that completes or fails after its first blocks leaves its output and
// nothing else; one refused at the start leaves the folder untouched.
TEST(OutputFile, EachEndLeavesTheOutputAndNothingElse) {
  const ScratchDir dir;
  const Inputs inputs = make_inputs(dir, test::lz_like(4 * BLOCK, 24));
  // Block 3 of the packed file damaged: its packed CRC no longer matches.
  Bytes damaged = inputs.packed_bytes;
  const std::vector<BlockInfo> blocks = list_blocks(damaged);
  ASSERT_EQ(blocks.size(), 4u);
  damaged.at(blocks[2].offset + 12) ^= 1;
  write_file(dir / "damaged.tnl", damaged);
  const Bytes first_two(inputs.plain_bytes.begin(), inputs.plain_bytes.begin() + 2 * BLOCK);
  const fs::path folder = dir.path() / "out";
  struct Case {
    std::vector<std::string> args;  // "OUT" stands for the output
    int status;
    std::optional<Bytes> output;  // nullopt: the output as it was before
  };
  const Case cases[] = {
      {{"c", inputs.plain, "OUT"}, 0, inputs.packed_bytes},
      {{"d", inputs.packed, "OUT"}, 0, inputs.plain_bytes},
      {{"d", dir / "damaged.tnl", "OUT"}, 2, first_two},
      {{"c", dir / "missing", "OUT"}, 2, std::nullopt},
      {{"d", (folder / "target").string(), "OUT"}, 2, std::nullopt},  // the same file
  };
  for (const Case& c : cases) {
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(c.args[0] + " " + c.args[1] + (existing ? " existing" : " new"));
      if (!existing && c.args[1] == (folder / "target").string()) continue;
      fs::remove_all(folder);
      fs::create_directory(folder);
      const std::string output = (folder / "target").string();
      if (existing) write_file(output, OLD_CONTENT);
      std::vector<std::string> args = c.args;
      std::replace(args.begin(), args.end(), std::string("OUT"), output);
      const RunResult run = run_qelvar(args);
      EXPECT_EQ(run.status, c.status) << run.output;
      if (c.output) {
        EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"target"});
        EXPECT_TRUE(read_file(output) == *c.output);
      } else {
        EXPECT_EQ(folder_entries(folder),
                  existing ? std::vector<std::string>{"target"} : std::vector<std::string>{});
        if (existing) {
          EXPECT_EQ(read_file(output), OLD_CONTENT);
        }
      }
    }
  }
}

// A file-size limit fails a write, mid-block or at a block boundary alike,
// as any failed write does: with its line and exit status 2, not by a
// signal. A packed file cut short would pass for a whole one, so a failed
// compression leaves the output's name as it was; a failed restore gives it
// the blocks that fit, as after any damage.
TEST(OutputFile, AFileSizeLimitIsAWriteError) {
  const ScratchDir dir;
  const Inputs inputs = make_inputs(dir, test::lz_like(4 * BLOCK, 25));
  const std::vector<BlockInfo> blocks = list_blocks(inputs.packed_bytes);
  ASSERT_EQ(blocks.size(), 4u);
  struct Case {
    std::string mode;
    size_t limit;
    size_t kept;  // restoring: bytes of the output at the limit that must be whole blocks
  };
  const Case cases[] = {
      {"c", blocks[2].offset, 0},
      {"c", blocks[2].offset + 100, 0},
      {"d", 2 * BLOCK, 2 * BLOCK},
      {"d", 2 * BLOCK + 100, 2 * BLOCK},
  };
  for (const Case& c : cases) {
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(c.mode + " limit " + std::to_string(c.limit) + (existing ? " existing" : ""));
      const std::string output = dir / "out";
      fs::remove(output);
      if (existing) write_file(output, OLD_CONTENT);
      Launch launch;
      launch.args = {c.mode, c.mode == "c" ? inputs.plain : inputs.packed, output};
      launch.file_size_limit = c.limit;
      const RunResult run = run_qelvar(launch);
      EXPECT_EQ(run.signal, 0);
      EXPECT_EQ(run.status, 2);
      EXPECT_TRUE(run.output.ends_with("\rERR: error writing output file\n")) << run.output;
      const bool named = existing || c.mode == "d";
      const std::vector<std::string> entries =
          named ? std::vector<std::string>{"out", "plain", "plain.tnl"}
                : std::vector<std::string>{"plain", "plain.tnl"};
      EXPECT_EQ(folder_entries(dir.path()), entries);
      const Bytes written = read_file(output);
      if (c.mode == "c") {
        if (existing) {
          EXPECT_EQ(written, OLD_CONTENT);
        }
        continue;
      }
      EXPECT_LE(written.size(), c.limit);
      ASSERT_GE(written.size(), c.kept);
      EXPECT_TRUE(std::equal(written.begin(), written.end(), inputs.plain_bytes.begin()));
    }
  }
}

// Something that another process puts under the output's name while a run
// that found the name free is going on: the run gives its file the name only
// where the name is still free, never through a link, and replaces nothing;
// a link that leads nowhere makes it create nothing there either. An
// existing output that gives way to a link during the run is not replaced
// either, even where the link takes the old file's inode number.
// The run is paused by the test at the moment right after its output's name
// proved missing (a preloaded stop), or in its block loop, waiting for input.
TEST(OutputFile, WhatAppearsUnderTheOutputsNameIsNeverReplaced) {
  if (under_valgrind()) GTEST_SKIP() << "the runs are paused by preloading";
  const ScratchDir dir;
  const Bytes plain = test::random_bytes(2 * BLOCK, 26);
  const Bytes other = {'a', 'n', 'o', 't', 'h', 'e', 'r'};
  enum class Pause { output_found_missing, in_the_block_loop };
  enum class Appears { link_to_input, link_to_other, link_to_missing, file };
  struct Case {
    Pause pause;
    Appears appears;
    bool unnamed;
    const char* line;
    bool existing = false;  // the output existed, and gives way to what appears
  };
  const Case cases[] = {
      {Pause::output_found_missing, Appears::link_to_input, true,
       "ERR: unable to open output file"},
      {Pause::output_found_missing, Appears::link_to_input, false,
       "ERR: unable to open output file"},
      {Pause::output_found_missing, Appears::link_to_other, true,
       "ERR: unable to open output file"},
      {Pause::output_found_missing, Appears::link_to_missing, true,
       "ERR: unable to open output file"},
      {Pause::output_found_missing, Appears::file, true, "ERR: unable to open output file"},
      {Pause::in_the_block_loop, Appears::link_to_other, true, "ERR: error writing output file"},
      {Pause::in_the_block_loop, Appears::link_to_other, false, "ERR: error writing output file"},
      {Pause::in_the_block_loop, Appears::file, true, "ERR: error writing output file"},
      {Pause::in_the_block_loop, Appears::file, false, "ERR: error writing output file"},
      {Pause::in_the_block_loop, Appears::link_to_other, true, "ERR: error writing output file",
       true},
      {Pause::in_the_block_loop, Appears::link_to_other, false, "ERR: error writing output file",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("pause " + std::to_string(static_cast<int>(c.pause)) + " appears " +
                 std::to_string(static_cast<int>(c.appears)) +
                 (c.unnamed ? " unnamed file" : " temporary name") +
                 (c.existing ? ", existing output" : ""));
    const fs::path folder = dir.path() / "out";
    fs::remove_all(folder);
    fs::create_directory(folder);
    const std::string input = (folder / "in").string();
    const std::string output = (folder / "out").string();
    write_file(input, plain);
    write_file(folder / "other", other);
    if (c.existing) write_file(output, OLD_CONTENT);
    std::vector<std::string> faults;
    if (!c.unnamed) faults.push_back("QELVAR_FAULT_NO_UNNAMED_FILES=1");
    int writer = -1;
    Launch launch;
    if (c.pause == Pause::output_found_missing) {
      faults.push_back("QELVAR_FAULT_STOP_AT=missing");
      launch.args = {"c", input, output};
    } else {
      ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
      launch.args = {"c", dir / "fifo", output};
    }
    ASSERT_TRUE(inject_faults(launch, faults));
    QelvarRun run(launch);
    if (c.pause == Pause::output_found_missing) {
      ASSERT_TRUE(wait_until_stopped(run.pid()));
    } else {
      writer = open_fifo_for_writing(dir / "fifo");
      ASSERT_GE(writer, 0);
      EXPECT_TRUE(write_all(writer, Bytes(plain.begin(), plain.begin() + BLOCK)));
      ASSERT_TRUE(wait_until([&] { return !file_written_by(run.pid(), folder).empty(); }));
    }
    if (c.existing) fs::remove(output);
    switch (c.appears) {
      case Appears::link_to_input:
        fs::create_symlink("in", output);
        break;
      case Appears::link_to_other:
        fs::create_symlink("other", output);
        break;
      case Appears::link_to_missing:
        fs::create_symlink("missing", output);
        break;
      case Appears::file:
        write_file(output, OLD_CONTENT);
        break;
    }
    if (c.pause == Pause::output_found_missing) {
      ASSERT_EQ(kill(run.pid(), SIGCONT), 0);
    } else {
      EXPECT_TRUE(write_all(writer, Bytes(plain.begin() + BLOCK, plain.end())));
      close(writer);
    }
    const RunResult result = run.finish();
    fs::remove(dir / "fifo");
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(result.output.ends_with(std::string(c.line) + "\n")) << result.output;
    EXPECT_TRUE(read_file(input) == plain) << "the input was replaced";
    EXPECT_EQ(read_file(folder / "other"), other);
    EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"in", "other", "out"}));
    if (c.appears == Appears::file) {
      EXPECT_EQ(read_file(output), OLD_CONTENT);
    } else {
      EXPECT_TRUE(fs::is_symlink(output)) << "what appeared was replaced";
    }
  }
}

// Only a folder that refuses a new file for permission, or a read-only file
// system, leads to writing an existing output in place; any other failure to
// make the new file (no descriptor left, a full disk or quota, an I/O error)
// refuses the output and leaves it untouched.
TEST(OutputFile, OnlyARefusalForPermissionWritesAnOutputInPlace) {
  if (under_valgrind()) GTEST_SKIP() << "the failures are injected by preloading";
  const ScratchDir dir;
  const Inputs inputs = make_inputs(dir, test::lz_like(2 * BLOCK, 27));
  struct Case {
    int error;
    bool in_place;
  };
  const Case cases[] = {
      {EMFILE, false}, {ENFILE, false}, {ENOSPC, false}, {EDQUOT, false},
      {EIO, false},    {EACCES, true},  {EPERM, true},   {EROFS, true},
  };
  const std::string output = dir / "out";
  for (const Case& c : cases) {
    SCOPED_TRACE("errno " + std::to_string(c.error));
    write_file(output, OLD_CONTENT);
    struct stat before;
    ASSERT_EQ(stat(output.c_str(), &before), 0);
    Launch launch;
    launch.args = {"c", inputs.plain, output};
    ASSERT_TRUE(inject_faults(launch, {"QELVAR_FAULT_CREATE_FAILS=" + std::to_string(c.error)}));
    const RunResult run = run_qelvar(launch);
    struct stat after;
    ASSERT_EQ(stat(output.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    if (c.in_place) {
      EXPECT_EQ(run.status, 0) << run.output;
      EXPECT_TRUE(read_file(output) == inputs.packed_bytes);
    } else {
      EXPECT_EQ(run.output, BANNER + error_line("ERR: unable to open output file"));
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(read_file(output), OLD_CONTENT);
    }
  }
}

// A file mounted over the output's name, from the same file system, cannot be
// renamed over: the run writes it in place from the start. Mounting needs the
// superuser.
TEST(OutputFile, AFileMountedOverItsNameIsWrittenInPlace) {
  const ScratchDir dir;
  const Inputs inputs = make_inputs(dir, test::lz_like(2 * BLOCK, 28));
  const std::string mounted = dir / "mounted";
  const std::string output = dir / "out";
  for (const std::string mode : {"c", "d"}) {
    SCOPED_TRACE(mode);
    write_file(mounted, OLD_CONTENT);
    write_file(output, std::string("under the mount"));
    if (std::system(("mount --bind " + mounted + " " + output + " 2>/dev/null").c_str()) != 0) {
      GTEST_SKIP() << "cannot bind-mount a file here (that needs the superuser)";
    }
    const RunResult run = run_qelvar({mode, mode == "c" ? inputs.plain : inputs.packed, output});
    const Bytes& expected = mode == "c" ? inputs.packed_bytes : inputs.plain_bytes;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(read_file(output) == expected);
    EXPECT_EQ(std::system(("umount " + output).c_str()), 0);
    EXPECT_TRUE(read_file(mounted) == expected) << "not written in place";
    EXPECT_EQ(folder_entries(dir.path()),
              (std::vector<std::string>{"mounted", "out", "plain", "plain.tnl"}));
  }
}

}  // namespace
}  // namespace qelvar::cli
