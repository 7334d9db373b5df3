/*
 * Adapts each library's calling convention to one contract: pack gives a size, with 0 for failure,
 * and restore succeeds only when it fills the destination exactly. Tarnel's two functions come in
 * as pointers, so a single class serves both the default calls and every forced path.
 * make_block_codecs() sorts the adapters into lists by what is timed. The Tarnel and zstd adapters
 * reuse working memory from call to call, so one object must not run two calls at the same time.
 */
#include "block_codecs.h"

#include <array>
#include <cassert>
#include <utility>

#include "tarnel.h"
#include "tarnel_depack_paths.h"
#include "tarnel_pack_paths.h"

#ifdef QELVAR_BENCH_HAVE_LZ4
#include <lz4.h>
#endif
#ifdef QELVAR_BENCH_HAVE_ZSTD
#include <zstd.h>
#endif

namespace qelvar::bench {
namespace {

// Tarnel takes 16-bit lengths. The assert guards the narrowing, since a length of 65536 would wrap
// to 0 in the cast.
uint16_t as_block_length(size_t length) {
  assert(length <= TARNEL_MAX_BLOCK_LENGTH);
  return static_cast<uint16_t>(length);
}

// tarnel_pack and tarnel_depack, or one of them replaced by one of its paths.
class TarnelCodec final : public BlockCodec {
 public:
  TarnelCodec(std::string name, tarnel::PackFunction packer, tarnel::DepackFunction depacker)
      : name_(std::move(name)), pack_(packer), depack_(depacker) {}

  std::string name() const override { return name_; }

  size_t max_packed_size(size_t length) const override {
    return tarnel_max_packed_size(as_block_length(length));
  }

  size_t pack(std::span<const uint8_t> block, std::span<uint8_t> destination) override {
    // pack_ is not told how large the destination is, so the caller must provide the full bound;
    // this assert is the only check of it.
    assert(destination.size() >= max_packed_size(block.size()));
    return pack_(block.data(), destination.data(), as_block_length(block.size()), workmem_.data());
  }

  bool restore(std::span<const uint8_t> packed, std::span<uint8_t> destination) override {
    const uint16_t length = as_block_length(destination.size());
    // A short result counts as a failure just as an error does: if 4000 bytes are expected, a
    // return of 3999 gives false.
    return depack_(packed.data(), destination.data(), length, as_block_length(packed.size()),
                   length) == length;
  }

 private:
  std::string name_;
  tarnel::PackFunction pack_;
  tarnel::DepackFunction depack_;
  // Kept in the object so that no pack call has to allocate or clear it inside a timed loop.
  std::array<uint8_t, TARNEL_WORKMEM_SIZE> workmem_{};
};

// "tarnel NAME" for each row of `rows` that this processor runs, each made
// by `codec_for` from the row's function; a line in `not_run` for each other.
template <class Function, size_t count, class MakeCodec>
void add_path_codecs(const tarnel::PathRow<Function> (&rows)[count], const char* operation,
                     MakeCodec codec_for, BlockCodecList& codecs,
                     std::vector<std::string>& not_run) {
  for (const auto& row : rows) {
    // The test comes before the codec is made, so a path's function never reaches a list, and is
    // never called, on a processor that lacks its instructions.
    if (!tarnel::runs_here(row)) {
      not_run.push_back(std::string(operation) + " path " + row.name +
                        ": this processor lacks what it needs");
      continue;
    }
    // The name becomes the codec part of the benchmark name and a column of the summary, so row
    // names must differ from each other and hold no slash.
    codecs.push_back(codec_for(std::string("tarnel ") + row.name, row.function));
  }
}

#ifdef QELVAR_BENCH_HAVE_LZ4
// LZ4_compress_default at its default acceleration, the library's fastest
// general setting; LZ4_decompress_safe, its decoder for untrusted input.
class Lz4Codec final : public BlockCodec {
 public:
  std::string name() const override { return "lz4"; }

  size_t max_packed_size(size_t length) const override {
    return static_cast<size_t>(LZ4_compressBound(static_cast<int>(length)));
  }

  size_t pack(std::span<const uint8_t> block, std::span<uint8_t> destination) override {
    const int packed = LZ4_compress_default(
        reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(destination.data()),
        static_cast<int>(block.size()), static_cast<int>(destination.size()));
    // LZ4 reports failure as 0, which is already the interface's failure value; the test also
    // keeps a negative int from turning into a huge size_t.
    return packed > 0 ? static_cast<size_t>(packed) : 0;
  }

  bool restore(std::span<const uint8_t> packed, std::span<uint8_t> destination) override {
    const int restored = LZ4_decompress_safe(
        reinterpret_cast<const char*>(packed.data()), reinterpret_cast<char*>(destination.data()),
        static_cast<int>(packed.size()), static_cast<int>(destination.size()));
    // A negative result is an error code. It must be ruled out before the cast, which would turn
    // -1 into the largest size_t.
    return restored >= 0 && static_cast<size_t>(restored) == destination.size();
  }
};
#endif

#ifdef QELVAR_BENCH_HAVE_ZSTD
// Level 1, as `zstd -1`. The contexts are made once and reused, as a program
// that packs many blocks would; ZSTD_compress would build one per call.
class ZstdCodec final : public BlockCodec {
 public:
  ZstdCodec() : compress_context_(ZSTD_createCCtx()), decompress_context_(ZSTD_createDCtx()) {}
  ~ZstdCodec() override {
    ZSTD_freeCCtx(compress_context_);
    ZSTD_freeDCtx(decompress_context_);
  }
  // The object owns both contexts through raw pointers, so a copy would free them a second time.
  ZstdCodec(const ZstdCodec&) = delete;
  ZstdCodec& operator=(const ZstdCodec&) = delete;

  std::string name() const override { return "zstd-1"; }

  size_t max_packed_size(size_t length) const override { return ZSTD_compressBound(length); }

  size_t pack(std::span<const uint8_t> block, std::span<uint8_t> destination) override {
    const size_t packed = ZSTD_compressCCtx(compress_context_, destination.data(),
                                            destination.size(), block.data(), block.size(), 1);
    // zstd returns its errors as very large size_t values. Passed on as they are, they would look
    // like packed sizes, so they become 0 here.
    return ZSTD_isError(packed) ? 0 : packed;
  }

  bool restore(std::span<const uint8_t> packed, std::span<uint8_t> destination) override {
    const size_t restored = ZSTD_decompressDCtx(decompress_context_, destination.data(),
                                                destination.size(), packed.data(), packed.size());
    return !ZSTD_isError(restored) && restored == destination.size();
  }

 private:
  ZSTD_CCtx* compress_context_;
  ZSTD_DCtx* decompress_context_;
};
#endif

}  // namespace

BlockCodecs make_block_codecs() {
  BlockCodecs codecs;
  // Tarnel has to come first: the summary divides the first column by each later one, so 600 MB/s
  // here against 400 for a peer prints as 1.50x.
  codecs.whole.push_back(std::make_unique<TarnelCodec>("tarnel", tarnel_pack, tarnel_depack));
#ifdef QELVAR_BENCH_HAVE_LZ4
  codecs.whole.push_back(std::make_unique<Lz4Codec>());
#endif
#ifdef QELVAR_BENCH_HAVE_ZSTD
  codecs.whole.push_back(std::make_unique<ZstdCodec>());
#endif
  // Only the packer varies in these codecs. The default depacker checks what each path packed, so
  // a failed round trip points to the path under test.
  add_path_codecs(
      tarnel::PACK_PATHS, "pack",
      [](std::string name, tarnel::PackFunction pack) {
        return std::make_unique<TarnelCodec>(std::move(name), pack, tarnel_depack);
      },
      codecs.pack_paths, codecs.not_run);
  // The reverse case: every depacker gets input from the same packer, so their speeds compare on
  // equal input.
  add_path_codecs(
      tarnel::DEPACK_PATHS, "depack",
      [](std::string name, tarnel::DepackFunction depack) {
        return std::make_unique<TarnelCodec>(std::move(name), tarnel_pack, depack);
      },
      codecs.depack_paths, codecs.not_run);
  return codecs;
}

}  // namespace qelvar::bench
