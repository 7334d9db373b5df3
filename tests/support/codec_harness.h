// Calls into the Tarnel library with every buffer pressed against an
// unmapped page: a source that ends exactly where its bytes end, a
// destination that ends exactly at its capacity. A read or write one byte
// outside the contract faults at once, in any build. Bytes that the contract
// says stay untouched are filled with a canary first and checked afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "support/guarded_buffer.h"
#include "tarnel.h"

namespace qelvar::test {

inline constexpr uint8_t kCanary = 0xA5;

// The outcome of one decode: the result, and the destination's first
// `capacity` bytes after the call (canary where nothing was written).
struct Decoded {
  uint16_t result;
  std::vector<uint8_t> destination;
};

// A compressor with tarnel_pack's contract: the public entry, or one of the
// instruction-set paths behind it.
using PackFunction = std::function<uint16_t(const uint8_t* source, uint8_t* destination,
                                            uint16_t length, void* workmem)>;

struct PackPath {
  std::string name;
  PackFunction pack;
};

// Every path of the compressor that this processor can run, each called
// directly.
const std::vector<PackPath>& pack_paths();

// A decoder with tarnel_depack's contract: the public entry, or one of the
// instruction-set paths behind it.
using DepackFunction =
    std::function<uint16_t(const uint8_t* source, uint8_t* destination, uint16_t length,
                           uint16_t source_length, uint16_t capacity)>;

struct DepackPath {
  std::string name;
  DepackFunction depack;
};

// Every path of the decompressor that this processor can run, each called
// directly, so that a machine with a fast path still checks the others.
const std::vector<DepackPath>& depack_paths();

class GuardedCodec {
 public:
  GuardedCodec();

  // tarnel_pack of `block` (at most 58197 bytes) into a destination of exactly
  // tarnel_max_packed_size(n) bytes, with work memory of exactly
  // tarnel_workmem_size(n) bytes whose content is left from the previous
  // call unless refilled with workmem(). Adds a test failure if the call
  // writes past the stream it returns.
  std::vector<uint8_t> pack(std::span<const uint8_t> block,
                            const PackFunction& packer = tarnel_pack);

  // The work memory that the next pack() hands over, to fill it first.
  std::span<uint8_t> workmem();

  // tarnel_depack of `stream`, which sits in a source of exactly its size,
  // into a destination of `capacity` bytes. Adds a test failure if the call
  // writes at or past `length`.
  Decoded depack(std::span<const uint8_t> stream, uint16_t length, uint16_t capacity,
                 const DepackFunction& decoder = tarnel_depack);

 private:
  GuardedBuffer block_;
  GuardedBuffer packed_;
  GuardedBuffer workmem_;
  GuardedBuffer source_;
  GuardedBuffer destination_;
};

// The reference decoder's outcome also says how many bytes it produced before
// it stopped: all `length` of them on success, fewer on failure. Those bytes
// are the ones every decoder has to agree on; past them a failed decode may
// leave anything below `length`.
struct ReferenceDecoded : Decoded {
  size_t produced;
};

// The reference codec on plain buffers, with the same canary as above: the
// outputs that the library has to reproduce.
std::vector<uint8_t> reference_pack(std::span<const uint8_t> block);
ReferenceDecoded reference_depack(std::span<const uint8_t> stream, uint16_t length,
                                  uint16_t capacity);

}  // namespace qelvar::test
