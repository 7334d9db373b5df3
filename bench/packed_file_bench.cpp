/*
 * Times whole files packed and restored in three ways each: by block calls, by the streaming calls
 * with everything at once, and by the streaming calls in pieces. Registration packs each file once
 * with the block calls, and that result is both the reference for the writer and the input for the
 * restoring benchmarks. Buffers are allocated before the timed loops and results are compared
 * after them, so neither adds to the measured time. A mismatch marks the benchmark as failed.
 */
#include "packed_file_bench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "tarnel.h"

namespace qelvar::bench {
namespace {

using Bytes = std::vector<uint8_t>;

// What every way of packing a file must write: its blocks one after the
// other, each as tarnel_pack_block() writes it. Returns the bytes written.
size_t pack_with_block_calls(const BenchFile& file, Bytes& destination) {
  // Shared by all calls and allocated on the first, which happens at registration, so timed calls
  // find it ready. It also means that two threads must not pack at once.
  static Bytes workmem(TARNEL_WORKMEM_SIZE);
  size_t written = 0;
  for (const auto block : file.blocks()) {
    written += tarnel_pack_block(block.data(), block.size(), destination.data() + written,
                                 destination.size() - written, workmem.data());
  }
  return written;
}

// Walks the packed file block by block and returns the bytes restored, or 0 as soon as a header or
// a block is refused.
size_t restore_with_block_calls(const Bytes& packed, Bytes& destination) {
  size_t restored = 0;
  for (size_t at = 0; at < packed.size();) {
    tarnel_block_header header;
    if (tarnel_check_block_header(packed.data() + at, &header) != TARNEL_OK) return 0;
    // From here `at` points to the block's packed data, which is what the restore call and the
    // remaining size below refer to.
    at += TARNEL_BLOCK_HEADER_SIZE;
    if (tarnel_restore_block(&header, packed.data() + at, packed.size() - at,
                             destination.data() + restored,
                             destination.size() - restored) != TARNEL_OK) {
      return 0;
    }
    // The header alone tells where the next block starts: with a packed_size of 100, `at` has
    // moved by the header size plus 100 in this round.
    at += header.packed_size;
    restored += header.depacked_size;
  }
  return restored;
}

// Room for the packed file of `size` bytes, the largest block for each block.
size_t packed_bound(size_t size) {
  // The extra block covers a partial last one: two and a half blocks of input give 2 + 1 = 3. An
  // exact multiple gets one block more than it needs.
  return (size / TARNEL_BLOCK_SIZE + 1) * size_t{TARNEL_MAX_BLOCK_BYTES};
}

// Memory for a writer's or reader's state, held as 64-bit words so that it is aligned for them.
// The size is rounded up to whole words and may gain a spare one: 17 bytes become 3 words, or 24
// bytes, and so do 16.
class StateMemory {
 public:
  explicit StateMemory(size_t size) : words_(size / 8 + 1) {}
  void* data() { return words_.data(); }
  size_t size() const { return words_.size() * 8; }

 private:
  std::vector<uint64_t> words_;
};

// Hands all of `input` to `update` in pieces of `piece` bytes, with output
// spaces of `piece` bytes at a time (0: all of it at once), then calls
// `finish` until it is done; the output goes to `destination` from its
// start. Returns the bytes produced, or 0 on a failure.
template <typename Update, typename Finish>
size_t run_in_pieces(const Bytes& input, size_t piece, Bytes& destination, Update update,
                     Finish finish) {
  size_t produced = 0;
  // Reads `produced` afresh on each call, so every output space starts where the last one ended.
  // Near the end it shrinks to what is left: with pieces of 65536 and 1000 bytes free, it is 1000.
  const auto space = [&] {
    const size_t left = destination.size() - produced;
    return tarnel_out_buffer{destination.data() + produced,
                             piece == 0 ? left : std::min(piece, left), 0};
  };
  for (size_t at = 0; at < input.size();) {
    const size_t size = piece == 0 ? input.size() : std::min(piece, input.size() - at);
    tarnel_in_buffer in{input.data() + at, size, 0};
    // One input piece can need several output spaces, as when 64 KiB of packed data restore to
    // more than 64 KiB. The same `in` is passed again, and its position keeps the place.
    while (in.position < in.size) {
      tarnel_out_buffer out = space();
      if (update(&in, &out) != TARNEL_OK) return 0;
      produced += out.position;
    }
    at += size;
  }
  // Starting from TARNEL_MORE_OUTPUT makes sure that `finish` is called at least once, even for
  // empty input. Its output is counted before the status is judged, because a call that asks for
  // more room may have written some already.
  for (tarnel_status status = TARNEL_MORE_OUTPUT; status == TARNEL_MORE_OUTPUT;) {
    tarnel_out_buffer out = space();
    status = finish(&out);
    produced += out.position;
    if (status != TARNEL_OK && status != TARNEL_MORE_OUTPUT) return 0;
  }
  return produced;
}

// A file and its packed form as the block calls write it.
struct PackedBenchFile {
  // Not owned; it points into the caller's list of files.
  const BenchFile* file;
  Bytes packed;
};

void count_input_bytes(benchmark::State& state, const BenchFile& file) {
  // The library wants the total over all iterations: a file of 1,000,000 bytes run 50 times counts
  // as 50,000,000.
  state.SetBytesProcessed(static_cast<int64_t>(file.bytes.size()) * state.iterations());
}

void bench_pack_blocks(benchmark::State& state, const PackedBenchFile* subject) {
  Bytes destination(packed_bound(subject->file->bytes.size()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(pack_with_block_calls(*subject->file, destination));
    // Makes the compiler treat the packed bytes as used, so that it cannot drop the writes to the
    // destination.
    benchmark::ClobberMemory();
  }
  count_input_bytes(state, *subject->file);
}

void bench_writer(benchmark::State& state, const PackedBenchFile* subject, size_t piece) {
  Bytes destination(packed_bound(subject->file->bytes.size()));
  StateMemory memory(tarnel_writer_size());
  size_t written = 0;
  for (auto _ : state) {
    // The memory is reused, but each iteration packs a new file, so the writer is set up again and
    // that cost is part of the time.
    tarnel_writer* const writer = tarnel_writer_init(memory.data(), memory.size());
    written = run_in_pieces(
        subject->file->bytes, piece, destination,
        [writer](tarnel_in_buffer* in, tarnel_out_buffer* out) {
          return tarnel_writer_update(writer, in, out);
        },
        [writer](tarnel_out_buffer* out) { return tarnel_writer_finish(writer, out); });
    benchmark::ClobberMemory();
  }
  // The sizes are compared first, so a failed run, which returns 0, is caught before any bytes are
  // looked at.
  if (written != subject->packed.size() ||
      !std::equal(subject->packed.begin(), subject->packed.end(), destination.begin())) {
    state.SkipWithError("the writer's file differs from the block calls'");
  }
  count_input_bytes(state, *subject->file);
}

void bench_restore_blocks(benchmark::State& state, const PackedBenchFile* subject) {
  Bytes destination(subject->file->bytes.size());
  size_t restored = 0;
  for (auto _ : state) {
    restored = restore_with_block_calls(subject->packed, destination);
    benchmark::ClobberMemory();
  }
  // The count is needed besides the bytes: the destination keeps what earlier iterations wrote, so
  // a last run that failed could still leave a matching buffer.
  if (restored != destination.size() || destination != subject->file->bytes) {
    state.SkipWithError("the block calls did not restore the file");
  }
  count_input_bytes(state, *subject->file);
}

void bench_reader(benchmark::State& state, const PackedBenchFile* subject, size_t piece) {
  Bytes destination(subject->file->bytes.size());
  StateMemory memory(tarnel_reader_size());
  size_t restored = 0;
  for (auto _ : state) {
    tarnel_reader* const reader = tarnel_reader_init(memory.data(), memory.size());
    restored = run_in_pieces(
        subject->packed, piece, destination,
        [reader](tarnel_in_buffer* in, tarnel_out_buffer* out) {
          return tarnel_reader_update(reader, in, out);
        },
        [reader](tarnel_out_buffer* out) { return tarnel_reader_finish(reader, out, nullptr); });
    benchmark::ClobberMemory();
  }
  if (restored != destination.size() || destination != subject->file->bytes) {
    state.SkipWithError("the reader did not restore the file");
  }
  count_input_bytes(state, *subject->file);
}

// 64 KiB, for input pieces and output spaces alike; the "64k" in the benchmark names has to agree
// with it.
constexpr size_t PIECE = 65536;

}  // namespace

// The subjects keep the addresses of the elements of `files`, so that vector must stay alive and
// unchanged until the benchmarks have run.
std::vector<std::pair<std::string, std::vector<std::string>>> register_packed_file_benchmarks(
    const std::vector<BenchFile>& files) {
  // Registered benchmarks keep pointers to these for the whole run.
  static std::vector<std::unique_ptr<PackedBenchFile>> subjects;
  for (const BenchFile& file : files) {
    Bytes packed(packed_bound(file.bytes.size()));
    // Cuts the buffer from the upper bound to the bytes written. Without this the writer's size
    // check would fail and the readers would be fed the unused tail.
    packed.resize(pack_with_block_calls(file, packed));
    // Held by pointer so that a subject's address stays the same when the vector grows.
    subjects.push_back(std::make_unique<PackedBenchFile>(&file, std::move(packed)));
    const PackedBenchFile* const subject = subjects.back().get();
    const auto name = [&](const char* operation, const char* way) {
      return std::string(operation) + "/" + way + "/" + file.name;
    };
    benchmark::RegisterBenchmark(name("file_pack", "blocks").c_str(), bench_pack_blocks, subject);
    benchmark::RegisterBenchmark(name("file_pack", "writer").c_str(), bench_writer, subject,
                                 size_t{0});
    benchmark::RegisterBenchmark(name("file_pack", "writer 64k").c_str(), bench_writer, subject,
                                 PIECE);
    benchmark::RegisterBenchmark(name("file_restore", "blocks").c_str(), bench_restore_blocks,
                                 subject);
    benchmark::RegisterBenchmark(name("file_restore", "reader").c_str(), bench_reader, subject,
                                 size_t{0});
    benchmark::RegisterBenchmark(name("file_restore", "reader 64k").c_str(), bench_reader, subject,
                                 PIECE);
  }
  // These must match the middle part of the names above, by which the summary finds its rates.
  // "blocks" stands first because the ratios are taken from the first column.
  return {{"file_pack", {"blocks", "writer", "writer 64k"}},
          {"file_restore", {"blocks", "reader", "reader 64k"}}};
}

}  // namespace qelvar::bench
