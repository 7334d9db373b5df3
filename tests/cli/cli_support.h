// Runs the built qelvar binary and gives the tests what it printed, its exit
// status and small helpers around files and packed files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qelvar::cli {

struct RunResult {
  int status = -1;     // exit status, or -1 when the program did not exit
  std::string output;  // standard output
  std::string errors;  // standard error, which qelvar never writes
};

// Runs qelvar with `args` (the program name excluded), standard input from
// /dev/null. `program` defaults to the binary under test.
RunResult run_qelvar(const std::vector<std::string>& args, const std::string& program = "");

std::string qelvar_binary();

// A fresh folder for one test, removed with everything in it afterwards.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  // The path of `name` inside the folder, as text for the command line.
  std::string operator/(const std::string& name) const;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

using Bytes = std::vector<uint8_t>;

Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& bytes);
void write_file(const std::string& path, const std::string& text);
Bytes concat(const Bytes& a, const Bytes& b);

// The fixed console texts, spelled out here so that a change to the tool's
// own copy shows as a failure.
extern const std::string kBanner;
extern const std::string kUsage;
// n progress characters as the tool shows them, each followed by '\r'.
std::string spinner(size_t blocks);
std::string compress_summary(uint64_t bytes);     // the time masked as "#.##"
std::string decompress_summary(uint64_t bytes);   // the time masked as "#.##"
std::string error_line(const std::string& text);  // text + newline

// The output of a run with the seconds of its summary line masked as "#.##",
// once they proved to have the form digits, point, two digits.
std::string mask_time(const std::string& output);

// One block of a packed file as a reader sees it.
struct BlockInfo {
  size_t offset;  // of its header in the file
  uint32_t packed_size;
  uint32_t depacked_size;
};
// Walks the headers of a well-formed packed file; fails the test on a file
// that does not end exactly at a block's end.
std::vector<BlockInfo> list_blocks(const Bytes& packed);

uint32_t load_le32(const Bytes& bytes, size_t offset);
void store_le32(Bytes& bytes, size_t offset, uint32_t value);

}  // namespace qelvar::cli
