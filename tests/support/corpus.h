// The test corpus: real files of several kinds, read once per test binary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qelvar::test {

struct CorpusFile {
  std::string name;
  std::vector<uint8_t> bytes;
};

// Every corpus file found in the folder named by QELVAR_CORPUS_DIR (ctest sets
// it to the copy unpacked into the build tree), in a fixed order; empty where
// the corpus is not available (a user's clone, say).
const std::vector<CorpusFile>& corpus_files();

// Why the corpus is missing, and the knob that names where it lies.
std::string corpus_missing_reason();

// The consecutive pieces of `bytes` of at most `block_size` bytes each.
std::vector<std::span<const uint8_t>> split_blocks(std::span<const uint8_t> bytes,
                                                   size_t block_size);

}  // namespace qelvar::test

// Skips the current test, saying why, where the corpus is absent.
#define QELVAR_SKIP_WITHOUT_CORPUS()                           \
  do {                                                         \
    if (::qelvar::test::corpus_files().empty())                \
      GTEST_SKIP() << ::qelvar::test::corpus_missing_reason(); \
  } while (0)
