// The output of a run, from its opening to the moment it takes its name.
//
// A packed file has no end marker, so a file cut at a block boundary cannot
// be told from a whole one. A regular output is therefore written where no
// name reaches it: a new file beside the output (an unnamed one where the
// file system offers it, else a temporary name of the run's own), made with
// the input's permission bits less the umask. It takes the output's name only
// when the run ends: after the last block once it has been closed without an
// error, or after an "ERR: " line (the blocks written before a failure are
// kept). Until then the output's name is as it was, absent or the old file,
// however the run dies. The name is given by a link or a rename in the same
// directory, so the old file stays whole for whoever holds it open or reaches
// it through another hard link.
//
// How each kind of output is met:
// - a symbolic link: the file it leads to is replaced; the link stays.
// - /dev/fd/N or /proc/self/fd/N: followed like a symbolic link, so a regular
//   file that still has that name is replaced; one that has no name any more
//   is written in place.
// - an existing regular output in a directory where no new file can be made
//   (or whose name the run could not replace there): written in place,
//   narrowed to the input's permission bits and emptied first; a signal
//   empties it again.
// - character and block devices, FIFOs and sockets: written in place.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "console.h"

namespace qelvar {

class OutputFile {
 public:
  OutputFile() = default;
  // A file that never took its name goes: an unnamed one with its
  // descriptor, a temporary name removed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens the output `name` of a run whose input has the status `input`, or
  // gives the line that refuses it, with nothing touched:
  // - `same_file` when it is the input (the same regular file or the same
  //   block device);
  // - `output_is_console` when it is the file, FIFO, pipe, socket or block
  //   device that standard output writes to;
  // - `output_is_standard_input` when it is standard input's pipe or FIFO;
  // - `console_is_input` when standard output writes to the input;
  // - `unable_to_open_output` when it cannot be opened for writing, or no
  //   new file can be made for it.
  // The checks compare what was opened, not what a name led to a moment
  // earlier. A FIFO without a reader is opened a second time, waiting for
  // one with the signals free, and checked again.
  std::optional<ErrorLine> open(const char* name, const struct stat& input);

  // False when not all bytes could be written; short writes and writes cut
  // short by a signal are taken up again.
  bool write(const uint8_t* source, size_t size);

  // Ends the file: closes it and, only when that succeeded, gives it the
  // output's name. False when either failed; the name is then as it was
  // (an output written in place keeps what reached it). Called once; a run
  // that failed calls it after its "ERR: " line.
  bool finish();

 private:
  enum class Placement { none, unnamed, temporary_name, in_place };

  // Steps of `open`, each taking over what it was given.
  std::optional<ErrorLine> open_existing(int descriptor, const char* name, const struct stat& input,
                                         mode_t input_mode);
  bool make_beside(const char* name, const struct stat* existing, mode_t mode);
  bool make_unnamed(mode_t mode);
  bool make_temporary_name(mode_t mode);
  bool write_in_place(int descriptor, const struct stat& status, mode_t input_mode);
  bool give_name();
  void discard();

  Placement placement_ = Placement::none;
  int descriptor_ = -1;  // what the blocks are written to
  int directory_ = -1;   // the output's directory, for a file made beside it
  int unnamed_ = -1;     // a path-only descriptor of the unnamed file, for linking
  std::string leaf_;     // the output's name in that directory
  std::string temporary_;
};

}  // namespace qelvar
