// Arbitrary bytes as a packed file, restored by the same decompress_file that
// `qelvar d` runs, through temporary files. The run must end either with the
// summary line or with the one error line that the first failing check
// gives, and the output file must hold exactly the blocks before that check:
// nothing of a failing block. What to expect is worked out here from the
// container's rules and the reference decoder, independently of the
// frontend.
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
#include "reference/reference_codec.h"
#include "support/block_size.h"

namespace {

using qelvar::ErrorLine;
using qelvar::test::BLOCK_SIZE;
using Bytes = std::vector<uint8_t>;

constexpr size_t HEADER_SIZE = 24;
constexpr uint32_t LARGEST_PACKED_BLOCK = 64576;

struct Expected {
  std::string progress;              // the spinner characters shown
  std::optional<ErrorLine> failure;  // the closing error line, if any
  Bytes output;                      // the restored bytes written
};

uint32_t load_le32(const uint8_t* bytes) {
  return bytes[0] | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) |
         (uint32_t{bytes[3]} << 24);
}

std::optional<ErrorLine> check_block(const uint8_t* header, const uint8_t* rest, size_t rest_size,
                                     Bytes& block, size_t& block_size, uint32_t& packed_size) {
  packed_size = load_le32(header + 8);
  const uint32_t depacked_size = load_le32(header + 16);
  if (std::memcmp(header, "tnl\x1a", 4) != 0 || load_le32(header + 4) != 1 ||
      packed_size > LARGEST_PACKED_BLOCK) {
    return ErrorLine::invalid_header;
  }
  if (rest_size < packed_size) return ErrorLine::error_reading_block;
  const auto packed_length = static_cast<uint16_t>(packed_size);
  if (qelvar::reference::crc32(rest, packed_length) != load_le32(header + 12)) {
    return ErrorLine::packed_crc_mismatch;
  }
  const uint16_t restored =
      qelvar::reference::depack(rest, block.data(), static_cast<uint16_t>(depacked_size),
                                packed_length, static_cast<uint16_t>(BLOCK_SIZE));
  if (restored != depacked_size) return ErrorLine::error_decompressing;
  if (qelvar::reference::crc32(block.data(), restored) != load_le32(header + 20)) {
    return ErrorLine::depacked_crc_mismatch;
  }
  block_size = restored;
  return std::nullopt;
}

Expected expected_restore(const uint8_t* data, size_t size) {
  Expected expected;
  Bytes block(BLOCK_SIZE);
  size_t position = 0;
  // Fewer than 24 bytes left is the end of the file, whatever they hold.
  while (size - position >= HEADER_SIZE) {
    expected.progress += qelvar::SPINNER_CHARACTERS[(expected.progress.size() / 2) % 4];
    expected.progress += '\r';
    const uint8_t* header = data + position;
    size_t block_size = 0;
    uint32_t packed_size = 0;
    expected.failure = check_block(header, header + HEADER_SIZE, size - position - HEADER_SIZE,
                                   block, block_size, packed_size);
    if (expected.failure) break;
    expected.output.insert(expected.output.end(), block.begin(),
                           block.begin() + static_cast<ptrdiff_t>(block_size));
    position += HEADER_SIZE + packed_size;
  }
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
