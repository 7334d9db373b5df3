// Whole packed files in memory: the library's writer and reader against the
// one-shot block calls on the same blocks, and in 64 KiB pieces.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "bench_corpus.h"

namespace qelvar::bench {

// Registers file_pack/CODEC/FILE and file_restore/CODEC/FILE for every file,
// and returns the summary tables they fill: each operation with its columns.
std::vector<std::pair<std::string, std::vector<std::string>>> register_packed_file_benchmarks(
    const std::vector<BenchFile>& files);

}  // namespace qelvar::bench
