// Runs the built qelvar binary and gives the tests what it printed, its exit
// status and small helpers around files and packed files.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qelvar::cli {

struct RunResult {
  int status = -1;     // exit status, or -1 when the program did not exit
  int signal = 0;      // the signal that ended the program, or 0
  std::string output;  // standard output, when it was captured
  std::string errors;  // standard error, which qelvar never writes
};

// How a run of qelvar is started, beyond its arguments.
struct Launch {
  std::vector<std::string> args;    // the program name excluded
  std::string program;              // defaults to the binary under test
  std::vector<std::string> prefix;  // a command that starts the program, such as setpriv
  int standard_input = -1;          // a descriptor to read from; -1 for /dev/null
  int standard_output = -1;         // a descriptor to write to; -1 to capture the text
  std::vector<int> closed;          // of descriptors 0, 1 and 2, those to leave closed
  std::optional<mode_t> umask;
  std::vector<int> ignored_signals;  // set to be ignored, as nohup does
  size_t address_space_limit = 0;    // RLIMIT_AS in bytes, when not 0
  size_t file_size_limit = 0;        // RLIMIT_FSIZE in bytes (`ulimit -f`), when not 0
  // NAME=value entries added to the environment, or replacing what it holds.
  std::vector<std::string> environment;
  // Off for a run that may fail before qelvar starts, where the loader or a
  // wrapper may write to standard error.
  bool check_standard_error = true;
};

// A run of qelvar, started by the constructor and killed by the destructor
// if it is still going.
class QelvarRun {
 public:
  explicit QelvarRun(const Launch& launch);
  ~QelvarRun();
  QelvarRun(const QelvarRun&) = delete;
  QelvarRun& operator=(const QelvarRun&) = delete;
  pid_t pid() const { return pid_; }
  // Waits for the end of the run; one that takes longer than `timeout` is
  // killed and fails the test.
  RunResult finish(std::chrono::milliseconds timeout = std::chrono::minutes(2));

 private:
  std::filesystem::path capture_;
  pid_t pid_ = -1;
  bool check_standard_error_;
};

// Preloads the test library of injected faults (tests/support/fault_injection.c)
// into the run, with the faults named, such as "QELVAR_FAULT_FAILING_STAT=1".
// The run then starts the one build of the tool that a preloaded library
// reaches, QELVAR_PRELOADABLE_BINARY. False where preloading cannot work:
// under valgrind.
bool inject_faults(Launch& launch, const std::vector<std::string>& faults);

// Waits until the run `pid` has stopped itself (QELVAR_FAULT_STOP_AT); false
// when it has not within `timeout`.
bool wait_until_stopped(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The command that runs qelvar as a user that permission bits bind (as the
// user nobody with the group nogroup and the supplementary `groups`, when
// the tests run as root), or none when the tests run as such a user
// already; nullopt where that cannot be done (running as root without
// setpriv, or a build out of that user's reach).
std::optional<std::vector<std::string>> unprivileged_prefix(const std::vector<gid_t>& groups = {});

RunResult run_qelvar(const Launch& launch);
// Runs qelvar with `args`, standard input from /dev/null. `program`
// defaults to the binary under test.
RunResult run_qelvar(const std::vector<std::string>& args, const std::string& program = "");

std::string qelvar_binary();
// False for a build of the tool that writes every output under a temporary
// name (QELVAR_UNNAMED_FILES off), where no run has an unnamed file.
bool unnamed_files_built();
// True when the binary under test runs under valgrind, which neither takes a
// limit on its address space nor runs fast.
bool under_valgrind();

// A fresh folder for one test, removed with everything in it afterwards.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  // The path of `name` inside the folder, as text for the command line.
  std::string operator/(const std::string& name) const;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

using Bytes = std::vector<uint8_t>;

// The names in a folder, sorted, "." and ".." left out.
std::vector<std::string> folder_entries(const std::filesystem::path& folder);

// The new file that the run `pid` writes in `folder` for its output, unnamed
// or under a temporary name, as a path under /proc that leads to it; empty
// when there is none yet.
std::string file_written_by(pid_t pid, const std::filesystem::path& folder);

Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& bytes);
void write_file(const std::string& path, const std::string& text);
Bytes concat(const Bytes& a, const Bytes& b);

// The fixed console texts, spelled out here so that a change to the tool's
// own copy shows as a failure.
extern const std::string BANNER;
extern const std::string USAGE;
// n progress characters as the tool shows them, each followed by '\r'.
std::string spinner(size_t blocks);
std::string compress_summary(uint64_t bytes);     // the time masked as "#.##"
std::string decompress_summary(uint64_t bytes);   // the time masked as "#.##"
std::string error_line(const std::string& text);  // text + newline

// The output of a run with the seconds of its summary line masked as "#.##",
// once they proved to have the form digits, point, two digits.
std::string mask_time(const std::string& output);

// Polls `done` until it holds or `timeout` passes; gives its last answer.
// For waiting on another process where no pipe can signal the moment.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A FIFO's writing end, opened once the reader has it open: fails the test
// after `timeout`.
int open_fifo_for_writing(const std::string& path,
                          std::chrono::milliseconds timeout = std::chrono::seconds(60));
// Writes all of `bytes` to a descriptor; false on an error, after a minute
// without room, or as soon as `reader`, the run that reads the other end,
// has ended (a FIFO the test holds open for reading too never reports that
// its reader went away).
bool write_all(int descriptor, const Bytes& bytes, pid_t reader = -1);

// One block of a packed file as a reader sees it.
struct BlockInfo {
  size_t offset;  // of its header in the file
  uint32_t packed_size;
  uint32_t depacked_size;
};
// Walks the headers of a well-formed packed file; fails the test on a file
// that does not end exactly at a block's end.
std::vector<BlockInfo> list_blocks(const Bytes& packed);

uint32_t load_le32(const Bytes& bytes, size_t offset);
void store_le32(Bytes& bytes, size_t offset, uint32_t value);

}  // namespace qelvar::cli
