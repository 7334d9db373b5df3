#include "console.h"

#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <string_view>

#include "tarnel.h"

namespace qelvar {
namespace {

constexpr size_t BANNER_WIDTH = 79;

// Lines 2, 3 and 5 of the banner end in the last column; the checks below
// keep them there when the wording changes.
constexpr std::string_view RULE =
    "===============================================================================";
constexpr std::string_view TITLE_LINE =
    "Tarnel 16-bit example                                  by the qelvar developers";
constexpr std::string_view RIGHTS_LINE =
    "                         Free to use, change and share; no warranty of any kind";
// qelvar's version is the project's, which the header it was built with
// carries; the Tarnel version after it is the one that runs.
constexpr std::string_view VERSION_LINE_START = "qelvar " TARNEL_VERSION_STRING ", Tarnel ";

static_assert(RULE.size() == BANNER_WIDTH && TITLE_LINE.size() == BANNER_WIDTH &&
              RIGHTS_LINE.size() == BANNER_WIDTH);
static_assert(VERSION_LINE_START.size() + std::string_view(TARNEL_VERSION_STRING).size() <=
              BANNER_WIDTH);
static_assert(TITLE_LINE.starts_with("Tarnel 16-bit example "));
static_assert(TITLE_LINE.back() != ' ' && RIGHTS_LINE.back() != ' ');

// False once a write to standard output has failed: what follows would fail
// too, and each attempt costs a system call.
bool console_works() { return std::ferror(stdout) == 0; }

// The length comes from the view, so no terminator is needed; an empty line writes just the
// newline.
void print_line(std::string_view line) {
  if (!console_works()) return;
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

// Dividing as a double keeps the fraction: 1234 ms gives 1.234, which the summaries show as 1.23.
double seconds_from(uint32_t elapsed_ms) { return static_cast<double>(elapsed_ms) / 1000.0; }

// Progress shows as it happens on a terminal; elsewhere it waits in the
// stream's buffer, which costs no system call per block.
bool stdout_is_terminal() {
  static const bool terminal = isatty(STDOUT_FILENO) != 0;
  return terminal;
}

// The console's buffer, given to the stream before its first use.
char console_buffer[BUFSIZ];

}  // namespace

const char* error_text(ErrorLine line) {
  switch (line) {
    case ErrorLine::not_enough_memory:
      return "ERR: not enough memory";
    case ErrorLine::unable_to_open_input_compress:
      return "ERR: unable to open input file";
    case ErrorLine::unable_to_open_input_decompress:
      // Stored scripts match this spelling.
      return "ERR: unable to open intput file";
    case ErrorLine::unable_to_open_output:
      return "ERR: unable to open output file";
    case ErrorLine::same_file:
      return "ERR: input and output are the same file";
    case ErrorLine::output_is_console:
      return "ERR: output file is standard output";
    case ErrorLine::output_is_standard_input:
      return "ERR: output file is standard input";
    case ErrorLine::console_is_input:
      return "ERR: input file is standard output";
    case ErrorLine::error_reading_input:
      return "ERR: error reading input file";
    case ErrorLine::error_writing_output:
      return "ERR: error writing output file";
    case ErrorLine::error_compressing:
      return "ERR: an error occured while compressing";
    case ErrorLine::invalid_header:
      return "ERR: invalid header in compressed file";
    case ErrorLine::error_reading_block:
      return "ERR: error reading block from compressed file";
    case ErrorLine::packed_crc_mismatch:
      return "ERR: compressed data crc error";
    case ErrorLine::error_decompressing:
      return "ERR: an error occured while decompressing";
    case ErrorLine::depacked_crc_mismatch:
      return "ERR: decompressed file crc error";
  }
  return "ERR: ";
}

void prepare_console() {
  // A terminal gets each line as it ends, anything else the text in pieces
  // of the buffer's size, as stdio would choose; choosing here spares the
  // status query with which stdio would find that out on the first write.
  std::setvbuf(stdout, console_buffer, stdout_is_terminal() ? _IOLBF : _IOFBF,
               sizeof console_buffer);
}

void print_banner() {
  print_line(RULE);
  print_line(TITLE_LINE);
  print_line(RIGHTS_LINE);
  print_line("");
  print_version_line(tarnel_version_string());
  print_line(RULE);
  print_line("");
}

void print_version_line(std::string_view tarnel_version) {
  if (!console_works()) return;
  const size_t length = VERSION_LINE_START.size() + tarnel_version.size();
  for (size_t column = length; column < BANNER_WIDTH; ++column) std::fputc(' ', stdout);
  std::fwrite(VERSION_LINE_START.data(), 1, VERSION_LINE_START.size(), stdout);
  print_line(tarnel_version);
}

void print_usage() {
  print_line("syntax:");
  print_line("");
  print_line("   compress    :  qelvar c <file> <packed_file>");
  print_line("   decompress  :  qelvar d <packed_file> <depacked_file>");
  print_line("");
}

ModeResult report_failure(ErrorLine line) {
  print_line(error_text(line));
  return ModeResult::failed;
}

void print_progress(char spinner_character) {
  if (!console_works()) return;
  std::printf("%c\r", spinner_character);
  // The carriage return does not flush a line-buffered stream, so without this the character would
  // stay in the buffer until a later newline.
  if (stdout_is_terminal()) std::fflush(stdout);
}

void print_compress_summary(uint32_t elapsed_ms, uint64_t total_bytes) {
  if (!console_works()) return;
  std::printf("file compressed in %.2lf seconds, with %" PRIu64 " bytes\n",
              seconds_from(elapsed_ms), total_bytes);
}

void print_decompress_summary(uint32_t elapsed_ms, uint64_t total_bytes) {
  if (!console_works()) return;
  std::printf("file decompressed in %.2lf seconds, with %" PRIu64 " bytes\n",
              seconds_from(elapsed_ms), total_bytes);
}

uint32_t clock_ms() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace qelvar
