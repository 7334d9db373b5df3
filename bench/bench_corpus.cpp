/*
 * Settles on a corpus folder, loads its files into memory and slices them into codec-sized blocks.
 * The path from find_corpus is meant for load_bench_files, and an empty path means there is
 * nothing to load. The spans from blocks() borrow the file's bytes, so a BenchFile must outlive
 * them and its bytes must not be resized meanwhile.
 */
#include "bench_corpus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace qelvar::bench {
namespace {

// Inside single quotes the shell expands nothing, so only the quote itself needs work: close, add
// an escaped quote, reopen. For example, it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

std::vector<std::span<const uint8_t>> BenchFile::blocks() const {
  std::vector<std::span<const uint8_t>> views;
  const std::span<const uint8_t> all(bytes);
  for (size_t start = 0; start < all.size(); start += BLOCK_SIZE) {
    // A file of 120000 bytes yields views of 57344, 57344 and 5312 bytes.
    views.push_back(all.subspan(start, std::min(BLOCK_SIZE, all.size() - start)));
  }
  return views;
}

std::filesystem::path find_corpus(const std::string& argument,
                                  const std::filesystem::path& fallback,
                                  const std::filesystem::path& unpack_dir) {
  std::filesystem::path dir = fallback;
  if (!argument.empty()) {
    dir = argument;
  } else if (const char* from_environment = std::getenv("QELVAR_CORPUS_DIR")) {
    dir = from_environment;
  }
  std::error_code error;
  if (!std::filesystem::is_directory(dir, error)) {
    std::fprintf(stderr,
                 "corpus folder %s not found (pass --corpus=DIR or set QELVAR_CORPUS_DIR)\n",
                 dir.c_str());
    return {};
  }
  const std::filesystem::path unpacker = dir / "unpack";
  if (!std::filesystem::is_regular_file(unpacker, error)) return dir;

  const std::string command =
      shell_quoted(unpacker.string()) + " " + shell_quoted(unpack_dir.string()) + " >/dev/null";
  // Only standard output is discarded, so the unpacker's own error messages still reach the
  // terminal.
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "could not unpack the corpus with %s\n", unpacker.c_str());
    return {};
  }
  return unpack_dir;
}

std::vector<BenchFile> load_bench_files(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file() && entry.file_size() > 0) paths.push_back(entry.path());
  }
  // Directory iteration has no specified order; sorting keeps runs comparable.
  std::sort(paths.begin(), paths.end());

  std::vector<BenchFile> files;
  for (const auto& path : paths) {
    BenchFile file{path.filename().string(), {}};
    file.bytes.resize(std::filesystem::file_size(path));
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(file.bytes.data()),
            static_cast<std::streamsize>(file.bytes.size()));
    // A short read also sets the fail state, so a partly filled buffer is never measured.
    if (!in) {
      std::fprintf(stderr, "could not read %s\n", path.c_str());
      continue;
    }
    files.push_back(std::move(file));
  }
  return files;
}

}  // namespace qelvar::bench
