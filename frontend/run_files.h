// What both modes set up around their block loop: the buffers, the input and
// the output opened together with their checks, the progress spinner and the
// clock, and the two ways a mode ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

#include "console.h"
#include "output_file.h"

namespace qelvar {

struct BufferReleaser {
  void operator()(uint8_t* buffer) const { std::free(buffer); }
};
using Buffer = std::unique_ptr<uint8_t[], BufferReleaser>;

// A buffer of `size` bytes, or null when the heap cannot provide it. Taken
// with malloc: a failing `new (std::nothrow)` throws and catches bad_alloc
// inside, and with the heap exhausted from the start the runtime has no
// room for that exception and ends the process instead.
Buffer allocate_buffer(size_t size);

// A mode from the opening of its files to its closing line.
struct Run {
  Descriptor input;  // read with no buffer of its own: each mode reads into its buffers
  OutputFile output;
  Spinner spinner;
  uint64_t total = 0;     // bytes written to the output
  uint32_t start_ms = 0;  // the clock when the block loop began

  void show_progress() { print_progress(spinner.next()); }

  // Prints the line that ends a failed mode. The output's name stays as it
  // was: the file written so far is discarded with the run (an output
  // written in place keeps what reached it), as a packed file cut short
  // would pass for a whole one.
  ModeResult fail(ErrorLine line);

  // Prints the line that ends a failed restore; the output then keeps what
  // reached it, the verified blocks before the damage, and takes its name.
  ModeResult fail_keeping_output(ErrorLine line);

  // Ends a mode whose blocks are all written: the output is closed and takes
  // its name, and only then the summary line, as `print_summary` words it,
  // tells the time since `start_ms` (the closing not included) and `total`.
  ModeResult succeed(void (*print_summary)(uint32_t elapsed_ms, uint64_t total_bytes));
};

// The line that reports an output's refusal.
ErrorLine error_line_for(OutputRefusal refusal);

// Opens a mode's input, then its output (see OutputFile::open), in this
// order, so that the output is not touched unless the input can be read, and
// starts the clock. Returns the line to report when a step fails:
// `unable_to_open_input` (each mode words it its own way) or the one for the
// output's refusal.
std::optional<ErrorLine> start_run(const char* input_name, const char* output_name,
                                   ErrorLine unable_to_open_input, Run& run);

// Reads into the `room` bytes at `destination` until `wanted` of them or
// more are in, or the file has ended; false when a read error (not the end
// of the file) stopped it short. Each read asks for all the room left, and
// none follows once `wanted` bytes are in, so that a pipe or a terminal
// never keeps the run waiting for bytes it does not need yet. `count`
// receives the bytes read. A read cut short by a signal is taken up again.
bool read_at_least(int input, uint8_t* destination, size_t wanted, size_t room, size_t& count);

}  // namespace qelvar
