#include "interruption.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qelvar {
namespace {

constexpr int INTERRUPTIONS[] = {SIGINT, SIGTERM, SIGHUP};

// Written only while the interruptions are held, read only by the handler.
struct WatchedOutput {
  const char* name = nullptr;
  dev_t device = 0;
  ino_t inode = 0;
};
WatchedOutput watched_output;
volatile sig_atomic_t output_is_watched = 0;

sigset_t interruption_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : INTERRUPTIONS) sigaddset(&set, signal_number);
  return set;
}

// Async-signal-safe work only. The name is removed only while it is itself
// the file the run opened: a name that has been replaced, or that is a
// symbolic link to the file, is left alone, as is anything not regular.
void remove_output_and_end(int signal_number) {
  if (output_is_watched != 0) {
    struct stat status;
    if (lstat(watched_output.name, &status) == 0 && S_ISREG(status.st_mode) &&
        status.st_dev == watched_output.device && status.st_ino == watched_output.inode) {
      unlink(watched_output.name);
    }
  }
  // The signal is blocked while its handler runs; it is delivered again, with
  // the default action, as soon as the handler returns.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

bool is_closed(int descriptor) { return fcntl(descriptor, F_GETFD) == -1 && errno == EBADF; }

}  // namespace

void take_standard_descriptors() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (!is_closed(descriptor)) continue;
    // The lowest free descriptor is the one just found closed.
    const int opened = open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != descriptor) {
      dup2(opened, descriptor);
      close(opened);
    }
  }
}

void install_signal_handlers() {
  signal(SIGPIPE, SIG_IGN);
  struct sigaction action = {};
  action.sa_handler = remove_output_and_end;
  action.sa_mask = interruption_set();
  // A caught signal must not fail a read or a write with EINTR.
  action.sa_flags = SA_RESTART;
  for (const int signal_number : INTERRUPTIONS) {
    struct sigaction previous = {};
    if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
      continue;  // nohup, or a background job of a shell
    }
    sigaction(signal_number, &action, nullptr);
  }
}

InterruptionsHeld::InterruptionsHeld() {
  const sigset_t set = interruption_set();
  sigprocmask(SIG_BLOCK, &set, &previous_);
}

InterruptionsHeld::~InterruptionsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

void watch_output(const char* name, dev_t device, ino_t inode) {
  watched_output = {name, device, inode};
  output_is_watched = 1;
}

void stop_watching_output() { output_is_watched = 0; }

}  // namespace qelvar
