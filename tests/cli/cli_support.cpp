/*
 * Runs the command line tool as a child process with chosen descriptors, limits, signals and
 * environment, and hands the tests its exit status, signal and captured output. A Launch describes
 * the run, the QelvarRun constructor forks it, and finish reaps it and reads its two capture
 * files; run_qelvar does both in one call. Tests that must act while the tool runs keep the
 * QelvarRun object, feed it through open_fifo_for_writing and write_all, and look at it through
 * /proc. The remaining helpers build expected transcripts, mask the time in real ones, and take
 * packed files apart.
 */
#include "cli_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <thread>

#include "console.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace qelvar::cli {
namespace {

// A file that cannot be opened gives an empty string, and removing a missing file is no error.
// Called once the child is reaped, so the text is complete.
std::string slurp_and_remove(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  return text;
}

std::filesystem::path make_scratch_path() {
  // mkdtemp writes the chosen name over the X characters in place, so the pattern must be a
  // modifiable string. The folder it makes is open to its owner alone.
  std::string pattern = (std::filesystem::temp_directory_path() / "qelvar-cli-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// The environment of the run: this process's, with the launch's entries in
// place of those of the same name.
std::vector<std::string> run_environment(const Launch& launch) {
  std::vector<std::string> entries;
  // Cuts at the first '=', so "A=b=c" gives "A"; an entry without one is its own name, as find
  // then returns npos.
  const auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string inherited = *entry;
    const bool replaced =
        std::any_of(launch.environment.begin(), launch.environment.end(),
                    [&](const std::string& added) { return name_of(added) == name_of(inherited); });
    if (!replaced) entries.push_back(inherited);
  }
  entries.insert(entries.end(), launch.environment.begin(), launch.environment.end());
  return entries;
}

// The pointers lead into the strings of `words`, which must outlive them and stay unchanged. The
// closing null is how execve finds the end of the list.
std::vector<char*> pointers_to(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Zero means no limit. Soft and hard limit are set alike, so that an unprivileged run cannot raise
// it again.
void set_limit(int resource, size_t bytes) {
  if (bytes == 0) return;
  const rlimit limit{bytes, bytes};
  setrlimit(resource, &limit);
}

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void become_qelvar(const Launch& launch, const char* out_path, const char* err_path,
                                char* const* argv, char* const* envp) {
  const auto is_closed = [&](int descriptor) {
    return std::find(launch.closed.begin(), launch.closed.end(), descriptor) != launch.closed.end();
  };
  const int input =
      launch.standard_input >= 0 ? launch.standard_input : open("/dev/null", O_RDONLY);
  const int output = launch.standard_output >= 0
                         ? launch.standard_output
                         : open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int errors = open(err_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Status 126 stands for a failed setup and 127, at the end, for a failed exec. _exit skips the
  // exit handlers and stream buffers copied from the test program.
  if (input < 0 || output < 0 || errors < 0) _exit(126);
  // Above 2, so that no dup2 below overwrites a descriptor still to be used.
  const int moved[3] = {fcntl(input, F_DUPFD, 10), fcntl(output, F_DUPFD, 10),
                        fcntl(errors, F_DUPFD, 10)};
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (moved[descriptor] < 0) _exit(126);
    if (is_closed(descriptor)) {
      close(descriptor);
    } else {
      dup2(moved[descriptor], descriptor);
    }
  }
  // Drops the copies made above and what was inherited from the test program. A FIFO's write end
  // left open here would keep its reader from seeing the end of the input.
  for (int descriptor = 3; descriptor < 1024; ++descriptor) close(descriptor);
  // Set after the capture files are opened, so that it has no effect on their permission bits. The
  // file size limit below, in contrast, holds for captured output too.
  if (launch.umask) umask(*launch.umask);
  set_limit(RLIMIT_AS, launch.address_space_limit);
  set_limit(RLIMIT_FSIZE, launch.file_size_limit);
  // Ignored signals stay ignored across exec, and open_fifo_for_writing ignores SIGPIPE in this
  // process. The defaults come back first, so that a launch may still list either signal in
  // ignored_signals.
  signal(SIGPIPE, SIG_DFL);
  signal(SIGXFSZ, SIG_DFL);
  for (const int signal_number : launch.ignored_signals) signal(signal_number, SIG_IGN);
  // The mask of blocked signals also survives exec, so the run starts with none blocked.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(argv[0], argv, envp);
  _exit(127);
}

// valgrind tells on standard error of each system call that it does not
// know, in a notice of five lines that begin "--PID-- "; the call then fails
// with ENOSYS, as on a system without it, and qelvar takes that way. The
// notices are valgrind's, not the tool's (valgrind 3.19 knows no open_tree),
// and are left out; its reports of memory errors begin "==PID==" and stay.
std::string without_unknown_call_notices(const std::string& errors) {
  std::string kept;
  int notice_lines_left = 0;
  for (size_t start = 0; start < errors.size();) {
    // `end` is one past the newline. For a last line without one, find returns npos and min picks
    // size - 1, so `end` becomes the size of the text.
    const size_t end = std::min(errors.find('\n', start), errors.size() - 1) + 1;
    const std::string line = errors.substr(start, end - start);
    start = end;
    if (line.starts_with("--") && line.find("-- WARNING: unhandled ") != std::string::npos &&
        line.find(" syscall: ") != std::string::npos) {
      // The count includes the line just matched, which the next test drops at once, leaving four.
      // A line that does not begin with "--" ends the notice early and is kept.
      notice_lines_left = 5;
    }
    if (notice_lines_left > 0 && line.starts_with("--")) {
      --notice_lines_left;
      continue;
    }
    notice_lines_left = 0;
    kept += line;
  }
  return kept;
}

}  // namespace

std::string qelvar_binary() { return QELVAR_BINARY; }

bool unnamed_files_built() { return QELVAR_UNNAMED_FILES_BUILT; }

// Told from the path of the binary, which is then a wrapper script. Fault injection is refused and
// standard error is filtered on the strength of this answer.
bool under_valgrind() { return qelvar_binary().ends_with("memcheck.sh"); }

// Words, environment and paths are all built before the fork, because the child may not allocate
// memory between fork and exec. The prefix comes first in argv, so a program such as setpriv is
// what execve starts, and it then starts the tool.
QelvarRun::QelvarRun(const Launch& launch)
    : capture_(make_scratch_path()), check_standard_error_(launch.check_standard_error) {
  std::vector<std::string> words = launch.prefix;
  words.push_back(launch.program.empty() ? qelvar_binary() : launch.program);
  words.insert(words.end(), launch.args.begin(), launch.args.end());
  const std::vector<char*> argv = pointers_to(words);
  std::vector<std::string> environment = run_environment(launch);
  const std::vector<char*> envp = pointers_to(environment);
  const std::string out_path = (capture_ / "stdout").string();
  const std::string err_path = (capture_ / "stderr").string();
  pid_ = fork();
  if (pid_ == 0)
    become_qelvar(launch, out_path.c_str(), err_path.c_str(), argv.data(), envp.data());
  if (pid_ < 0) ADD_FAILURE() << "cannot start " << words.front();
}

// pid_ is still positive if finish was not called or timed out. The child is then killed and
// reaped, so that it neither runs on nor stays a zombie, before its capture folder goes.
QelvarRun::~QelvarRun() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(capture_, ignored);
}

// Polls without blocking, so that a hanging run becomes a test failure. If the fork failed or the
// run was already finished, the result is a default RunResult.
RunResult QelvarRun::finish(std::chrono::milliseconds timeout) {
  RunResult run;
  if (pid_ <= 0) return run;
  int wait_status = 0;
  const bool ended =
      wait_until([&] { return waitpid(pid_, &wait_status, WNOHANG) == pid_; }, timeout);
  if (!ended) {
    ADD_FAILURE() << "qelvar did not end within " << timeout.count() << " ms";
    return run;  // the destructor kills it
  }
  // Once reaped, the process number may be given to another process, which the destructor must not
  // kill.
  pid_ = -1;
  // Just one of the two applies to an ended child; the other field keeps its default.
  if (WIFEXITED(wait_status)) run.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) run.signal = WTERMSIG(wait_status);
  run.output = slurp_and_remove(capture_ / "stdout");
  run.errors = slurp_and_remove(capture_ / "stderr");
  if (under_valgrind()) run.errors = without_unknown_call_notices(run.errors);
  if (check_standard_error_) {
    EXPECT_EQ(run.errors, "") << "qelvar wrote to standard error";
  }
  return run;
}

// Returns false and leaves the launch as it was under valgrind, so the caller must check the
// result before it expects a fault. The faults are environment entries themselves, and a program
// the launch already names is kept.
bool inject_faults(Launch& launch, const std::vector<std::string>& faults) {
  if (under_valgrind()) return false;
  if (launch.program.empty()) launch.program = QELVAR_PRELOADABLE_BINARY;
  launch.environment.push_back(std::string("LD_PRELOAD=") + QELVAR_FAULT_INJECTION);
  // The sanitizers' runtime would insist on coming first.
  const char* const sanitizer_options = getenv("ASAN_OPTIONS");
  // This entry replaces the inherited one in run_environment, so the inherited options are
  // repeated here. With "detect_leaks=0" set, the run gets
  // "detect_leaks=0:verify_asan_link_order=0".
  launch.environment.push_back(std::string("ASAN_OPTIONS=") +
                               (sanitizer_options != nullptr ? sanitizer_options : "") +
                               ":verify_asan_link_order=0");
  launch.environment.insert(launch.environment.end(), faults.begin(), faults.end());
  return true;
}

// For "812 (qelvar) T 811" the last ')' is at index 11 and the state at index 13. If the process
// is gone the line is empty, and the wait goes on until the timeout.
bool wait_until_stopped(pid_t pid, std::chrono::milliseconds timeout) {
  return wait_until(
      [&] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The state follows the command name, which ends with the last ')'.
        const size_t name_end = line.rfind(')');
        return name_end != std::string::npos && name_end + 2 < line.size() &&
               line[name_end + 2] == 'T';
      },
      timeout);
}

// An empty prefix means the run can start as it is, whereas nullopt means the caller must skip. A
// user other than root cannot take on extra groups, so asking for some gives nullopt.
std::optional<std::vector<std::string>> unprivileged_prefix(const std::vector<gid_t>& groups) {
  if (geteuid() != 0)
    return groups.empty() ? std::optional(std::vector<std::string>{}) : std::nullopt;
  const char* const setpriv = "/usr/bin/setpriv";
  if (access(setpriv, X_OK) != 0) return std::nullopt;
  // No groups gives "--clear-groups", which drops root's own; the groups 4711 and 4712 give
  // "--groups=4711,4712".
  std::string group_option = groups.empty() ? "--clear-groups" : "--groups=";
  for (size_t i = 0; i < groups.size(); ++i) {
    group_option += (i == 0 ? "" : ",") + std::to_string(groups[i]);
  }
  const std::vector<std::string> prefix = {setpriv, "--reuid=nobody", "--regid=nogroup",
                                           group_option};
  // The build under test must be in reach of that user too: a build tree in
  // a private folder, or a shared library found there, is not. Without
  // arguments qelvar prints its usage text and exits with 1.
  Launch probe;
  probe.prefix = prefix;
  // A failed start may write to standard error, which here means nullopt and not a failed test.
  probe.check_standard_error = false;
  if (run_qelvar(probe).status != 1) return std::nullopt;
  return prefix;
}

// The temporary QelvarRun is destroyed after finish returns, so a run that timed out is killed
// here as well.
RunResult run_qelvar(const Launch& launch) { return QelvarRun(launch).finish(); }

// An empty `program` selects qelvar_binary().
RunResult run_qelvar(const std::vector<std::string>& args, const std::string& program) {
  Launch launch;
  launch.args = args;
  launch.program = program;
  return run_qelvar(launch);
}

// Checks the condition at least once, even with a timeout of zero, and once more after the
// deadline, so that a change during the last sleep still counts. `done` is called repeatedly and
// may have side effects, as the waitpid in finish does.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The caller owns the returned descriptor, or gets -1 along with a test failure. It stays
// non-blocking, which is why write_all polls before it writes.
int open_fifo_for_writing(const std::string& path, std::chrono::milliseconds timeout) {
  // A reader that went away must fail a write, not end the test program.
  signal(SIGPIPE, SIG_IGN);
  int descriptor = -1;
  // Without a reader a non-blocking open fails with ENXIO instead of waiting.
  wait_until(
      [&] {
        // Close-on-exec keeps other programs from inheriting the write end. An error other than
        // ENXIO ends the wait at once, since waiting for a reader would not cure it.
        descriptor = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return descriptor >= 0 || errno != ENXIO;
      },
      timeout);
  EXPECT_GE(descriptor, 0) << "nobody opened " << path << " for reading";
  return descriptor;
}

namespace {

// Whether the child `pid` has ended, leaving it for its parent to reap.
bool has_ended(pid_t pid) {
  // With WNOHANG, waitid also returns 0 when nothing has ended, and si_pid is then 0; hence the
  // zeroed struct and the comparison. WNOWAIT leaves the exit status for the waitpid in finish.
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

}  // namespace

// True means that the pipe took all the bytes, not that they were read. `reader` must be a child
// of this process. It matters when the descriptor is open for reading too: the pipe then keeps a
// reader after the run has died, and no write would fail.
bool write_all(int descriptor, const Bytes& bytes, pid_t reader) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  size_t done = 0;
  while (done < bytes.size()) {
    pollfd ready{descriptor, POLLOUT, 0};
    // A pipe whose reader has gone also makes poll return 1; the write below then fails and ends
    // the loop.
    if (poll(&ready, 1, 100) != 1) {
      // A reader that stopped reading, or one that is gone.
      if (std::chrono::steady_clock::now() > deadline || (reader > 0 && has_ended(reader))) {
        return false;
      }
      continue;
    }
    const ssize_t written = write(descriptor, bytes.data() + done, bytes.size() - done);
    if (written < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (written <= 0) return false;
    // A non-blocking write may take part of the bytes, so the next round goes on from there.
    done += static_cast<size_t>(written);
  }
  return true;
}

ScratchDir::ScratchDir() : path_(make_scratch_path()) {}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // The error_code overload reports failure without throwing, which a destructor must not do.
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::operator/(const std::string& name) const { return (path_ / name).string(); }

// Sorted because a directory is listed in no particular order. A folder that cannot be opened
// gives an empty list.
std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Returns the /proc/PID/fd entry and not the link's target, so that stat reaches even a file
// without a name. `folder` is compared as text with the path the kernel reports, so it must be
// absolute and free of symbolic links. The result is empty if nothing matches or the process is
// gone.
std::string file_written_by(pid_t pid, const std::filesystem::path& folder) {
  const std::filesystem::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(descriptors, error)) {
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    if (error || target.parent_path() != folder) continue;
    // Not the output itself, which the run opens for a moment to check it.
    const std::string name = target.filename().string();
    if (!name.ends_with(" (deleted)") && name.find(".qelvar-unfinished-") == std::string::npos) {
      continue;
    }
    // Opened for writing: the input and path-only descriptors are not.
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" +
                       entry.path().filename().string());
    std::string field;
    unsigned flags = 0;
    while (info >> field) {
      if (field == "flags:") {
        // The kernel prints the flags in octal: 0100001 masked with O_ACCMODE leaves 1, which is
        // O_WRONLY. A descriptor open for both reading and writing does not match.
        info >> std::oct >> flags;
        break;
      }
    }
    if ((flags & O_ACCMODE) == O_WRONLY) return entry.path().string();
  }
  return "";
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An existing file is emptied and rewritten, keeping its owner and permission bits. The stream
// closes on return, so a run started next finds all the bytes.
void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void write_file(const std::string& path, const std::string& text) {
  write_file(path, Bytes(text.begin(), text.end()));
}

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes joined = a;
  joined.insert(joined.end(), b.begin(), b.end());
  return joined;
}

// Tests compare whole transcripts with this text, so every space and line break in it counts.
const std::string BANNER =
    "===============================================================================\n"
    "Tarnel 16-bit example                                  by the qelvar developers\n"
    "                         Free to use, change and share; no warranty of any kind\n"
    "\n"
    "                                                     qelvar 1.1.0, Tarnel 1.1.0\n"
    "===============================================================================\n"
    "\n";

const std::string USAGE =
    "syntax:\n"
    "\n"
    "   compress    :  qelvar c <file> <packed_file>\n"
    "   decompress  :  qelvar d <packed_file> <depacked_file>\n"
    "\n";

std::string spinner(size_t blocks) {
  std::string text;
  for (size_t i = 0; i < blocks; ++i) {
    // Using sizeof as the count relies on elements of one byte. With four characters, the fifth
    // block has i = 4 and takes index 0 again.
    text += SPINNER_CHARACTERS[i % sizeof SPINNER_CHARACTERS];
    text += '\r';
  }
  return text;
}

// The "#.##" must match what mask_time puts in place of the seconds.
std::string compress_summary(uint64_t bytes) {
  return "file compressed in #.## seconds, with " + std::to_string(bytes) + " bytes\n";
}

std::string decompress_summary(uint64_t bytes) {
  return "file decompressed in #.## seconds, with " + std::to_string(bytes) + " bytes\n";
}

std::string error_line(const std::string& text) { return text + "\n"; }

std::string mask_time(const std::string& output) {
  static const std::string BEFORE = "compressed in ";
  static const std::string AFTER = " seconds, with ";
  // The text searched for is also the tail of "decompressed in ", so one search serves both
  // summaries. rfind takes the last match, as the summary ends the output.
  const size_t start = output.rfind(BEFORE);
  if (start == std::string::npos) return output;
  const size_t seconds = start + BEFORE.size();
  const size_t end = output.find(AFTER, seconds);
  if (end == std::string::npos) return output;
  // Digits, a point and exactly two digits; anything else stays unmasked
  // and so fails the comparison.
  const std::string shown = output.substr(seconds, end - seconds);
  const size_t point = shown.find('.');
  // For "0.12" the point is at 1 and 1 + 3 equals the length 4. "1.5" fails that sum, and ".12"
  // fails because no digit comes before the point.
  const bool well_formed = point != std::string::npos && point > 0 && point + 3 == shown.size() &&
                           shown.find_first_not_of("0123456789.") == std::string::npos &&
                           shown.find('.', point + 1) == std::string::npos;
  if (!well_formed) return output;
  return output.substr(0, seconds) + "#.##" + output.substr(end);
}

// The bytes 10 27 00 00 in hexadecimal give 0x2710, or 10000. Each byte is widened before its
// shift, as a plain int could overflow at 24 bits; at() throws if the file is too short.
uint32_t load_le32(const Bytes& bytes, size_t offset) {
  return static_cast<uint32_t>(bytes.at(offset)) |
         static_cast<uint32_t>(bytes.at(offset + 1)) << 8 |
         static_cast<uint32_t>(bytes.at(offset + 2)) << 16 |
         static_cast<uint32_t>(bytes.at(offset + 3)) << 24;
}

// Overwrites four bytes that must already exist; the vector does not grow.
void store_le32(Bytes& bytes, size_t offset, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

// Steps from header to header: a block takes 24 bytes plus its packed_size, so one of 100 at
// offset 0 puts the next at 124. A size that leads past the end, or fewer than 24 bytes left over,
// stops the loop and fails the check below, but the blocks found so far are still returned. An
// empty file has no blocks and passes.
std::vector<BlockInfo> list_blocks(const Bytes& packed) {
  std::vector<BlockInfo> blocks;
  size_t offset = 0;
  while (offset + 24 <= packed.size()) {
    const BlockInfo block{offset, load_le32(packed, offset + 8), load_le32(packed, offset + 16)};
    blocks.push_back(block);
    offset += 24 + block.packed_size;
  }
  EXPECT_EQ(offset, packed.size()) << "the packed file does not end at a block's end";
  return blocks;
}

}  // namespace qelvar::cli
