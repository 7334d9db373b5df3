#include "output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

#include "interruption.h"

namespace qelvar {
namespace {

// The permission bits an output may carry: read, write and execute for
// user, group and other, never set-user-ID, set-group-ID or sticky.
constexpr mode_t PERMISSION_BITS = S_IRWXU | S_IRWXG | S_IRWXO;

// As many as the system follows in one path.
constexpr int MOST_LINKS_FOLLOWED = 40;

// Temporary names keep this much of the output's name, so that a name left
// by SIGKILL says whose it was and still fits any file system.
constexpr size_t KEPT_NAME_LENGTH = 200;

void close_descriptor(int& descriptor) {
  if (descriptor >= 0) close(descriptor);
  descriptor = -1;
}

bool same_inode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Writing one would change what reading the other gives: the same regular
// file, or the same block device under any of its names.
bool is_same_file(const struct stat& a, const struct stat& b) {
  if (S_ISBLK(a.st_mode) && S_ISBLK(b.st_mode)) return a.st_rdev == b.st_rdev;
  return S_ISREG(a.st_mode) && S_ISREG(b.st_mode) && same_inode(a, b);
}

// True when bytes written to `file` land where standard output writes.
// Character devices such as /dev/null or a terminal take both without harm.
bool is_console(const struct stat& console, const struct stat& file) {
  const mode_t type = console.st_mode;
  if (S_ISREG(type) || S_ISBLK(type)) return is_same_file(console, file);
  return (S_ISFIFO(type) || S_ISSOCK(type)) && same_inode(console, file);
}

// The line that refuses the output, `output` being null for one that does
// not exist yet. Of the refusals, "same file" comes first: `c f f > f` names
// the input twice, and that is the mistake to report.
std::optional<ErrorLine> refusal(const struct stat& input, const struct stat* output) {
  struct stat console;
  struct stat standard_input;
  const bool console_known = fstat(STDOUT_FILENO, &console) == 0;
  if (output != nullptr) {
    if (is_same_file(input, *output)) return ErrorLine::same_file;
    if (console_known && is_console(console, *output)) return ErrorLine::output_is_console;
    // Nobody would read what the run writes there: it would wait for good.
    if (fstat(STDIN_FILENO, &standard_input) == 0 && S_ISFIFO(standard_input.st_mode) &&
        same_inode(standard_input, *output)) {
      return ErrorLine::output_is_standard_input;
    }
  }
  // The console text would be read back as data.
  if (console_known && is_same_file(input, console)) return ErrorLine::console_is_input;
  return std::nullopt;
}

// The path that `name` leads to once symbolic links in its last part are
// followed, /dev/fd/N and /proc/self/fd/N included: the file to replace
// lies there. Links in the parts before are the system's to follow.
std::string follow_links(const char* name) {
  std::string path = name;
  for (int followed = 0; followed < MOST_LINKS_FOLLOWED; ++followed) {
    char target[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<size_t>(length) == sizeof target) break;
    std::string next(target, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    if (next.front() != '/' && slash != std::string::npos) next.insert(0, path, 0, slash + 1);
    path = std::move(next);
  }
  return path;
}

uint64_t random_bits() {
  uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) == sizeof bits) return bits;
  // Unique enough together with O_EXCL, which settles every clash.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_nsec) ^ static_cast<uint64_t>(now.tv_sec) << 30 ^
         static_cast<uint64_t>(getpid()) << 40;
}

// A hidden name beside the output that no earlier file is likely to have
// (the caller settles a clash) and that says what it holds.
std::string temporary_name_for(const std::string& leaf) {
  static constexpr char LETTERS[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name(1, '.');
  name.append(leaf, 0, KEPT_NAME_LENGTH).append(".qelvar-unfinished-");
  uint64_t bits = random_bits();
  for (int i = 0; i < 8; ++i) {
    name += LETTERS[bits % (sizeof LETTERS - 1)];
    bits /= sizeof LETTERS - 1;
  }
  return name;
}

// Tries `attempt` with fresh temporary names until one is not taken yet.
template <class Attempt>
bool with_temporary_name(const std::string& leaf, std::string& name, Attempt attempt) {
  for (int tries = 0; tries < 100; ++tries) {
    name = temporary_name_for(leaf);
    if (attempt(name)) return true;
    if (errno != EEXIST) break;
  }
  name.clear();
  return false;
}

// True when `leaf` in `directory` is still the regular file the run opened
// and a new file may be renamed over it.
bool can_replace(int directory, const std::string& leaf, const struct stat& opened) {
  struct stat named;
  struct stat folder;
  if (fstatat(directory, leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !same_inode(named, opened) || fstat(directory, &folder) != 0) {
    return false;
  }
  // A file mounted over the name cannot be renamed over.
  if (folder.st_dev != named.st_dev) return false;
  // In a sticky directory (/tmp) only the owner of a file or of the
  // directory may replace the file.
  const uid_t user = geteuid();
  return (folder.st_mode & S_ISVTX) == 0 || user == 0 || named.st_uid == user ||
         folder.st_uid == user;
}

bool clear_nonblocking(int descriptor) {
  const int flags = fcntl(descriptor, F_GETFL);
  return flags >= 0 && fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

std::string descriptor_path(int descriptor) {
  return "/proc/self/fd/" + std::to_string(descriptor);
}

}  // namespace

OutputFile::~OutputFile() {
  const SignalsHeld held;
  stop_watching_output();
  discard();
}

std::optional<ErrorLine> OutputFile::open(const char* name, const struct stat& input) {
  const mode_t input_mode = input.st_mode & PERMISSION_BITS;
  // Opening a FIFO for writing waits for a reader; the first open does not.
  int descriptor = ::open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0 && errno == ENXIO) {
    // A FIFO without a reader. The wait stays interruptible, and the name is
    // checked before it so that the run never waits on a FIFO it refuses;
    // what the second open gives is checked again below.
    struct stat named;
    if (stat(name, &named) == 0) {
      if (const auto refused = refusal(input, &named)) return refused;
    }
    descriptor = ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) return ErrorLine::unable_to_open_output;
  } else if (descriptor < 0) {
    if (errno != ENOENT) return ErrorLine::unable_to_open_output;
    if (const auto refused = refusal(input, nullptr)) return refused;
    if (!make_beside(name, nullptr, input_mode)) return ErrorLine::unable_to_open_output;
    return std::nullopt;
  } else if (!clear_nonblocking(descriptor)) {
    close(descriptor);
    return ErrorLine::unable_to_open_output;
  }
  return open_existing(descriptor, name, input, input_mode);
}

std::optional<ErrorLine> OutputFile::open_existing(int descriptor, const char* name,
                                                   const struct stat& input, mode_t input_mode) {
  struct stat status;
  if (fstat(descriptor, &status) != 0) {
    close(descriptor);
    return ErrorLine::unable_to_open_output;
  }
  if (const auto refused = refusal(input, &status)) {
    close(descriptor);
    return refused;
  }
  if (S_ISREG(status.st_mode) && make_beside(name, &status, input_mode)) {
    close(descriptor);
    return std::nullopt;
  }
  if (!write_in_place(descriptor, status, input_mode)) return ErrorLine::unable_to_open_output;
  return std::nullopt;
}

bool OutputFile::make_beside(const char* name, const struct stat* existing, mode_t mode) {
  const std::string path = follow_links(name);
  const size_t slash = path.rfind('/');
  leaf_ = slash == std::string::npos ? path : path.substr(slash + 1);
  if (leaf_.empty() || leaf_ == "." || leaf_ == "..") return false;
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  directory_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const bool made = directory_ >= 0 &&
                    (existing == nullptr || can_replace(directory_, leaf_, *existing)) &&
                    (make_unnamed(mode) || make_temporary_name(mode));
  if (!made) close_descriptor(directory_);
  return made;
}

bool OutputFile::make_unnamed(mode_t mode) {
  const int file = openat(directory_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (file < 0) return false;
  // Linking the file to its name comes after its descriptor is closed, so
  // a path-only descriptor of it is kept for that; without /proc there is
  // no way to link it, and a temporary name serves instead.
  unnamed_ = ::open(descriptor_path(file).c_str(), O_PATH | O_CLOEXEC);
  if (unnamed_ < 0) {
    close(file);
    return false;
  }
  descriptor_ = file;
  placement_ = Placement::unnamed;
  return true;
}

bool OutputFile::make_temporary_name(mode_t mode) {
  // The name is registered for removal before a signal can see it.
  const SignalsHeld held;
  return with_temporary_name(leaf_, temporary_, [&](const std::string& candidate) {
    descriptor_ = openat(directory_, candidate.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (descriptor_ < 0) return false;
    watch_temporary_name(directory_, candidate.c_str());
    placement_ = Placement::temporary_name;
    return true;
  });
}

// Narrows a regular file that grants a bit the input lacks and only then
// empties it, so that it is never wider than the input while it holds the
// run's data; a file that cannot be narrowed is refused untouched.
bool OutputFile::write_in_place(int descriptor, const struct stat& status, mode_t input_mode) {
  descriptor_ = descriptor;
  placement_ = Placement::in_place;
  if (!S_ISREG(status.st_mode)) return true;
  if ((status.st_mode & PERMISSION_BITS & ~input_mode) != 0 &&
      fchmod(descriptor_, status.st_mode & (~PERMISSION_BITS | input_mode)) != 0) {
    return false;
  }
  if (ftruncate(descriptor_, 0) != 0) return false;
  const SignalsHeld held;
  watch_output_in_place(descriptor_);
  return true;
}

bool OutputFile::write(const uint8_t* source, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(descriptor_, source, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    source += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool OutputFile::finish() {
  // No signal may find the name half given, or a descriptor number that
  // has been closed and could be reused.
  const SignalsHeld held;
  stop_watching_output();
  const bool closed = close(descriptor_) == 0;
  descriptor_ = -1;
  const bool named = closed && give_name();
  if (named) placement_ = Placement::none;
  discard();
  return named;
}

bool OutputFile::give_name() {
  switch (placement_) {
    case Placement::unnamed: {
      const std::string file = descriptor_path(unnamed_);
      const auto link_as = [&](const std::string& as) {
        return linkat(AT_FDCWD, file.c_str(), directory_, as.c_str(), AT_SYMLINK_FOLLOW) == 0;
      };
      if (link_as(leaf_)) return true;
      // An existing output is replaced in two steps: a link cannot replace
      // a name. Only SIGKILL can fall between them, and then leaves a
      // temporary name that says what it is.
      if (errno != EEXIST || !with_temporary_name(leaf_, temporary_, link_as)) return false;
      placement_ = Placement::temporary_name;
      return renameat(directory_, temporary_.c_str(), directory_, leaf_.c_str()) == 0;
    }
    case Placement::temporary_name:
      return renameat(directory_, temporary_.c_str(), directory_, leaf_.c_str()) == 0;
    case Placement::in_place:
    case Placement::none:
      return true;
  }
  return true;
}

void OutputFile::discard() {
  if (placement_ == Placement::temporary_name) unlinkat(directory_, temporary_.c_str(), 0);
  placement_ = Placement::none;
  close_descriptor(descriptor_);
  close_descriptor(unnamed_);
  close_descriptor(directory_);
}

}  // namespace qelvar
