// How a run meets the signals and descriptors it inherits. A packed file has
// no end marker, so a run cut short must not leave what it wrote where it
// could pass for a whole file: the output takes its name only when the run
// ends (see output_file.h), and a signal that ends the run first undoes what
// the run made under a name of its own.
#pragma once

#include <signal.h>

namespace qelvar {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed (for
// reading on 0, for writing on 1 and 2), so that no file the run opens can
// take the place of the console.
void take_standard_descriptors();

// Ignores SIGPIPE, so that a console nobody reads cannot end the run, and
// SIGXFSZ, so that a file-size limit fails a write instead of ending the run
// without a word. Catches every other signal whose default action ends the
// process: the handler undoes the watched output (see below) with every one
// of those signals held, then ends the process by the same signal under the
// action it had before. A signal that the parent set to be ignored stays
// ignored. The signals that the C library keeps for its threads (32 and 33
// with glibc), which it lets no program catch and which would end the run at
// once, are held for the whole run.
void install_signal_handlers();

// Holds every signal that install_signal_handlers catches for its lifetime,
// so that none can fall between two steps that must go together, such as
// making a file and registering it for removal.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

  // A signal that came while they were held ends the run here, undoing what
  // is watched; without one this returns at once.
  void deliver_pending_signal();
  // They stay held until the process ends: the run's output has its name,
  // and the run ends as finished whatever comes.
  void keep_to_the_end() { kept_ = true; }

 private:
  sigset_t newly_held_;  // those that were not held already
  bool kept_ = false;
};

// What a signal undoes, registered with the signals held. The name is copied,
// so the caller's string need not outlive the watch; `directory` must stay
// open while it is watched.
//
// A temporary name of the run's own, removed.
void watch_temporary_name(int directory, const char* name);
// A regular output written in place, emptied through the run's descriptor:
// truncation needs no name, so a renamed output or directory is no obstacle.
void watch_output_in_place(int descriptor);
// After this a signal undoes nothing.
void stop_watching_output();

}  // namespace qelvar
