// Arbitrary bytes as a packed file, restored by the same decompress_file that
// `qelvar d` runs, through temporary files. The run must end either with the
// summary line or with the one error line that the first failing check
// gives, and the output file must hold exactly the blocks before that check:
// nothing of a failing block. What to expect is the reference container
// reader's, independent of the front end and the library.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "decompress_file.h"
#include "fuzz_target.h"
#include "reference/reference_container.h"
#include "tarnel.h"

namespace {

using qelvar::ErrorLine;
using Bytes = std::vector<uint8_t>;

struct Expected {
  std::string progress;              // the spinner characters shown
  std::optional<ErrorLine> failure;  // the closing error line, if any
  Bytes output;                      // the restored bytes written
};

// The tool's line for each way a block fails.
ErrorLine line_for(tarnel_status status) {
  switch (status) {
    case TARNEL_INVALID_HEADER:
      return ErrorLine::invalid_header;
    case TARNEL_TRUNCATED_BLOCK:
      return ErrorLine::error_reading_block;
    case TARNEL_PACKED_CRC_MISMATCH:
      return ErrorLine::packed_crc_mismatch;
    case TARNEL_DEPACKED_CRC_MISMATCH:
      return ErrorLine::depacked_crc_mismatch;
    default:
      return ErrorLine::error_decompressing;
  }
}

// One progress character for every header read, whether or not its block
// then passes.
Expected expected_restore(const uint8_t* data, size_t size) {
  const qelvar::reference::ReadOutcome read = qelvar::reference::read_packed_file({data, size});
  Expected expected;
  for (size_t i = 0; i < read.headers; ++i) {
    expected.progress += qelvar::SPINNER_CHARACTERS[i % 4];
    expected.progress += '\r';
  }
  if (read.status != TARNEL_OK) expected.failure = line_for(read.status);
  expected.output = read.restored;
  return expected;
}

const char* const FILE_NAMES[] = {"packed", "restored", "console"};

// A folder of its own for the files of one input, removed with them when the
// input is done: libFuzzer ends without running exit handlers.
struct ScratchFolder {
  std::string path;
  ScratchFolder() {
    const char* base = std::getenv("TMPDIR");
    path = std::string(base && *base ? base : "/tmp") + "/qelvar-fuzz-XXXXXX";
    if (mkdtemp(path.data()) == nullptr) std::abort();
  }
  ~ScratchFolder() {
    for (const char* name : FILE_NAMES) unlink((path + "/" + name).c_str());
    rmdir(path.c_str());
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
};

void write_all(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  FUZZ_REQUIRE(file != nullptr);
  FUZZ_REQUIRE(size == 0 || std::fwrite(data, 1, size, file) == size);
  FUZZ_REQUIRE(std::fclose(file) == 0);
}

Bytes read_all(const std::string& path) {
  Bytes bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  FUZZ_REQUIRE(file != nullptr);
  uint8_t chunk[65536];
  for (size_t count; (count = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
    bytes.insert(bytes.end(), chunk, chunk + count);
  }
  std::fclose(file);
  return bytes;
}

// Runs decompress_file with standard output sent to a file, and gives what
// it printed.
std::string restore_printing_to(const std::string& console_path, const std::string& input,
                                const std::string& output, qelvar::ModeResult& result) {
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int console = open(console_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  FUZZ_REQUIRE(saved >= 0 && console >= 0);
  FUZZ_REQUIRE(dup2(console, STDOUT_FILENO) == STDOUT_FILENO);
  close(console);
  result = qelvar::decompress_file(input.c_str(), output.c_str());
  std::fflush(stdout);
  FUZZ_REQUIRE(dup2(saved, STDOUT_FILENO) == STDOUT_FILENO);
  close(saved);
  const Bytes printed = read_all(console_path);
  return std::string(printed.begin(), printed.end());
}

bool is_summary(const std::string& line, size_t total) {
  // "file decompressed in S.SS seconds, with N bytes\n", the seconds masked.
  const std::string head = "file decompressed in ";
  const std::string tail = " seconds, with " + std::to_string(total) + " bytes\n";
  if (line.size() < head.size() + 4 + tail.size()) return false;
  if (line.compare(0, head.size(), head) != 0) return false;
  if (line.compare(line.size() - tail.size(), tail.size(), tail) != 0) return false;
  const std::string seconds = line.substr(head.size(), line.size() - head.size() - tail.size());
  const size_t point = seconds.find('.');
  if (point == 0 || point == std::string::npos || seconds.size() - point != 3) return false;
  for (size_t i = 0; i < seconds.size(); ++i) {
    if (i != point && (seconds[i] < '0' || seconds[i] > '9')) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ScratchFolder folder;
  const std::string& dir = folder.path;
  const std::string input = dir + "/" + FILE_NAMES[0], output = dir + "/" + FILE_NAMES[1],
                    console = dir + "/" + FILE_NAMES[2];
  write_all(input, data, size);
  qelvar::ModeResult result;
  const std::string printed = restore_printing_to(console, input, output, result);

  const Expected expected = expected_restore(data, size);
  FUZZ_REQUIRE(printed.compare(0, expected.progress.size(), expected.progress) == 0);
  const std::string closing = printed.substr(std::min(printed.size(), expected.progress.size()));
  if (expected.failure) {
    FUZZ_REQUIRE(result == qelvar::ModeResult::failed);
    FUZZ_REQUIRE(closing == std::string(qelvar::error_text(*expected.failure)) + "\n");
  } else {
    FUZZ_REQUIRE(result == qelvar::ModeResult::succeeded);
    FUZZ_REQUIRE(is_summary(closing, expected.output.size()));
  }
  FUZZ_REQUIRE(read_all(output) == expected.output);
  return 0;
}
