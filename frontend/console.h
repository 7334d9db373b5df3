// Every text qelvar prints, with the progress spinner and the clock that the
// summary line reads. The tool writes to standard output only, never to
// standard error, and a mode ends with exactly one line: its summary or one
// line that begins with "ERR: ". Scripts match these texts, spelling included.
//
// The console is not the job: once a write to standard output fails (a
// closed pipe, a full disk, a terminal that went away) the run prints
// nothing more and goes on with its files.
#pragma once

#include <cstdint>
#include <string_view>

namespace qelvar {

// The closing line of a mode that failed.
enum class ErrorLine {
  not_enough_memory,
  unable_to_open_input_compress,
  unable_to_open_input_decompress,
  unable_to_open_output,
  same_file,
  output_is_console,
  output_is_standard_input,
  console_is_input,
  error_reading_input,
  error_writing_output,
  error_compressing,
  invalid_header,
  error_reading_block,
  packed_crc_mismatch,
  error_decompressing,
  depacked_crc_mismatch,
};

// How a mode ended: with its summary line, or with one "ERR: " line.
enum class ModeResult { succeeded, failed };

// The text of an error line, without its newline.
const char* error_text(ErrorLine line);

// Gives standard output its buffer, before anything is printed.
void prepare_console();
void print_banner();
// The banner's version line: qelvar's own version and the given version of
// the Tarnel library, ending in the banner's last column. The banner passes
// the running library's, which a shared library may make newer than the
// header qelvar was built with. A version too long for the banner's width
// starts the line.
void print_version_line(std::string_view tarnel_version);
void print_usage();

// Prints the error line that ends a mode and gives the mode's result.
ModeResult report_failure(ErrorLine line);

// The progress characters, shown one per block in this order and then again
// from the first.
inline constexpr char SPINNER_CHARACTERS[4] = {'-', '\\', '|', '/'};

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

// One progress character per block, followed by a carriage return so that
// the next character overwrites it.
void print_progress(char spinner_character);

void print_compress_summary(uint32_t elapsed_ms, uint64_t total_bytes);
void print_decompress_summary(uint32_t elapsed_ms, uint64_t total_bytes);

// A millisecond count that wraps at 2^32; only differences mean anything.
uint32_t clock_ms();

}  // namespace qelvar
