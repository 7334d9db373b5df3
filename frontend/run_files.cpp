/*
 * Takes a mode from its opened files to its closing result. start_run fills a Run with the input,
 * the output and the start time. The block loop can then fill its buffers through read_at_least,
 * and one of Run's endings prints the closing line and settles what becomes of the output.
 */
#include "run_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace qelvar {

Buffer allocate_buffer(size_t size) { return Buffer(static_cast<uint8_t*>(std::malloc(size))); }

namespace {

// Closed when the file cannot be opened or names a directory: a directory
// opens on some systems but fails every read. `status` receives the input's
// status.
Descriptor open_input(const char* name, struct stat& status) {
  Descriptor input(open(name, O_RDONLY | O_CLOEXEC));
  // After a reset the descriptor tests false, which start_run reports as an input that cannot be
  // opened; `status` counts only when the descriptor is valid.
  if (input && (fstat(input.get(), &status) != 0 || S_ISDIR(status.st_mode))) input.reset();
  return input;
}

}  // namespace

ErrorLine error_line_for(OutputRefusal refusal) {
  switch (refusal) {
    case OutputRefusal::same_file:
      return ErrorLine::same_file;
    case OutputRefusal::output_is_console:
      return ErrorLine::output_is_console;
    case OutputRefusal::output_is_standard_input:
      return ErrorLine::output_is_standard_input;
    case OutputRefusal::console_is_input:
      return ErrorLine::console_is_input;
    case OutputRefusal::unable_to_open:
      break;
  }
  return ErrorLine::unable_to_open_output;
}

std::optional<ErrorLine> start_run(const char* input_name, const char* output_name,
                                   ErrorLine unable_to_open_input, Run& run) {
  struct stat input_status;
  run.input = open_input(input_name, input_status);
  if (!run.input) return unable_to_open_input;
  if (const auto refused = run.output.open(output_name, input_status)) {
    return error_line_for(*refused);
  }
  run.start_ms = clock_ms();
  return std::nullopt;
}

// The output goes with the run, unnamed.
ModeResult Run::fail(ErrorLine line) { return report_failure(line); }

ModeResult Run::fail_keeping_output(ErrorLine line) {
  // Reported first, so the line is out before finish, which may end the run on a held signal.
  const ModeResult result = report_failure(line);
  std::move(output).finish();
  return result;
}

ModeResult Run::succeed(void (*print_summary)(uint32_t elapsed_ms, uint64_t total_bytes)) {
  // Unsigned subtraction survives a wrap of the 32-bit clock: from 4294967290 to 10 gives 16 ms.
  const uint32_t elapsed = clock_ms() - start_ms;
  if (!std::move(output).finish()) return report_failure(ErrorLine::error_writing_output);
  print_summary(elapsed, total);
  return ModeResult::succeeded;
}

bool read_at_least(int input, uint8_t* destination, size_t wanted, size_t room, size_t& count) {
  count = 0;
  while (count < wanted) {
    // `room` must be at least `wanted`: with no room left, read returns 0 and passes for the end
    // of the file. With 6 wanted and room for 100, a first read of 4 is followed by a request for
    // 96.
    const ssize_t got = read(input, destination + count, room - count);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    // The end of the file still returns true, so callers must compare `count` with `wanted`.
    if (got == 0) break;
    count += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace qelvar
