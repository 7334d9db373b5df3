/*
 * Loads a fixed list of corpus files into memory on first use, explains why none are there, and
 * cuts byte ranges into blocks. The folder to read comes from the environment at run time, while
 * the explanation looks at the folder compiled in by the build. Files that can't be opened or
 * fully read are skipped, so the list may be shorter than the names.
 */
#include "support/corpus.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace qelvar::test {
namespace {

constexpr const char* CORPUS_NAMES[] = {"dickens", "mr",      "nci", "ooffice",
                                        "osdb",    "reymont", "xml"};

std::vector<CorpusFile> load_corpus() {
  std::vector<CorpusFile> files;
  const char* dir = std::getenv("QELVAR_CORPUS_DIR");
  if (dir == nullptr) return files;
  for (const char* name : CORPUS_NAMES) {
    const std::filesystem::path path = std::filesystem::path(dir) / name;
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    // One read of the whole file: going through a stream iterator byte by
    // byte costs seconds per file in a sanitizer build.
    CorpusFile file{name, std::vector<uint8_t>(std::filesystem::file_size(path))};
    in.read(reinterpret_cast<char*>(file.bytes.data()),
            static_cast<std::streamsize>(file.bytes.size()));
    // A read that comes up short sets the stream's fail state, so a partial file is dropped.
    if (!in) continue;
    files.push_back(std::move(file));
  }
  return files;
}

}  // namespace

const std::vector<CorpusFile>& corpus_files() {
  // Loaded once and kept until the program ends, so spans into these bytes stay valid between
  // tests.
  static const std::vector<CorpusFile> files = load_corpus();
  return files;
}

std::string corpus_missing_reason() {
  // QELVAR_CORPUS_SOURCE is the configured folder, compiled in by the build.
  const std::filesystem::path source = QELVAR_CORPUS_SOURCE;
  const std::string knob = "configure with -DQELVAR_CORPUS_SOURCE=DIR to name the corpus folder";
  if (!std::filesystem::exists(source / "unpack")) {
    return "corpus not found at " + source.string() + ": " + knob;
  }
  return "corpus at " + source.string() + " was not unpacked (is unzip installed?); or " + knob;
}

// The pieces are views, so bytes must outlive them. Ten bytes in blocks of 4 give 4, 4 and 2; an
// empty input gives none. block_size must be above 0, or start would never advance.
std::vector<std::span<const uint8_t>> split_blocks(std::span<const uint8_t> bytes,
                                                   size_t block_size) {
  std::vector<std::span<const uint8_t>> blocks;
  for (size_t start = 0; start < bytes.size(); start += block_size) {
    blocks.push_back(bytes.subspan(start, std::min(block_size, bytes.size() - start)));
  }
  return blocks;
}

}  // namespace qelvar::test
