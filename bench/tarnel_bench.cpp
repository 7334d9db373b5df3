// Speed of the Tarnel codec in memory, over the blocks a qelvar run hands it,
// next to the peer libraries on the very same blocks.
//
//   tarnel_bench [--corpus=DIR] [Google Benchmark flags]
//
// Every benchmark is named operation/codec/file and counts the uncompressed
// bytes of the whole file per iteration, so MB/s always means input bytes,
// for depack as for pack. memcpy over the same blocks is the ceiling that the
// checksum is measured against. Before a codec is timed on a file, each of its
// blocks is packed and restored once and compared with the original; a codec
// that fails is reported and makes the exit status 1. file_pack and
// file_restore time whole files through the packed-file calls
// (packed_file_bench.cpp): the writer and the reader against the one-shot
// block calls on the same blocks. A summary with the ratios to the peers
// (and to the block calls) closes the run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_corpus.h"
#include "block_codecs.h"
#include "packed_file_bench.h"
#include "tarnel.h"
#include "tarnel_crc32_paths.h"

namespace qelvar::bench {
namespace {

// The blocks of one file as one codec packed them, checked to restore.
struct PackedFile {
  std::vector<std::vector<uint8_t>> blocks;
  size_t packed_bytes = 0;
  std::string problem;  // empty when every block restored to the original
};

PackedFile pack_and_verify(BlockCodec& codec, const BenchFile& file) {
  PackedFile result;
  std::vector<uint8_t> packed(codec.max_packed_size(BLOCK_SIZE));
  std::vector<uint8_t> restored(BLOCK_SIZE);
  size_t index = 0;
  for (const auto block : file.blocks()) {
    const size_t packed_size = codec.pack(block, packed);
    const std::span<uint8_t> target(restored.data(), block.size());
    if (packed_size == 0 || !codec.restore({packed.data(), packed_size}, target) ||
        !std::equal(block.begin(), block.end(), target.begin())) {
      result.problem = codec.name() + " failed the round trip of block " + std::to_string(index) +
                       " of " + file.name;
      return result;
    }
    result.blocks.emplace_back(packed.begin(),
                               packed.begin() + static_cast<ptrdiff_t>(packed_size));
    result.packed_bytes += packed_size;
    ++index;
  }
  return result;
}

// The codec's blocks of the file, packed and checked once on first use, so
// that a filtered run packs only what it times. Null, with the benchmark
// marked failed, when a block did not come back.
const PackedFile* verified_packed_file(benchmark::State& state, BlockCodec& codec,
                                       const BenchFile& file) {
  static std::map<std::pair<const BlockCodec*, const BenchFile*>, PackedFile> cache;
  const auto key = std::make_pair(&codec, &file);
  auto found = cache.find(key);
  if (found == cache.end()) found = cache.emplace(key, pack_and_verify(codec, file)).first;
  if (!found->second.problem.empty()) {
    state.SkipWithError(found->second.problem.c_str());
    return nullptr;
  }
  return &found->second;
}

void count_input_bytes(benchmark::State& state, const BenchFile& file) {
  state.SetBytesProcessed(static_cast<int64_t>(file.bytes.size()) * state.iterations());
}

void bench_pack(benchmark::State& state, BlockCodec* codec, const BenchFile* file) {
  const PackedFile* reference = verified_packed_file(state, *codec, *file);
  if (reference == nullptr) return;
  const auto blocks = file->blocks();
  std::vector<uint8_t> destination(codec->max_packed_size(BLOCK_SIZE));
  for (auto _ : state) {
    for (const auto block : blocks) {
      size_t packed_size = codec->pack(block, destination);
      benchmark::DoNotOptimize(packed_size);
      benchmark::ClobberMemory();
    }
  }
  count_input_bytes(state, *file);
  state.counters["packed%"] = 100.0 * static_cast<double>(reference->packed_bytes) /
                              static_cast<double>(file->bytes.size());
}

void bench_depack(benchmark::State& state, BlockCodec* codec, const BenchFile* file) {
  const PackedFile* packed = verified_packed_file(state, *codec, *file);
  if (packed == nullptr) return;
  const auto blocks = file->blocks();
  std::vector<uint8_t> destination(BLOCK_SIZE);
  for (auto _ : state) {
    for (size_t i = 0; i < blocks.size(); ++i) {
      bool restored = codec->restore(packed->blocks[i], {destination.data(), blocks[i].size()});
      benchmark::DoNotOptimize(restored);
      benchmark::ClobberMemory();
    }
  }
  count_input_bytes(state, *file);
}

// The checksum runs over a block that is already in cache, as in qelvar,
// where it follows the read or the pack of that block. So each block is first
// copied into a buffer, and only the call itself is timed. memcpy from that
// buffer into another is the ceiling: a checksum can hardly read faster.
template <typename Operation>
void bench_cached_block(benchmark::State& state, const BenchFile& file, Operation operation) {
  const auto blocks = file.blocks();
  std::vector<uint8_t> cached(BLOCK_SIZE);
  for (auto _ : state) {
    std::chrono::steady_clock::duration spent{};
    for (const auto block : blocks) {
      std::memcpy(cached.data(), block.data(), block.size());
      const std::span<const uint8_t> hot(cached.data(), block.size());
      const auto start = std::chrono::steady_clock::now();
      operation(hot);
      spent += std::chrono::steady_clock::now() - start;
    }
    state.SetIterationTime(std::chrono::duration<double>(spent).count());
  }
  count_input_bytes(state, file);
}

void bench_crc32(benchmark::State& state, const BenchFile* file) {
  bench_cached_block(state, *file, [](std::span<const uint8_t> block) {
    uint32_t crc = tarnel_crc32(block.data(), static_cast<uint16_t>(block.size()));
    benchmark::DoNotOptimize(crc);
  });
}

// Each way of computing the checksum that this processor can run, forced, so
// that the paths tarnel_crc32 does not choose here are measured too.
void bench_crc32_path(benchmark::State& state, const BenchFile* file, tarnel::Crc32Function crc32) {
  bench_cached_block(state, *file, [crc32](std::span<const uint8_t> block) {
    uint32_t crc = crc32(0, block.data(), block.size());
    benchmark::DoNotOptimize(crc);
  });
}

void bench_memcpy(benchmark::State& state, const BenchFile* file) {
  std::vector<uint8_t> destination(BLOCK_SIZE);
  bench_cached_block(state, *file, [&destination](std::span<const uint8_t> block) {
    std::memcpy(destination.data(), block.data(), block.size());
    benchmark::ClobberMemory();
  });
}

// Benchmark names are operation/codec/file.
struct BenchName {
  std::string operation, codec, file;
};

BenchName split_name(const std::string& name) {
  const size_t first = name.find('/');
  const size_t second = name.find('/', first + 1);
  if (first == std::string::npos || second == std::string::npos) return {};
  const size_t end = name.find('/', second + 1);  // Google Benchmark may append /repeats:N etc.
  return {name.substr(0, first), name.substr(first + 1, second - first - 1),
          name.substr(second + 1, end == std::string::npos ? end : end - second - 1)};
}

// Prints as the console reporter does and keeps each benchmark's MB/s (the
// median where repetitions were asked for) for the closing summary.
class SummaryReporter final : public benchmark::ConsoleReporter {
 public:
  SummaryReporter(std::map<std::string, size_t> file_sizes, bool color)
      : ConsoleReporter(color ? OO_ColorTabular : OO_Tabular), file_sizes_(std::move(file_sizes)) {}

  void ReportRuns(const std::vector<Run>& reports) override {
    ConsoleReporter::ReportRuns(reports);
    for (const Run& run : reports) {
      if (run.error_occurred) {
        any_failed_ = true;
        continue;
      }
      const bool is_median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !is_median) continue;
      const auto rate = run.counters.find("bytes_per_second");
      if (rate == run.counters.end()) continue;
      const BenchName name = split_name(run.run_name.function_name);
      Measurement& slot = measured_[{name.operation, name.file}][name.codec];
      if (slot.is_median && !is_median) continue;
      slot = {rate->second.value / 1e6, is_median};
    }
  }

  bool any_failed() const { return any_failed_; }

  // One table per operation: MB/s of every codec per file, then each
  // codec's speed relative to the first one. The last row takes the corpus
  // as one input: all its bytes over all the time.
  void print_summary(const std::vector<std::pair<std::string, std::vector<std::string>>>& tables) {
    for (const auto& [operation, codecs] : tables) print_table(operation, codecs);
  }

 private:
  struct Measurement {
    double mb_per_s = 0;
    bool is_median = false;
  };

  void print_table(const std::string& operation, const std::vector<std::string>& codecs) {
    std::vector<std::string> present;
    for (const std::string& codec : codecs) {
      for (const auto& [file, size] : file_sizes_) {
        if (rate(operation, codec, file) > 0) {
          present.push_back(codec);
          break;
        }
      }
    }
    if (present.empty()) return;
    std::printf("\n%s, MB/s of uncompressed bytes\n\n| file |", operation.c_str());
    for (const std::string& codec : present) std::printf(" %s |", codec.c_str());
    for (size_t i = 1; i < present.size(); ++i) {
      std::printf(" %s / %s |", present[0].c_str(), present[i].c_str());
    }
    std::printf("\n|---|");
    for (size_t i = 0; i < 2 * present.size() - 1; ++i) std::printf("---:|");
    std::printf("\n");

    std::vector<double> total_seconds(present.size(), 0.0);
    double total_megabytes = 0;
    bool complete = true;
    size_t rows = 0;
    for (const auto& [file, size] : file_sizes_) {
      std::vector<double> rates;
      for (const std::string& codec : present) rates.push_back(rate(operation, codec, file));
      if (std::ranges::none_of(rates, [](double value) { return value > 0; })) continue;
      print_row(file, rates);
      ++rows;
      const double megabytes = static_cast<double>(size) / 1e6;
      total_megabytes += megabytes;
      for (size_t i = 0; i < rates.size(); ++i) {
        if (rates[i] > 0) {
          total_seconds[i] += megabytes / rates[i];
        } else {
          complete = false;
        }
      }
    }
    if (!complete || rows < 2) return;
    std::vector<double> totals;
    for (double seconds : total_seconds) totals.push_back(total_megabytes / seconds);
    print_row("all", totals);
  }

  static void print_row(const std::string& label, const std::vector<double>& rates) {
    std::printf("| %s |", label.c_str());
    for (double value : rates) print_cell(value, "%.0f");
    for (size_t i = 1; i < rates.size(); ++i) {
      print_cell(rates[0] > 0 && rates[i] > 0 ? rates[0] / rates[i] : 0, "%.2fx");
    }
    std::printf("\n");
  }

  static void print_cell(double value, const char* format) {
    std::printf(" ");
    if (value > 0) {
      std::printf(format, value);
    } else {
      std::printf("-");
    }
    std::printf(" |");
  }

  double rate(const std::string& operation, const std::string& codec,
              const std::string& file) const {
    const auto row = measured_.find({operation, file});
    if (row == measured_.end()) return 0;
    const auto cell = row->second.find(codec);
    return cell == row->second.end() ? 0 : cell->second.mb_per_s;
  }

  std::map<std::string, size_t> file_sizes_;
  bool any_failed_ = false;
  std::map<std::pair<std::string, std::string>, std::map<std::string, Measurement>> measured_;
};

// Takes --corpus=DIR out of the arguments; the rest are Google Benchmark's.
std::string take_corpus_argument(int& argc, char** argv) {
  static constexpr std::string_view FLAG = "--corpus=";
  std::string corpus;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.starts_with(FLAG)) {
      corpus = argument.substr(FLAG.size());
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return corpus;
}

// --help: our one flag, then Google Benchmark's.
void print_help() {
  std::printf(
      "tarnel_bench [--corpus=DIR] [Google Benchmark flags]\n"
      "  --corpus=DIR  the corpus, zipped (DIR holds unpack and silesia/*.zip) or unpacked\n"
      "                (every non-empty file of DIR); default $QELVAR_CORPUS_DIR, else\n"
      "                %s\n"
      "Google Benchmark's flags:\n",
      QELVAR_BENCH_CORPUS);
  benchmark::PrintDefaultHelp();
}

// A reporter of our own does not see how --benchmark_color was parsed, so
// the flag is read here: colours on a terminal unless turned off.
bool wants_color(int argc, char** argv) {
  static constexpr std::string_view FLAG = "--benchmark_color=";
  bool color = isatty(STDOUT_FILENO) != 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (!argument.starts_with(FLAG)) continue;
    const std::string_view value = argument.substr(FLAG.size());
    color = value == "true" || value == "yes" || value == "1" ||
            (value == "auto" && isatty(STDOUT_FILENO) != 0);
  }
  return color;
}

}  // namespace
}  // namespace qelvar::bench

int main(int argc, char** argv) {
  using namespace qelvar::bench;
  const std::string corpus_argument = take_corpus_argument(argc, argv);
  const bool color = wants_color(argc, argv);
  benchmark::Initialize(&argc, argv, print_help);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  const auto corpus = find_corpus(corpus_argument, QELVAR_BENCH_CORPUS, QELVAR_BENCH_UNPACK_DIR);
  if (corpus.empty()) return 1;
  const std::vector<BenchFile> files = load_bench_files(corpus);
  if (files.empty()) {
    std::fprintf(stderr, "no files in %s\n", corpus.c_str());
    return 1;
  }
  const BlockCodecs codecs = make_block_codecs();
  for (const std::string& line : codecs.not_run)
    std::fprintf(stderr, "not timed: %s\n", line.c_str());

  std::map<std::string, size_t> file_sizes;
  for (const BenchFile& file : files) file_sizes[file.name] = file.bytes.size();

  // Each operation's table: the whole codecs, then the paths of that operation.
  const auto register_operation = [&files](const char* operation, auto function,
                                           const BlockCodecList& whole,
                                           const BlockCodecList& paths) {
    std::vector<std::string> columns;
    for (const BlockCodecList* list : {&whole, &paths}) {
      for (const auto& codec : *list) columns.push_back(codec->name());
    }
    for (const BenchFile& file : files) {
      for (const BlockCodecList* list : {&whole, &paths}) {
        for (const auto& codec : *list) {
          benchmark::RegisterBenchmark(
              (std::string(operation) + "/" + codec->name() + "/" + file.name).c_str(), function,
              codec.get(), &file);
        }
      }
    }
    return columns;
  };
  const auto pack_columns = register_operation("pack", bench_pack, codecs.whole, codecs.pack_paths);
  const auto depack_columns =
      register_operation("depack", bench_depack, codecs.whole, codecs.depack_paths);
  for (const BenchFile& file : files) {
    benchmark::RegisterBenchmark(("crc32/tarnel/" + file.name).c_str(), bench_crc32, &file)
        ->UseManualTime();
    benchmark::RegisterBenchmark(("crc32/memcpy/" + file.name).c_str(), bench_memcpy, &file)
        ->UseManualTime();
  }
  std::vector<std::string> crc32_columns = {"tarnel", "memcpy"};
  for (const auto& row : tarnel::CRC32_PATHS) {
    if (!tarnel::runs_here(row)) {
      std::fprintf(stderr, "not timed: crc32 path %s: this processor lacks what it needs\n",
                   row.name);
      continue;
    }
    crc32_columns.push_back(row.name);
    for (const BenchFile& file : files) {
      benchmark::RegisterBenchmark(("crc32/" + std::string(row.name) + "/" + file.name).c_str(),
                                   bench_crc32_path, &file, row.function)
          ->UseManualTime();
    }
  }

  auto tables = register_packed_file_benchmarks(files);
  tables.insert(tables.begin(),
                {{"pack", pack_columns}, {"depack", depack_columns}, {"crc32", crc32_columns}});

  SummaryReporter reporter(file_sizes, color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_summary(tables);
  benchmark::Shutdown();
  return reporter.any_failed() ? 1 : 0;
}
