#include "interruption.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace qelvar {
namespace {

// The signals whose default action ends the process and that a process may
// catch; SIGPIPE and SIGXFSZ are ignored instead, and the real-time signals
// are added when the set is made.
constexpr int ENDING_SIGNALS[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1,
    SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,  SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// Faults that the processor raises again when the handler returns, since the
// failing instruction runs again: the action the run found then reports the
// fault where it happened (a core dump, or a sanitizer's report).
constexpr int FAULTS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

enum WatchKind : sig_atomic_t { nothing_watched, temporary_name, output_in_place };

// Written only with the signals held, read only by the handler.
struct Watch {
  int directory = -1;
  int descriptor = -1;
  char name[NAME_MAX + 1] = {};
};
Watch watch;
volatile sig_atomic_t watch_kind = nothing_watched;

sigset_t caught_signals;
struct sigaction previous_actions[NSIG];

bool is_fault(int signal_number, const siginfo_t* info) {
  // Positive codes come from the processor; a signal sent with kill or raise
  // has a code of 0 or below and is not raised again by returning.
  if (info == nullptr || info->si_code <= 0 || info->si_code == SI_KERNEL) return false;
  for (const int fault : FAULTS) {
    if (fault == signal_number) return true;
  }
  return false;
}

// Async-signal-safe work only; errno is the interrupted code's.
void undo_output() {
  const int saved_errno = errno;
  switch (watch_kind) {
    case temporary_name:
      unlinkat(watch.directory, watch.name, 0);
      break;
    case output_in_place:
      // Nothing that looks like the start of a whole file stays behind.
      ftruncate(watch.descriptor, 0);
      break;
    default:
      break;
  }
  watch_kind = nothing_watched;
  errno = saved_errno;
}

// The other caught signals are held while this runs (the action's mask), so
// a second signal cannot cut the clean-up short; it is delivered after the
// return and finds nothing left to undo.
void undo_output_and_end(int signal_number, siginfo_t* info, void*) {
  undo_output();
  sigaction(signal_number, &previous_actions[signal_number], nullptr);
  // The raised signal waits, held, until the handler returns.
  if (!is_fault(signal_number, info)) raise(signal_number);
}

// The system's own signal set, as its rt_sigprocmask takes it: bit n - 1
// stands for signal n.
using SystemSignalSet = uint64_t;

SystemSignalSet system_set_of(int signal_number) {
  return SystemSignalSet{1} << (signal_number - 1);
}

SystemSignalSet ending_system_set() {
  SystemSignalSet set = 0;
  for (const int signal_number : ENDING_SIGNALS) set |= system_set_of(signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX && signal_number <= 64;
       ++signal_number) {
    set |= system_set_of(signal_number);
  }
  return set;
}

sigset_t ending_signal_set() {
  const SystemSignalSet ending = ending_system_set();
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number = 1; signal_number <= 64; ++signal_number) {
    if ((ending & system_set_of(signal_number)) != 0) sigaddset(&set, signal_number);
  }
  return set;
}

// glibc keeps the first real-time signals of the system, below SIGRTMIN, for
// its threads: its sigaction refuses them and its sigprocmask leaves them out
// of every set, and no handler is installed for them in a program that never
// starts a thread, so they end it at once. The system call holds them.
SystemSignalSet signals_the_c_library_keeps() {
  SystemSignalSet kept = 0;
#ifdef __SIGRTMIN
  for (int signal_number = __SIGRTMIN; signal_number < SIGRTMIN && signal_number <= 64;
       ++signal_number) {
    kept |= system_set_of(signal_number);
  }
#endif
  return kept;
}

// Changes the signals held through the system call itself, which takes the
// signals that the C library keeps too, and gives the set held before. Where
// the call fails that is all of `set`, so that nothing this call did not
// hold is let go after it.
SystemSignalSet change_held_signals(int how, SystemSignalSet set) {
  SystemSignalSet previous = set;
#ifdef SYS_rt_sigprocmask
  if (syscall(SYS_rt_sigprocmask, how, &set, &previous, sizeof set) != 0) previous = set;
#else
  (void)how;
#endif
  return previous;
}

bool is_closed(int descriptor) { return fcntl(descriptor, F_GETFD) == -1 && errno == EBADF; }

// One call sets the handler and gives the action it replaced; a signal the
// parent set to be ignored (nohup, a background job of a shell) gets that
// action back at once. The signals are held meanwhile, so none can find the
// handler in place before the action it replaced is known: set back to be
// ignored, one that came meanwhile is discarded.
void catch_unless_ignored(int signal_number, const struct sigaction& action) {
  struct sigaction& previous = previous_actions[signal_number];
  if (sigaction(signal_number, &action, &previous) != 0) return;
  if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN) {
    sigaction(signal_number, &previous, nullptr);
    return;
  }
  sigaddset(&caught_signals, signal_number);
}

}  // namespace

void take_standard_descriptors() {
  // One poll finds all that are closed: it marks each of them invalid.
  pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  const bool polled = poll(standard, 3, 0) >= 0;
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    const bool closed =
        polled ? (standard[descriptor].revents & POLLNVAL) != 0 : is_closed(descriptor);
    if (!closed) continue;
    // The lowest free descriptor is the one just found closed.
    const int opened = open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != descriptor) {
      dup2(opened, descriptor);
      close(opened);
    }
  }
}

void install_signal_handlers() {
  const SystemSignalSet ending = ending_system_set();
  // Those the C library keeps stay held for the run; the others only until
  // their handlers are in place, unless the parent held them already.
  const SystemSignalSet held_before =
      change_held_signals(SIG_BLOCK, ending | signals_the_c_library_keeps());
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  sigemptyset(&caught_signals);
  struct sigaction action = {};
  action.sa_sigaction = undo_output_and_end;
  action.sa_mask = ending_signal_set();
  // A caught signal must not fail a read or a write with EINTR.
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  for (const int signal_number : ENDING_SIGNALS) catch_unless_ignored(signal_number, action);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    catch_unless_ignored(signal_number, action);
  }
  change_held_signals(SIG_UNBLOCK, ending & ~held_before);
}

// Held and let go with SIG_BLOCK and SIG_UNBLOCK of their own set only: the
// C library's SIG_SETMASK would let go of the signals it keeps, too.
SignalsHeld::SignalsHeld() {
  sigset_t previous;
  sigprocmask(SIG_BLOCK, &caught_signals, &previous);
  sigemptyset(&newly_held_);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&caught_signals, signal_number) == 1 &&
        sigismember(&previous, signal_number) == 0) {
      sigaddset(&newly_held_, signal_number);
    }
  }
}

SignalsHeld::~SignalsHeld() {
  if (!kept_ && sigisemptyset(&newly_held_) == 0) sigprocmask(SIG_UNBLOCK, &newly_held_, nullptr);
}

void SignalsHeld::deliver_pending_signal() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&newly_held_, signal_number) == 1 &&
        sigismember(&pending, signal_number) == 1) {
      // The handler runs as soon as the signal is let go, and ends the run.
      sigprocmask(SIG_UNBLOCK, &newly_held_, nullptr);
      sigprocmask(SIG_BLOCK, &newly_held_, nullptr);
      return;
    }
  }
}

void watch_temporary_name(int directory, const char* name) {
  watch.directory = directory;
  std::strncpy(watch.name, name, sizeof watch.name - 1);
  watch_kind = temporary_name;
}

void watch_output_in_place(int descriptor) {
  watch.descriptor = descriptor;
  watch_kind = output_in_place;
}

void stop_watching_output() { watch_kind = nothing_watched; }

}  // namespace qelvar
