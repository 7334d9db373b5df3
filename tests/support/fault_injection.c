/* Faults that the tests cannot bring about for real, injected into a run of
 * qelvar by preloading this library. Each is switched on by an environment
 * variable of the test's run; qelvar itself reads none.
 *
 *   QELVAR_FAULT_NO_UNNAMED_FILES  the file system offers no unnamed files
 *                                  (O_TMPFILE fails as on a file system
 *                                  without them)
 *   QELVAR_FAULT_NO_DESCRIPTOR_LINKS  a descriptor cannot be linked by
 *                                  itself (linkat with AT_EMPTY_PATH fails
 *                                  with ENOENT, as it does without
 *                                  CAP_DAC_READ_SEARCH before Linux 6.10)
 *   QELVAR_FAULT_NO_PROC           no /proc is mounted (an open of a path
 *                                  under /proc fails with ENOENT)
 *   QELVAR_FAULT_FAILING_STAT      every status query by name fails with EIO
 *                                  (one by descriptor still works)
 *   QELVAR_FAULT_SWAP_AFTER_ENXIO  PATH: the first open that fails with ENXIO
 *                                  (a FIFO without a reader) is followed by
 *                                  moving PATH over the name that was opened,
 *                                  a race won at will
 *   QELVAR_FAULT_CREATE_FAILS      N: every open that would make a file
 *                                  (O_CREAT or O_TMPFILE) fails with errno N
 *   QELVAR_FAULT_STOP_AT           POINT: the run stops itself with SIGSTOP
 *                                  once, at POINT, so that a test can act
 *                                  there and let it go on with SIGCONT:
 *                                  "missing" right after the first open that
 *                                  fails with ENOENT, "close" before closing
 *                                  the new file the run writes (unnamed, or
 *                                  under its temporary name), "link" before
 *                                  a link, "rename" before a rename
 *
 * No <sys/stat.h>: its declarations would clash with the replacements. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int is_set(const char* name) { return getenv(name) != NULL; }

/* Stops the run at `point` when that is the one the test asked for, the
 * first time only. errno is the caller's. */
static void stop_at(const char* point) {
  static int stopped;
  const char* wanted = getenv("QELVAR_FAULT_STOP_AT");
  if (stopped || wanted == NULL || strcmp(wanted, point) != 0) return;
  stopped = 1;
  const int saved = errno;
  raise(SIGSTOP);
  errno = saved;
}

/* dlsym gives a data pointer; copying it keeps the conversion defined. */
static void* next_symbol(const char* name) { return dlsym(RTLD_NEXT, name); }
#define NEXT_FUNCTION(Type, name)    \
  Type real;                         \
  void* symbol = next_symbol(#name); \
  memcpy(&real, &symbol, sizeof real)

typedef int (*OpenAtFunction)(int, const char*, int, ...);

static int next_openat(int directory, const char* path, int flags, unsigned mode) {
  static OpenAtFunction real;
  if (real == NULL) {
    void* symbol = next_symbol("openat");
    memcpy(&real, &symbol, sizeof real);
  }
  return real(directory, path, flags, mode);
}

static int faulty_openat(int directory, const char* path, int flags, unsigned mode) {
  static int swapped;
  const int makes_a_file = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  if ((flags & O_TMPFILE) == O_TMPFILE && is_set("QELVAR_FAULT_NO_UNNAMED_FILES")) {
    errno = EOPNOTSUPP;
    return -1;
  }
  if (is_set("QELVAR_FAULT_NO_PROC") && strncmp(path, "/proc/", 6) == 0) {
    errno = ENOENT;
    return -1;
  }
  const char* create_fails = getenv("QELVAR_FAULT_CREATE_FAILS");
  if (makes_a_file && create_fails != NULL) {
    errno = atoi(create_fails);
    return -1;
  }
  const int opened = next_openat(directory, path, flags, mode);
  if (opened < 0 && errno == ENOENT) stop_at("missing");
  const char* swap = getenv("QELVAR_FAULT_SWAP_AFTER_ENXIO");
  if (opened < 0 && errno == ENXIO && swap != NULL && !swapped) {
    swapped = 1;
    rename(swap, path);
    errno = ENXIO;
  }
  return opened;
}

static unsigned mode_argument(int flags, va_list arguments) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, unsigned)
                                                                    : 0;
}

#define OPEN_REPLACEMENT(name)                             \
  int name(const char* path, int flags, ...) {             \
    va_list arguments;                                     \
    va_start(arguments, flags);                            \
    const unsigned mode = mode_argument(flags, arguments); \
    va_end(arguments);                                     \
    return faulty_openat(AT_FDCWD, path, flags, mode);     \
  }
#define OPENAT_REPLACEMENT(name)                              \
  int name(int directory, const char* path, int flags, ...) { \
    va_list arguments;                                        \
    va_start(arguments, flags);                               \
    const unsigned mode = mode_argument(flags, arguments);    \
    va_end(arguments);                                        \
    return faulty_openat(directory, path, flags, mode);       \
  }
OPEN_REPLACEMENT(open)
OPEN_REPLACEMENT(open64)
OPENAT_REPLACEMENT(openat)
OPENAT_REPLACEMENT(openat64)

/* A query by descriptor (an empty path with AT_EMPTY_PATH) goes through. */
static int stat_fails(const char* path) {
  if (!is_set("QELVAR_FAULT_FAILING_STAT") || path == NULL || path[0] == '\0') return 0;
  errno = EIO;
  return 1;
}

#define STAT_REPLACEMENT(name)                         \
  int name(const char* path, void* status) {           \
    typedef int (*Function)(const char*, void*);       \
    NEXT_FUNCTION(Function, name);                     \
    return stat_fails(path) ? -1 : real(path, status); \
  }
#define STATAT_REPLACEMENT(name)                                         \
  int name(int directory, const char* path, void* status, int flags) {   \
    typedef int (*Function)(int, const char*, void*, int);               \
    NEXT_FUNCTION(Function, name);                                       \
    return stat_fails(path) ? -1 : real(directory, path, status, flags); \
  }
STAT_REPLACEMENT(stat)
STAT_REPLACEMENT(stat64)
STAT_REPLACEMENT(lstat)
STAT_REPLACEMENT(lstat64)
STATAT_REPLACEMENT(fstatat)
STATAT_REPLACEMENT(fstatat64)

int statx(int directory, const char* path, int flags, unsigned mask, void* status) {
  typedef int (*Function)(int, const char*, int, unsigned, void*);
  NEXT_FUNCTION(Function, statx);
  return stat_fails(path) ? -1 : real(directory, path, flags, mask, status);
}

/* True for a descriptor open for writing on a file that has no name yet or
 * one of the run's temporary names: not the old output, which the run opens
 * for writing a moment to check it. */
static int writes_the_new_file(int descriptor) {
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) != O_WRONLY) return 0;
  char path[64];
  char target[4096];
  snprintf(path, sizeof path, "/proc/self/fd/%d", descriptor);
  const ssize_t length = readlink(path, target, sizeof target - 1);
  if (length <= 0) return 0;
  target[length] = '\0';
  const char* deleted = " (deleted)";
  const size_t deleted_length = strlen(deleted);
  return strstr(target, ".qelvar-unfinished-") != NULL ||
         ((size_t)length > deleted_length &&
          strcmp(target + length - deleted_length, deleted) == 0);
}

/* The points a test may stop a run at, each before the call itself. */
typedef int (*CloseFunction)(int);
int close(int descriptor) {
  if (writes_the_new_file(descriptor)) stop_at("close");
  NEXT_FUNCTION(CloseFunction, close);
  return real(descriptor);
}

typedef int (*LinkAtFunction)(int, const char*, int, const char*, int);
int linkat(int from_directory, const char* from, int to_directory, const char* to, int flags) {
  /* A link to "." gives no name: with one the run asks whether it may link
   * a descriptor of its own. */
  if (strcmp(to, ".") != 0) stop_at("link");
  if ((flags & AT_EMPTY_PATH) != 0 && is_set("QELVAR_FAULT_NO_DESCRIPTOR_LINKS")) {
    errno = ENOENT;
    return -1;
  }
  NEXT_FUNCTION(LinkAtFunction, linkat);
  return real(from_directory, from, to_directory, to, flags);
}

typedef int (*RenameAtFunction)(int, const char*, int, const char*);
int renameat(int from_directory, const char* from, int to_directory, const char* to) {
  stop_at("rename");
  NEXT_FUNCTION(RenameAtFunction, renameat);
  return real(from_directory, from, to_directory, to);
}

typedef int (*RenameAt2Function)(int, const char*, int, const char*, unsigned);
int renameat2(int from_directory, const char* from, int to_directory, const char* to,
              unsigned flags) {
  stop_at("rename");
  NEXT_FUNCTION(RenameAt2Function, renameat2);
  return real(from_directory, from, to_directory, to, flags);
}
