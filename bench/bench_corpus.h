// The files the benchmarks run over, read whole into memory and cut into the
// blocks that qelvar would hand to the codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "tarnel.h"

namespace qelvar::bench {

// The block size of a qelvar packed file.
inline constexpr size_t BLOCK_SIZE = TARNEL_BLOCK_SIZE;

struct BenchFile {
  std::string name;
  std::vector<uint8_t> bytes;

  // Views into `bytes`: BLOCK_SIZE bytes each, the last one possibly shorter.
  std::vector<std::span<const uint8_t>> blocks() const;
};

// Where the corpus is: `argument` when not empty, else $QELVAR_CORPUS_DIR, else
// `fallback`. A folder that holds an `unpack` program is the zipped form of
// the corpus: it is unpacked into `unpack_dir` (files already there are kept)
// and that folder is returned. Returns an empty path, after printing why, when
// no corpus can be had.
std::filesystem::path find_corpus(const std::string& argument,
                                  const std::filesystem::path& fallback,
                                  const std::filesystem::path& unpack_dir);

// Every non-empty regular file of `dir`, in name order.
std::vector<BenchFile> load_bench_files(const std::filesystem::path& dir);

}  // namespace qelvar::bench
