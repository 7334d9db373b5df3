#include "console.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <string_view>

#include "tarnel.h"

namespace qelvar {
namespace {

constexpr size_t kBannerWidth = 79;

// Lines 2, 3 and 5 of the banner end in the last column; the checks below
// keep them there when the wording changes.
constexpr std::string_view kRule =
    "===============================================================================";
constexpr std::string_view kTitleLine =
    "Tarnel 16-bit example                                  by the qelvar developers";
constexpr std::string_view kRightsLine =
    "                         Free to use, change and share; no warranty of any kind";
// qelvar and Tarnel share one version, the project's.
constexpr std::string_view VERSION_LINE =
    "                                                     qelvar " TARNEL_VERSION_STRING
    ", Tarnel " TARNEL_VERSION_STRING;

static_assert(kRule.size() == kBannerWidth && kTitleLine.size() == kBannerWidth &&
              kRightsLine.size() == kBannerWidth && VERSION_LINE.size() == kBannerWidth);
static_assert(kTitleLine.starts_with("Tarnel 16-bit example "));
static_assert(kTitleLine.back() != ' ' && kRightsLine.back() != ' ' && VERSION_LINE.back() != ' ');

void print_line(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

double seconds_from(uint32_t elapsed_ms) { return static_cast<double>(elapsed_ms) / 1000.0; }

// Progress shows as it happens on a terminal; elsewhere it waits in the
// stream's buffer, which costs no system call per block.
bool stdout_is_terminal() {
  static const bool terminal = isatty(fileno(stdout)) != 0;
  return terminal;
}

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

void print_banner() {
  print_line(kRule);
  print_line(kTitleLine);
  print_line(kRightsLine);
  print_line("");
  print_line(VERSION_LINE);
  print_line(kRule);
  print_line("");
}

void print_usage() {
  print_line("syntax:");
  print_line("");
  print_line("   compress    :  qelvar c <file> <packed_file>");
  print_line("   decompress  :  qelvar d <packed_file> <depacked_file>");
  print_line("");
}

void print_error(ErrorLine line) { print_line(error_text(line)); }

ModeResult report_failure(ErrorLine line) {
  print_error(line);
  return ModeResult::failed;
}

void print_progress(char spinner_character) {
  std::printf("%c\r", spinner_character);
  if (stdout_is_terminal()) std::fflush(stdout);
}

void print_compress_summary(uint32_t elapsed_ms, uint64_t total_bytes) {
  std::printf("file compressed in %.2lf seconds, with %" PRIu64 " bytes\n",
              seconds_from(elapsed_ms), total_bytes);
}

void print_decompress_summary(uint32_t elapsed_ms, uint64_t total_bytes) {
  std::printf("file decompressed in %.2lf seconds, with %" PRIu64 " bytes\n",
              seconds_from(elapsed_ms), total_bytes);
}

}  // namespace qelvar
