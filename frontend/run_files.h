// What both modes need around the codec: the run's buffers, its two files and
// their checks, the progress spinner and the clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "console.h"

namespace qelvar {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
// A stream that is closed, unchecked, when it goes out of scope.
using File = std::unique_ptr<std::FILE, FileCloser>;

// The output as a plain descriptor: both modes write whole blocks, each in
// one call, which a stream would only copy or split. Closed unchecked, and
// no longer removed by an interruption, when it goes out of scope; the
// output of a run that succeeds is closed with close_output instead, which
// checks.
class OutputFile {
 public:
  OutputFile() = default;
  explicit OutputFile(int descriptor) : descriptor_(descriptor) {}
  ~OutputFile();
  OutputFile(OutputFile&& other) noexcept : descriptor_(other.release()) {}
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  int descriptor() const { return descriptor_; }
  explicit operator bool() const { return descriptor_ >= 0; }
  // Gives up the descriptor, which the caller then closes.
  int release() {
    const int descriptor = descriptor_;
    descriptor_ = -1;
    return descriptor;
  }

 private:
  // Closes the descriptor unchecked, and an interruption no longer removes
  // the file; either way out of an OutputFile goes through here.
  void drop();

  int descriptor_ = -1;
};

struct BufferReleaser {
  void operator()(uint8_t* buffer) const { std::free(buffer); }
};
using Buffer = std::unique_ptr<uint8_t[], BufferReleaser>;

// A buffer of `size` bytes, or null when the heap cannot provide it. Taken
// with malloc: a failing `new (std::nothrow)` throws and catches bad_alloc
// inside, and with the heap exhausted from the start the runtime has no
// room for that exception and ends the process instead.
Buffer allocate_buffer(size_t size);

struct RunFiles {
  Buffer input_buffer;  // declared first, so that it outlives the stream that uses it
  File input;
  OutputFile output;
};

// Opens a mode's input, refuses an output that is that very file or that is
// the file or pipe standard output writes to, then creates or empties the
// output, in this order, so that the output is not touched unless the input
// can be read. Returns the line to report when a step fails:
// `unable_to_open_input` (each mode words it its own way) or the shared lines
// for the other steps.
//
// The output grants nobody more than the input does: a new one is created
// with the input's permission bits, an existing one is narrowed to them
// before it is emptied. From its opening until close_output or the end of
// `files`, an interruption removes it (see interruption.h).
//
// The input gets a buffer of `input_buffer_size` bytes, or none for 0, the
// choice of a mode that reads whole blocks.
std::optional<ErrorLine> open_run_files(const char* input_name, const char* output_name,
                                        ErrorLine unable_to_open_input, size_t input_buffer_size,
                                        RunFiles& files);

// Reads up to `size` bytes; false when a read error (not the end of the
// file) stopped the read short. `count` receives the bytes read. A read cut
// short by a signal is taken up again.
bool read_bytes(std::FILE* input, uint8_t* destination, size_t size, size_t& count);

// False when not all bytes could be written; short writes and writes cut
// short by a signal are taken up again.
bool write_bytes(int output, const uint8_t* source, size_t size);

// Closes the output; false when that fails, for then the file on disk may not
// hold what was written. Either way an interruption no longer removes it.
bool close_output(OutputFile& output);

// The progress characters, shown one per block in this order and then again
// from the first.
class Spinner {
 public:
  char next() {
    const char character = SPINNER_CHARACTERS[index_];
    index_ = (index_ + 1) % sizeof SPINNER_CHARACTERS;
    return character;
  }

 private:
  unsigned index_ = 0;
};

// A millisecond count that wraps at 2^32; only differences mean anything.
uint32_t clock_ms();

}  // namespace qelvar
