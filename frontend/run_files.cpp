#include "run_files.h"

#include <sys/stat.h>

#include <chrono>
#include <new>

namespace qelvar {

Buffer allocate_buffer(size_t size) { return Buffer(new (std::nothrow) uint8_t[size]); }

File open_input(const char* name) {
  File input(std::fopen(name, "rb"));
  if (!input) return input;
  struct stat status;
  if (fstat(fileno(input.get()), &status) != 0 || S_ISDIR(status.st_mode)) input.reset();
  return input;
}

bool is_same_regular_file(std::FILE* input, const char* output_name) {
  struct stat input_status;
  struct stat output_status;
  if (fstat(fileno(input), &input_status) != 0) return false;
  if (stat(output_name, &output_status) != 0) return false;  // no such output yet
  return S_ISREG(input_status.st_mode) && S_ISREG(output_status.st_mode) &&
         input_status.st_dev == output_status.st_dev && input_status.st_ino == output_status.st_ino;
}

File open_output(const char* name) { return File(std::fopen(name, "wb")); }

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
