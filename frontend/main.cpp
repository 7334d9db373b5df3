// qelvar c <file> <packed_file>            compresses a file
// qelvar d <packed_file> <depacked_file>   restores it
#include "compress_file.h"
#include "console.h"
#include "decompress_file.h"
#include "interruption.h"

namespace {

constexpr int EXIT_SUCCEEDED = 0;
constexpr int EXIT_USAGE = 1;
// Scripts must see a failure as one: any mode that printed an "ERR: " line.
constexpr int EXIT_FAILED = 2;

int exit_status(qelvar::ModeResult result) {
  return result == qelvar::ModeResult::succeeded ? EXIT_SUCCEEDED : EXIT_FAILED;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is printed or opened.
  qelvar::take_standard_descriptors();
  qelvar::install_signal_handlers();
  qelvar::prepare_console();
  qelvar::print_banner();
  if (argc < 4) {
    qelvar::print_usage();
    return EXIT_USAGE;
  }
  // Only the first character of the mode word counts; words after the two
  // file names are ignored.
  switch (argv[1][0]) {
    case 'c':
    case 'C':
      return exit_status(qelvar::compress_file(argv[2], argv[3]));
    case 'd':
    case 'D':
      return exit_status(qelvar::decompress_file(argv[2], argv[3]));
    default:
      qelvar::print_usage();
      return EXIT_USAGE;
  }
}
