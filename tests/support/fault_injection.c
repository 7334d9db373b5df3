/* Faults that the tests cannot bring about for real, injected into a run of
 * qelvar by preloading this library. Each is switched on by an environment
 * variable of the test's run; qelvar itself reads none.
 *
 *   QELVAR_FAULT_NO_UNNAMED_FILES  the file system offers no unnamed files
 *                                  (O_TMPFILE fails as on a file system
 *                                  without them)
 *   QELVAR_FAULT_FAILING_STAT      every status query by name fails with EIO
 *                                  (one by descriptor still works)
 *   QELVAR_FAULT_SWAP_AFTER_ENXIO  PATH: the first open that fails with ENXIO
 *                                  (a FIFO without a reader) is followed by
 *                                  moving PATH over the name that was opened,
 *                                  a race won at will
 *
 * No <sys/stat.h>: its declarations would clash with the replacements. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int is_set(const char* name) { return getenv(name) != NULL; }

/* dlsym gives a data pointer; copying it keeps the conversion defined. */
static void* next_symbol(const char* name) { return dlsym(RTLD_NEXT, name); }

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
  if ((flags & O_TMPFILE) == O_TMPFILE && is_set("QELVAR_FAULT_NO_UNNAMED_FILES")) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const int opened = next_openat(directory, path, flags, mode);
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
    Function real;                                     \
    void* symbol = next_symbol(#name);                 \
    memcpy(&real, &symbol, sizeof real);               \
    return stat_fails(path) ? -1 : real(path, status); \
  }
#define STATAT_REPLACEMENT(name)                                         \
  int name(int directory, const char* path, void* status, int flags) {   \
    typedef int (*Function)(int, const char*, void*, int);               \
    Function real;                                                       \
    void* symbol = next_symbol(#name);                                   \
    memcpy(&real, &symbol, sizeof real);                                 \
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
  Function real;
  void* symbol = next_symbol("statx");
  memcpy(&real, &symbol, sizeof real);
  return stat_fails(path) ? -1 : real(directory, path, flags, mask, status);
}
