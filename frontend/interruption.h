// How a run meets the signals and descriptors it inherits. A packed file has
// no end marker, so a run cut short would leave a file that restores without
// an error: an interrupted run removes the output it was writing instead.
#pragma once

#include <signal.h>
#include <sys/types.h>

namespace qelvar {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed (for
// reading on 0, for writing on 1 and 2), so that no file the run opens can
// take the place of the console.
void take_standard_descriptors();

// Ignores SIGPIPE, so that a console nobody reads cannot end the run, and
// catches SIGINT, SIGTERM and SIGHUP, which remove the output registered with
// watch_output and then end the process by the same signal. A signal that
// the parent set to be ignored stays ignored.
void install_signal_handlers();

// Holds SIGINT, SIGTERM and SIGHUP back for its lifetime, so that a signal
// cannot fall between opening the output and registering it.
class InterruptionsHeld {
 public:
  InterruptionsHeld();
  ~InterruptionsHeld();
  InterruptionsHeld(const InterruptionsHeld&) = delete;
  InterruptionsHeld& operator=(const InterruptionsHeld&) = delete;

 private:
  sigset_t previous_;
};

// Registers the regular file that `name` leads to (device and inode as the
// run opened it) for removal on interruption. `name` must outlive the run;
// call with interruptions held.
void watch_output(const char* name, dev_t device, ino_t inode);

// After this an interruption removes nothing.
void stop_watching_output();

}  // namespace qelvar
