// What both modes need around the codec: the run's buffers, its two files and
// their checks, the progress spinner and the clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "console.h"

namespace qelvar {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
// A stream that is closed, unchecked, when it goes out of scope. The output
// of a run that succeeds is closed with close_output instead, which checks.
using File = std::unique_ptr<std::FILE, FileCloser>;

using Buffer = std::unique_ptr<uint8_t[]>;

// A buffer of `size` bytes, or null when the heap cannot provide it.
Buffer allocate_buffer(size_t size);

struct RunFiles {
  Buffer input_buffer;  // declared first, so that it outlives the stream that uses it
  File input;
  File output;
};

// Opens a mode's input, refuses an output that is that very file, then
// creates or empties the output, in this order, so that the output is not
// touched unless the input can be read. Returns the line to report when a
// step fails: `unable_to_open_input` (each mode words it its own way) or the
// shared lines for the other two.
//
// Both modes write whole blocks, so the output is unbuffered: each block
// reaches the system in one call, where stdio's small buffer would split it
// in two and a large one would copy it. The input gets a buffer of
// `input_buffer_size` bytes, or none for 0, the choice of a mode that reads
// whole blocks too.
std::optional<ErrorLine> open_run_files(const char* input_name, const char* output_name,
                                        ErrorLine unable_to_open_input, size_t input_buffer_size,
                                        RunFiles& files);

// Reads up to `size` bytes; false when a read error (not the end of the
// file) stopped the read short. `count` receives the bytes read.
bool read_bytes(std::FILE* input, uint8_t* destination, size_t size, size_t& count);

// False when not all bytes could be handed to the stream.
bool write_bytes(std::FILE* output, const uint8_t* source, size_t size);

// Flushes and closes the output; false when either fails, for then the file
// on disk does not hold what was written.
bool close_output(File output);

// The progress characters, shown one per block in this order and then again
// from the first.
class Spinner {
 public:
  char next() {
    const char character = kCharacters[index_];
    index_ = (index_ + 1) % sizeof kCharacters;
    return character;
  }

 private:
  static constexpr char kCharacters[4] = {'-', '\\', '|', '/'};
  unsigned index_ = 0;
};

// A millisecond count that wraps at 2^32; only differences mean anything.
uint32_t clock_ms();

}  // namespace qelvar
