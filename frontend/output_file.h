// The output of a run, from its opening to the moment it takes its name.
//
// A packed file has no end marker, so a file cut at a block boundary cannot
// be told from a whole one. A regular output is therefore written where no
// name reaches it: a new file in the output's own directory (an unnamed one
// where the file system offers it, else a temporary name of the run's own).
// It takes the output's name only when the run has finished with it, once it
// has been closed without an error; a run that gives up discards it. Until
// then the output's name is as it was, absent or the old file, however the
// run dies.
//
// Only the system follows symbolic links, so that its protections hold (a
// link in a sticky folder that another user made is not followed): the
// output's name is opened once, and what was opened is checked and, for an
// existing regular file, found again in the directory the system reached.
// The name is given there with a link or a rename relative to that
// directory: a name that was free when the run began is given only while it
// is still free, and an existing file is replaced only while it is still the
// file that was opened. The old file stays whole for whoever holds it open
// or reaches it through another hard link.
//
// The new file grants no one more than the input: the input's permission
// bits less the umask, the input's group where the user may give a file that
// group and no group bits otherwise, and no ACL entries.
//
// How each kind of output is met:
// - a symbolic link, /dev/fd/N or /proc/self/fd/N: the file the system
//   reaches through it is replaced; the link stays. A link that leads
//   nowhere is refused: the system would make the file at once.
// - an existing regular file in a directory that refuses a new file for
//   permission or lies on a read-only file system, a file that no longer
//   has a name, or a file mounted over its name: written in place, narrowed
//   to the input's permission bits (no set-user-ID, set-group-ID or sticky
//   bit, no ACL) and emptied first; a signal empties it again.
// - character and block devices, FIFOs and sockets: written in place.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace qelvar {

// A file descriptor that is closed when it goes out of scope.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  ~Descriptor() { reset(); }
  Descriptor(Descriptor&& other) noexcept : descriptor_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return descriptor_; }
  explicit operator bool() const { return descriptor_ >= 0; }
  int release();
  void reset();
  // Closes the descriptor; false when closing reported an error, which for
  // a file just written means its data may not have reached it.
  bool close();

 private:
  int descriptor_ = -1;
};

// Why an output is refused, with nothing touched.
enum class OutputRefusal {
  same_file,                 // it is the input: the same regular file or block device
  output_is_console,         // it is what standard output writes to
  output_is_standard_input,  // it is standard input's pipe or FIFO
  console_is_input,          // standard output writes to the input
  unable_to_open,            // it cannot be opened for writing, or no file can be made for it
};

class OutputFile {
 public:
  OutputFile() = default;
  // A file that never took its name goes: an unnamed one with its
  // descriptor, a temporary name removed. An output written in place keeps
  // what reached it.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens the output `name` of a run whose input has the status `input`, or
  // says why it is refused. The checks compare what was opened, not what a
  // name led to a moment earlier. A FIFO without a reader is opened a second
  // time, waiting for one with the signals free, and checked again.
  std::optional<OutputRefusal> open(const char* name, const struct stat& input);

  // False when not all bytes could be written; short writes and writes cut
  // short by a signal are taken up again.
  bool write(const uint8_t* source, size_t size);

  // Ends the file: closes it and, only when that succeeded, gives it the
  // output's name. A signal that came before the name is given ends the run
  // there, undoing what the run made; once the name is given the signals
  // stay held, so the run ends as finished. False when the file could not
  // be closed or named; the name is then as it was (an output written in
  // place keeps what reached it). It takes the output: a second call finds
  // nothing to finish.
  bool finish() &&;

 private:
  enum class Placement { none, unnamed, temporary_name, in_place };
  enum class Made { made, refused_for_permission, failed };
  // Where an existing output was found again: in a directory where it may
  // be replaced, not there, or nowhere for a failure that refuses it.
  enum class Found { replaceable, elsewhere, failed };

  std::optional<OutputRefusal> open_new(const char* name);
  std::optional<OutputRefusal> open_existing(Descriptor opened, const char* name);
  Found find_opened_file(const std::string& path, const struct stat& opened);
  Made make_beside();
  Made make_unnamed();
  Made make_temporary_name();
  mode_t mode_to_make() const;
  void set_permissions(int descriptor) const;
  bool write_in_place(Descriptor opened, const struct stat& status);
  bool give_name();
  bool link_unnamed(const std::string& name) const;
  bool give_free_name();
  bool replace_opened_file();
  void discard();

  Placement placement_ = Placement::none;
  struct stat input_ = {};
  mode_t umask_ = 0;
  Descriptor file_;                // what the blocks are written to
  Descriptor directory_;           // the output's directory, for a file made beside it
  Descriptor unnamed_;             // a path-only descriptor of the unnamed file, for linking
  bool link_through_proc_ = true;  // else the system links that descriptor by itself
  std::string leaf_;               // the output's name in that directory
  std::string temporary_;
  // The existing file that the new one replaces, as it was opened; none for
  // a name that was free. Held open, so that no other file can take its
  // inode number while the run goes on and pass for it at the end.
  std::optional<struct stat> replaced_;
  Descriptor replaced_file_;
};

}  // namespace qelvar
