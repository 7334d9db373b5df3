#include "run_files.h"

#include <sys/stat.h>

#include <chrono>
#include <new>

namespace qelvar {

Buffer allocate_buffer(size_t size) { return Buffer(new (std::nothrow) uint8_t[size]); }

namespace {

// Null when the file cannot be opened or names a directory: a directory
// opens on some systems but fails every read.
File open_input(const char* name) {
  File input(std::fopen(name, "rb"));
  if (!input) return input;
  struct stat status;
  if (fstat(fileno(input.get()), &status) != 0 || S_ISDIR(status.st_mode)) input.reset();
  return input;
}

// True when `output_name` names the very regular file that `input` reads,
// under whatever spelling or link: writing it would empty it before it is
// read. Devices such as /dev/null are no regular files and never count.
bool is_same_regular_file(std::FILE* input, const char* output_name) {
  struct stat input_status;
  struct stat output_status;
  if (fstat(fileno(input), &input_status) != 0) return false;
  if (stat(output_name, &output_status) != 0) return false;  // no such output yet
  return S_ISREG(input_status.st_mode) && S_ISREG(output_status.st_mode) &&
         input_status.st_dev == output_status.st_dev && input_status.st_ino == output_status.st_ino;
}

File open_output(const char* name) { return File(std::fopen(name, "wb")); }

// Before the first read or write, as stdio requires. A stream that cannot
// have the buffer keeps its default one, which only costs speed. stdio takes
// a size only together with the memory, so the caller keeps the buffer.
void set_input_buffer(std::FILE* input, size_t size, Buffer& buffer) {
  if (size == 0) {
    std::setvbuf(input, nullptr, _IONBF, 0);
    return;
  }
  buffer = allocate_buffer(size);
  if (buffer) std::setvbuf(input, reinterpret_cast<char*>(buffer.get()), _IOFBF, size);
}

}  // namespace

std::optional<ErrorLine> open_run_files(const char* input_name, const char* output_name,
                                        ErrorLine unable_to_open_input, size_t input_buffer_size,
                                        RunFiles& files) {
  files.input = open_input(input_name);
  if (!files.input) return unable_to_open_input;
  if (is_same_regular_file(files.input.get(), output_name)) return ErrorLine::same_file;
  files.output = open_output(output_name);
  if (!files.output) return ErrorLine::unable_to_open_output;
  set_input_buffer(files.input.get(), input_buffer_size, files.input_buffer);
  std::setvbuf(files.output.get(), nullptr, _IONBF, 0);
  return std::nullopt;
}

bool read_bytes(std::FILE* input, uint8_t* destination, size_t size, size_t& count) {
  count = std::fread(destination, 1, size, input);
  return count == size || !std::ferror(input);
}

bool write_bytes(std::FILE* output, const uint8_t* source, size_t size) {
  return std::fwrite(source, 1, size, output) == size;
}

bool close_output(File output) {
  const bool flushed = std::fflush(output.get()) == 0;
  const bool closed = std::fclose(output.release()) == 0;
  return flushed && closed;
}

uint32_t clock_ms() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace qelvar
