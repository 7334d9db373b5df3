#include "run_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include "interruption.h"

namespace qelvar {

Buffer allocate_buffer(size_t size) { return Buffer(static_cast<uint8_t*>(std::malloc(size))); }

OutputFile::~OutputFile() { drop(); }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    drop();
    descriptor_ = other.release();
  }
  return *this;
}

void OutputFile::drop() {
  if (descriptor_ < 0) return;
  stop_watching_output();
  close(descriptor_);
  descriptor_ = -1;
}

namespace {

// The permission bits an output may carry: read, write and execute for
// user, group and other, never set-user-ID, set-group-ID or sticky.
constexpr mode_t PERMISSION_BITS = S_IRWXU | S_IRWXG | S_IRWXO;

// Null when the file cannot be opened or names a directory: a directory
// opens on some systems but fails every read. `status` receives the input's
// status.
File open_input(const char* name, struct stat& status) {
  File input(std::fopen(name, "rbe"));
  if (!input) return input;
  if (fstat(fileno(input.get()), &status) != 0 || S_ISDIR(status.st_mode)) input.reset();
  return input;
}

bool is_same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when `output_name` names the very regular file that the input reads,
// under whatever spelling or link: writing it would empty it before it is
// read. Devices such as /dev/null are no regular files and never count.
bool is_same_regular_file(const struct stat& input_status, const char* output_name) {
  struct stat output_status;
  if (stat(output_name, &output_status) != 0) return false;  // no such output yet
  return S_ISREG(input_status.st_mode) && S_ISREG(output_status.st_mode) &&
         is_same_file(input_status, output_status);
}

// True when `output_name` leads to the file, FIFO, pipe or socket that
// standard output writes to (/dev/stdout, /proc/self/fd/1, or the target of
// a redirection): the console text would land inside the output. Character
// devices such as /dev/null or a terminal take both without harm.
bool is_standard_output(const char* output_name) {
  struct stat console_status;
  struct stat output_status;
  if (fstat(STDOUT_FILENO, &console_status) != 0) return false;
  if (stat(output_name, &output_status) != 0) return false;
  const mode_t type = console_status.st_mode;
  return (S_ISREG(type) || S_ISFIFO(type) || S_ISSOCK(type)) &&
         is_same_file(console_status, output_status);
}

// Creates the output with the input's permission bits (less the umask, as
// open applies it) or opens the existing one, narrows an existing regular
// file that grants a bit the input lacks, and only then empties it, so that
// the file is never wider than the input while it holds the run's data. A
// file that cannot be narrowed is refused untouched. Devices and FIFOs are
// opened as they are.
//
// The interruptions are held from the opening until the file is registered
// for removal. Opening a FIFO for writing waits for a reader, and that wait
// must stay interruptible: the first open cannot wait, and a FIFO without a
// reader, which is never removed, is opened again with nothing held.
OutputFile open_output(const char* name, mode_t input_mode) {
  const mode_t allowed = input_mode & PERMISSION_BITS;
  std::optional<InterruptionsHeld> held(std::in_place);
  OutputFile output(open(name, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, allowed));
  if (!output && errno == ENXIO) {
    held.reset();
    return OutputFile(open(name, O_WRONLY | O_CLOEXEC));
  }
  if (!output) return output;
  const int flags = fcntl(output.descriptor(), F_GETFL);
  if (flags < 0 || fcntl(output.descriptor(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return OutputFile();
  }
  struct stat status;
  if (fstat(output.descriptor(), &status) != 0) return OutputFile();
  if (!S_ISREG(status.st_mode)) return output;
  watch_output(name, status.st_dev, status.st_ino);
  if ((status.st_mode & PERMISSION_BITS & ~allowed) != 0 &&
      fchmod(output.descriptor(), status.st_mode & (~PERMISSION_BITS | allowed)) != 0) {
    return OutputFile();
  }
  if (ftruncate(output.descriptor(), 0) != 0) return OutputFile();
  return output;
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

std::optional<ErrorLine> open_run_files(const char* input_name, const char* output_name,
                                        ErrorLine unable_to_open_input, size_t input_buffer_size,
                                        RunFiles& files) {
  struct stat input_status;
  files.input = open_input(input_name, input_status);
  if (!files.input) return unable_to_open_input;
  // Of the two refusals, this one comes first: `c f f > f` names the
  // input twice, and that is the mistake to report.
  if (is_same_regular_file(input_status, output_name)) return ErrorLine::same_file;
  if (is_standard_output(output_name)) return ErrorLine::output_is_console;
  files.output = open_output(output_name, input_status.st_mode);
  if (!files.output) return ErrorLine::unable_to_open_output;
  set_input_buffer(files.input.get(), input_buffer_size, files.input_buffer);
  return std::nullopt;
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

bool write_bytes(int output, const uint8_t* source, size_t size) {
  while (size > 0) {
    const ssize_t written = write(output, source, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    source += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool close_output(OutputFile& output) {
  const int descriptor = output.release();
  stop_watching_output();
  return close(descriptor) == 0;
}

uint32_t clock_ms() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace qelvar
