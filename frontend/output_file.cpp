#include "output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <utility>

#include "interruption.h"

// Built with QELVAR_UNNAMED_FILES, the output file uses Linux's O_TMPFILE (a
// file without a name until it is linked), O_PATH and /proc/self/fd; without
// it, a temporary name serves every output.
#ifndef QELVAR_UNNAMED_FILES
#define QELVAR_UNNAMED_FILES 0
#endif

namespace qelvar {
namespace {

// The permission bits an output may carry: read, write and execute for
// user, group and other, never set-user-ID, set-group-ID or sticky.
constexpr mode_t PERMISSION_BITS = S_IRWXU | S_IRWXG | S_IRWXO;
constexpr mode_t GROUP_BITS = S_IRWXG;

// As many as the system follows in one path.
constexpr int MOST_LINKS_FOLLOWED = 40;

// Temporary names keep this much of the output's name, so that a name left
// by SIGKILL says whose it was and still fits any file system.
constexpr size_t KEPT_NAME_LENGTH = 200;

constexpr char ACCESS_ACL[] = "system.posix_acl_access";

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

// Why the output is refused, `output` being null for one that does not
// exist yet. Of the refusals, "same file" comes first: `c f f > f` names the
// input twice, and that is the mistake to report.
std::optional<OutputRefusal> refusal(const struct stat& input, const struct stat* output) {
  struct stat console;
  struct stat standard_input;
  const bool console_known = fstat(STDOUT_FILENO, &console) == 0;
  if (output != nullptr) {
    if (is_same_file(input, *output)) return OutputRefusal::same_file;
    if (console_known && is_console(console, *output)) return OutputRefusal::output_is_console;
    // Nobody would read what the run writes there: it would wait for good.
    if (fstat(STDIN_FILENO, &standard_input) == 0 && S_ISFIFO(standard_input.st_mode) &&
        same_inode(standard_input, *output)) {
      return OutputRefusal::output_is_standard_input;
    }
  }
  // The console text would be read back as data.
  if (console_known && is_same_file(input, console)) return OutputRefusal::console_is_input;
  return std::nullopt;
}

// Only these say that the user may not make a file in the directory at all,
// where an existing output may still be written in place. Any other failure
// (no descriptor left, a full disk or quota) says nothing of the kind.
bool is_refusal_for_permission(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

// Splits `path` into its directory and its last part; false for a last part
// that names no file of its own ("", "." or "..").
bool split_path(const std::string& path, std::string& folder, std::string& leaf) {
  const size_t slash = path.rfind('/');
  leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  return !leaf.empty() && leaf != "." && leaf != "..";
}

// The directory as the system resolves it, symbolic links and all.
Descriptor open_directory(const std::string& folder) {
#if QELVAR_UNNAMED_FILES
  // Needs no permission to read the directory's names.
  return Descriptor(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
#else
  return Descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
#endif
}

#if QELVAR_UNNAMED_FILES
std::string descriptor_path(int descriptor) {
  return "/proc/self/fd/" + std::to_string(descriptor);
}

// A path-only descriptor of the file open as `descriptor`, straight from it
// (open_tree without a clone is an O_PATH open, here of the descriptor
// itself), which spares the walk through /proc; -1 where the system has no
// such call or refuses it.
int path_only_descriptor(int descriptor) {
#ifdef SYS_open_tree
  // open_tree's OPEN_TREE_CLOEXEC is O_CLOEXEC.
  return static_cast<int>(syscall(SYS_open_tree, descriptor, "", O_CLOEXEC | AT_EMPTY_PATH));
#else
  (void)descriptor;
  errno = ENOSYS;
  return -1;
#endif
}

// True where the system lets this process link a descriptor of its own by
// itself (linkat with AT_EMPTY_PATH: with CAP_DAC_READ_SEARCH, and for the
// descriptors a process opened itself from Linux 6.10 on). Asked with a link
// to ".", which can never be made: where linking is allowed it fails for the
// name, with EEXIST, and otherwise before it, with ENOENT.
bool links_descriptors_itself(int descriptor, int directory) {
  return linkat(descriptor, "", directory, ".", AT_EMPTY_PATH) != 0 && errno == EEXIST;
}
#endif

// Where the file that `name` was opened as may lie: the path the system
// gives for the open descriptor, or, where it gives none, the path that
// `name` leads to once the links in its last part are followed. Either is
// only a guess until the file found there proves to be the one opened.
std::string guess_opened_path(int descriptor, const char* name) {
  char target[PATH_MAX];
#if QELVAR_UNNAMED_FILES
  const ssize_t opened = readlink(descriptor_path(descriptor).c_str(), target, sizeof target);
  if (opened > 0 && target[0] == '/' && static_cast<size_t>(opened) < sizeof target) {
    return std::string(target, static_cast<size_t>(opened));
  }
#else
  (void)descriptor;
#endif
  std::string path = name;
  for (int followed = 0; followed < MOST_LINKS_FOLLOWED; ++followed) {
    const ssize_t length = readlink(path.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<size_t>(length) == sizeof target) break;
    std::string next(target, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    if (next.front() != '/' && slash != std::string::npos) next.insert(0, path, 0, slash + 1);
    path = std::move(next);
  }
  return path;
}

// The mount a file lies on, where the system says: a file mounted over a
// name shares the device of the directory when both come from one file
// system, and only the mount tells them apart.
std::optional<uint64_t> mount_of(int directory, const char* path, int flags) {
#ifdef STATX_MNT_ID
  struct statx status;
  if (statx(directory, path, flags, STATX_MNT_ID, &status) == 0 &&
      (status.stx_mask & STATX_MNT_ID) != 0) {
    return status.stx_mnt_id;
  }
#else
  (void)directory, (void)path, (void)flags;
#endif
  return std::nullopt;
}

// True when `leaf` in `directory` is the file `opened` itself, not a file
// mounted over the name, and the user may replace it there.
bool is_replaceable_there(int directory, const std::string& leaf, const struct stat& opened) {
  struct stat named;
  struct stat folder;
  if (fstatat(directory, leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !same_inode(named, opened) || fstat(directory, &folder) != 0 ||
      folder.st_dev != named.st_dev) {
    return false;
  }
  const auto file_mount = mount_of(directory, leaf.c_str(), AT_SYMLINK_NOFOLLOW);
  const auto folder_mount = mount_of(directory, "", AT_EMPTY_PATH);
  if (file_mount && folder_mount && *file_mount != *folder_mount) return false;
  // In a sticky directory (/tmp) only the owner of a file or of the
  // directory may replace the file.
  const uid_t user = geteuid();
  return (folder.st_mode & S_ISVTX) == 0 || user == 0 || named.st_uid == user ||
         folder.st_uid == user;
}

// True while `leaf` in `directory` is still the file `opened`.
bool is_still_there(int directory, const std::string& leaf, const struct stat& opened) {
  struct stat named;
  return fstatat(directory, leaf.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         same_inode(named, opened);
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

// Gives `from` the name `to` in `directory` only while `to` is free; false
// with EEXIST when something has taken it.
bool rename_if_free(int directory, const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  if (renameat2(directory, from.c_str(), directory, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL) return false;
#endif
  // A file system without that rename still refuses a link over a name.
  if (linkat(directory, from.c_str(), directory, to.c_str(), 0) != 0) return false;
  unlinkat(directory, from.c_str(), 0);
  return true;
}

// Of the flags that F_SETFL changes, the output is opened with O_NONBLOCK
// alone, so setting none clears it with no need to ask for the others.
bool clear_nonblocking(int descriptor) { return fcntl(descriptor, F_SETFL, 0) == 0; }

mode_t current_umask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    reset();
    descriptor_ = other.release();
  }
  return *this;
}

int Descriptor::release() { return std::exchange(descriptor_, -1); }

void Descriptor::reset() {
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
}

bool Descriptor::close() {
  const bool closed = descriptor_ >= 0 && ::close(descriptor_) == 0;
  descriptor_ = -1;
  return closed;
}

OutputFile::~OutputFile() {
  // Finished, or never opened: nothing is left to discard.
  if (placement_ == Placement::none && !file_ && !unnamed_ && !replaced_file_ && !directory_) {
    return;
  }
  const SignalsHeld held;
  stop_watching_output();
  discard();
}

std::optional<OutputRefusal> OutputFile::open(const char* name, const struct stat& input) {
  input_ = input;
  umask_ = current_umask();
  // Opening a FIFO for writing waits for a reader; the first open does not.
  Descriptor opened(::open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!opened && errno == ENXIO) {
    // A FIFO without a reader. The wait stays interruptible, and the name is
    // checked before it so that the run never waits on a FIFO it refuses;
    // what the second open gives is checked again below.
    struct stat named;
    if (stat(name, &named) == 0) {
      if (const auto refused = refusal(input, &named)) return refused;
    }
    opened = Descriptor(::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (!opened) return OutputRefusal::unable_to_open;
  } else if (!opened) {
    if (errno != ENOENT) return OutputRefusal::unable_to_open;
    if (const auto refused = refusal(input, nullptr)) return refused;
    return open_new(name);
  } else if (!clear_nonblocking(opened.get())) {
    return OutputRefusal::unable_to_open;
  }
  return open_existing(std::move(opened), name);
}

// A name that did not exist: the new file is made in the directory the name
// lies in, and the name is given there at the end only while it is free.
// Nothing at the name is followed, now or then: a link there now leads
// nowhere (the open found nothing) or appeared since, and is refused.
std::optional<OutputRefusal> OutputFile::open_new(const char* name) {
  std::string folder;
  if (!split_path(name, folder, leaf_)) return OutputRefusal::unable_to_open;
  directory_ = open_directory(folder);
  struct stat named;
  if (!directory_ || fstatat(directory_.get(), leaf_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 ||
      errno != ENOENT || make_beside() != Made::made) {
    return OutputRefusal::unable_to_open;
  }
  return std::nullopt;
}

std::optional<OutputRefusal> OutputFile::open_existing(Descriptor opened, const char* name) {
  struct stat status;
  if (fstat(opened.get(), &status) != 0) return OutputRefusal::unable_to_open;
  if (const auto refused = refusal(input_, &status)) return refused;
  if (!S_ISREG(status.st_mode)) {
    if (!write_in_place(std::move(opened), status)) return OutputRefusal::unable_to_open;
    return std::nullopt;
  }
  // The file is found again by its name in the directory the system
  // reached. One that has no name there any more, or is mounted over it,
  // is written in place, and so is one in a directory that refuses a new
  // file for permission. The name as given is the first guess: it is right
  // unless its last part is a symbolic link, and it costs no walk through
  // /proc.
  Found found = Found::elsewhere;
  if (status.st_nlink > 0) {
    found = find_opened_file(name, status);
    if (found == Found::elsewhere) {
      found = find_opened_file(guess_opened_path(opened.get(), name), status);
    }
  }
  if (found == Found::failed) return OutputRefusal::unable_to_open;
  if (found == Found::replaceable) {
    const Made made = make_beside();
    if (made == Made::made) {
      replaced_ = status;
      replaced_file_ = std::move(opened);
      return std::nullopt;
    }
    if (made == Made::failed) return OutputRefusal::unable_to_open;
  }
  directory_.reset();
  if (!write_in_place(std::move(opened), status)) return OutputRefusal::unable_to_open;
  return std::nullopt;
}

// Looks for the opened file at `path`, in the directory that the system
// reaches for it; on finding it there, replaceable, that directory is kept.
OutputFile::Found OutputFile::find_opened_file(const std::string& path, const struct stat& opened) {
  std::string folder;
  if (!split_path(path, folder, leaf_)) return Found::elsewhere;
  directory_ = open_directory(folder);
  if (!directory_) {
    return is_refusal_for_permission(errno) || errno == ENOENT || errno == ENOTDIR
               ? Found::elsewhere
               : Found::failed;
  }
  if (is_replaceable_there(directory_.get(), leaf_, opened)) return Found::replaceable;
  directory_.reset();
  return Found::elsewhere;
}

OutputFile::Made OutputFile::make_beside() {
#if QELVAR_UNNAMED_FILES
  const Made unnamed = make_unnamed();
  // EOPNOTSUPP: a file system without unnamed files; EISDIR: a kernel that
  // does not know them; ENOENT: no /proc to link one through.
  if (unnamed == Made::made || (errno != EOPNOTSUPP && errno != EISDIR && errno != ENOENT)) {
    return unnamed;
  }
#endif
  return make_temporary_name();
}

OutputFile::Made OutputFile::make_unnamed() {
#if QELVAR_UNNAMED_FILES
  Descriptor file(openat(directory_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode_to_make()));
  if (!file) return is_refusal_for_permission(errno) ? Made::refused_for_permission : Made::failed;
  // Linking the file to its name comes after its descriptor is closed, so
  // a path-only descriptor of it is kept for that. Where the system links
  // such a descriptor by itself, neither step goes through /proc.
  unnamed_ = Descriptor(path_only_descriptor(file.get()));
  link_through_proc_ = !unnamed_ || !links_descriptors_itself(unnamed_.get(), directory_.get());
  if (link_through_proc_) {
    unnamed_ = Descriptor(::open(descriptor_path(file.get()).c_str(), O_PATH | O_CLOEXEC));
  }
  if (!unnamed_) {
    const int error = errno;
    file.reset();
    errno = error;
    return Made::failed;
  }
  set_permissions(file.get());
  file_ = std::move(file);
  placement_ = Placement::unnamed;
  return Made::made;
#else
  errno = EOPNOTSUPP;
  return Made::failed;
#endif
}

OutputFile::Made OutputFile::make_temporary_name() {
  const mode_t mode = mode_to_make();
  // The name is registered for removal before a signal can see it.
  const SignalsHeld held;
  const bool made = with_temporary_name(leaf_, temporary_, [&](const std::string& candidate) {
    file_ = Descriptor(openat(directory_.get(), candidate.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    return static_cast<bool>(file_);
  });
  if (!made) return is_refusal_for_permission(errno) ? Made::refused_for_permission : Made::failed;
  watch_temporary_name(directory_.get(), temporary_.c_str());
  placement_ = Placement::temporary_name;
  set_permissions(file_.get());
  return Made::made;
}

// The bits the new file is made with: the input's less the umask, and no
// group bits until the group is the input's.
mode_t OutputFile::mode_to_make() const {
  return input_.st_mode & PERMISSION_BITS & ~umask_ & ~GROUP_BITS;
}

// The new file was made without group bits. It takes the input's group where
// the user may give a file that group, and only then the input's group bits.
// A default ACL of the directory gave it entries the input never had, and
// kept the umask from applying: the ACL goes, and the mode is set in full.
void OutputFile::set_permissions(int descriptor) const {
  const bool acl_gone =
      fremovexattr(descriptor, ACCESS_ACL) == 0 || errno == ENODATA || errno == EOPNOTSUPP;
  mode_t mode = input_.st_mode & PERMISSION_BITS & ~umask_;
  // While an ACL stays, group bits would grant its entries that much.
  if (!acl_gone || fchown(descriptor, static_cast<uid_t>(-1), input_.st_gid) != 0) {
    mode &= ~GROUP_BITS;
  }
  fchmod(descriptor, mode);
}

// Narrows a regular file that grants more than the input (a bit the input
// lacks, a special bit, an ACL) and only then empties it, so that it is
// never wider than the input while it holds the run's data; a file that
// cannot be narrowed is refused untouched.
bool OutputFile::write_in_place(Descriptor opened, const struct stat& status) {
  if (S_ISREG(status.st_mode)) {
    const mode_t allowed = input_.st_mode & PERMISSION_BITS;
    if ((status.st_mode & 07777 & ~allowed) != 0 &&
        fchmod(opened.get(), status.st_mode & allowed) != 0) {
      return false;
    }
    if (fgetxattr(opened.get(), ACCESS_ACL, nullptr, 0) >= 0 &&
        fremovexattr(opened.get(), ACCESS_ACL) != 0) {
      return false;
    }
    if (ftruncate(opened.get(), 0) != 0) return false;
    const SignalsHeld held;
    watch_output_in_place(opened.get());
  }
  file_ = std::move(opened);
  placement_ = Placement::in_place;
  return true;
}

bool OutputFile::write(const uint8_t* source, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(file_.get(), source, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    source += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool OutputFile::finish() && {
  // No signal may find the name half given, or a descriptor number that
  // has been closed and could be reused. One that came while the file was
  // written and closed ends the run before the name is given, undoing what
  // is watched.
  SignalsHeld held;
  if (placement_ == Placement::none) return false;
  if (placement_ == Placement::in_place) held.deliver_pending_signal();
  const bool closed = file_.close();
  if (closed && placement_ != Placement::in_place) held.deliver_pending_signal();
  stop_watching_output();
  const bool named = closed && give_name();
  if (named) {
    placement_ = Placement::none;
    held.keep_to_the_end();
  }
  discard();
  return named;
}

bool OutputFile::give_name() {
  if (placement_ == Placement::in_place) return true;
  return replaced_ ? replace_opened_file() : give_free_name();
}

#if QELVAR_UNNAMED_FILES
bool OutputFile::link_unnamed(const std::string& name) const {
  if (!link_through_proc_) {
    return linkat(unnamed_.get(), "", directory_.get(), name.c_str(), AT_EMPTY_PATH) == 0;
  }
  return linkat(AT_FDCWD, descriptor_path(unnamed_.get()).c_str(), directory_.get(), name.c_str(),
                AT_SYMLINK_FOLLOW) == 0;
}
#endif

bool OutputFile::give_free_name() {
#if QELVAR_UNNAMED_FILES
  if (placement_ == Placement::unnamed) return link_unnamed(leaf_);
#endif
  return rename_if_free(directory_.get(), temporary_, leaf_);
}

bool OutputFile::replace_opened_file() {
#if QELVAR_UNNAMED_FILES
  if (placement_ == Placement::unnamed) {
    // A link cannot replace a name, so the file gets a temporary name first.
    // Only SIGKILL can fall between the two steps, and then leaves a
    // temporary name that says what it is.
    const auto link_as = [&](const std::string& as) { return link_unnamed(as); };
    if (!with_temporary_name(leaf_, temporary_, link_as)) return false;
    placement_ = Placement::temporary_name;
  }
#endif
  return is_still_there(directory_.get(), leaf_, *replaced_) &&
         renameat(directory_.get(), temporary_.c_str(), directory_.get(), leaf_.c_str()) == 0;
}

void OutputFile::discard() {
  if (placement_ == Placement::temporary_name) unlinkat(directory_.get(), temporary_.c_str(), 0);
  placement_ = Placement::none;
  file_.reset();
  unnamed_.reset();
  replaced_file_.reset();
  directory_.reset();
}

}  // namespace qelvar
