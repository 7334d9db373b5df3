#include "run_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

namespace qelvar {

Buffer allocate_buffer(size_t size) { return Buffer(static_cast<uint8_t*>(std::malloc(size))); }

namespace {

// Null when the file cannot be opened or names a directory: a directory
// opens on some systems but fails every read. `status` receives the input's
// status.
File open_input(const char* name, struct stat& status) {
  File input(std::fopen(name, "rbe"));
  if (!input) return input;
  if (fstat(fileno(input.get()), &status) != 0 || S_ISDIR(status.st_mode)) input.reset();
  return input;
}

// Before the first read, as stdio requires. A stream that cannot have the
// buffer keeps its default one, which only costs speed. stdio takes a size
// only together with the memory, so the caller keeps the buffer.
void set_input_buffer(std::FILE* input, size_t size, Buffer& buffer) {
  if (size == 0) {
    std::setvbuf(input, nullptr, _IONBF, 0);
    return;
  }
  buffer = allocate_buffer(size);
  if (buffer) std::setvbuf(input, reinterpret_cast<char*>(buffer.get()), _IOFBF, size);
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
                                   ErrorLine unable_to_open_input, size_t input_buffer_size,
                                   Run& run) {
  struct stat input_status;
  run.input = open_input(input_name, input_status);
  if (!run.input) return unable_to_open_input;
  if (const auto refused = run.output.open(output_name, input_status)) {
    return error_line_for(*refused);
  }
  set_input_buffer(run.input.get(), input_buffer_size, run.input_buffer);
  run.start_ms = clock_ms();
  return std::nullopt;
}

// The output goes with the run, unnamed.
ModeResult Run::fail(ErrorLine line) { return report_failure(line); }

ModeResult Run::fail_keeping_output(ErrorLine line) {
  const ModeResult result = report_failure(line);
  std::move(output).finish();
  return result;
}

ModeResult Run::succeed(void (*print_summary)(uint32_t elapsed_ms, uint64_t total_bytes)) {
  const uint32_t elapsed = clock_ms() - start_ms;
  if (!std::move(output).finish()) return report_failure(ErrorLine::error_writing_output);
  print_summary(elapsed, total);
  return ModeResult::succeeded;
}

bool read_bytes(std::FILE* input, uint8_t* destination, size_t size, size_t& count) {
  count = 0;
  for (;;) {
    count += std::fread(destination + count, 1, size - count, input);
    // A count short of `size` without an error is the end of the file.
    if (count == size || !std::ferror(input)) return true;
    if (errno != EINTR) return false;
    std::clearerr(input);
  }
}

}  // namespace qelvar
