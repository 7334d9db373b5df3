// Calls into the Tarnel library with every buffer pressed against an
// unmapped page: a source that ends exactly where its bytes end, a
// destination that ends exactly at its capacity (or, on request, both that
// start exactly at an unmapped page). A read or write one byte outside the
// contract faults at once, in any build. Bytes that the contract says stay
// untouched are filled with a canary first and checked afterwards.
//
// Also here: each instruction-set path of the compressor and decompressor
// that this processor runs, the reference codec on plain buffers, and a
// writer that lays out streams token by token.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "support/guarded_buffer.h"
#include "tarnel.h"
#include "tarnel_depack_paths.h"
#include "tarnel_pack_paths.h"

namespace qelvar::test {

inline constexpr uint8_t CANARY = 0xA5;

// The outcome of one decode: the result, and the destination's first
// `capacity` bytes after the call (canary where nothing was written).
struct Decoded {
  uint16_t result;
  std::vector<uint8_t> destination;
};

// One instruction-set path, called directly: a machine that would choose one
// path at run time still tests every other path it can run.
struct PackPath {
  std::string name;
  tarnel::PackFunction pack;
};

struct DepackPath {
  std::string name;
  tarnel::DepackFunction depack;
};

// Test output names the path.
inline void PrintTo(const PackPath& path, std::ostream* os) { *os << path.name; }
inline void PrintTo(const DepackPath& path, std::ostream* os) { *os << path.name; }

// The paths of each operation's list that this processor runs, in its order.
const std::vector<PackPath>& pack_paths();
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
                            tarnel::PackFunction packer = tarnel_pack);

  // The work memory that the next pack() hands over, to fill it first.
  std::span<uint8_t> workmem();

  // tarnel_depack of `stream`, which sits in a source of exactly its size,
  // into a destination of `capacity` bytes, both against an unmapped page on
  // `side`. Adds a test failure if the call writes at or past `length`.
  Decoded depack(std::span<const uint8_t> stream, uint16_t length, uint16_t capacity,
                 tarnel::DepackFunction decoder = tarnel_depack,
                 GuardSide side = GuardSide::after_end);

 private:
  GuardedBuffer block_;
  GuardedBuffer packed_;
  GuardedBuffer workmem_;
  GuardedBuffer source_;
  GuardedBuffer destination_;
  GuardedBuffer front_guarded_source_;
  GuardedBuffer front_guarded_destination_;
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

// Decodes `stream` on `path` through `codec` and with the reference, and
// succeeds when both agree: the same result, which is length or length + 1;
// the same bytes on success; on failure the same bytes as far as the
// reference got. (The codec adds a failure of its own for a byte written at
// or past `length`.)
::testing::AssertionResult depacks_like_reference(GuardedCodec& codec, const DepackPath& path,
                                                  std::span<const uint8_t> stream, uint16_t length,
                                                  uint16_t capacity,
                                                  GuardSide side = GuardSide::after_end);

// Writes streams token by token, the way the format lays them out, so that
// tests can state exactly which tokens a stream holds, including ones the
// compressor never writes: gamma codes longer than 16 bits, lengths that
// wrap, offsets past the bytes produced.
class StreamWriter {
 public:
  explicit StreamWriter(uint8_t first) { bytes_.push_back(first); }

  void literal(uint8_t value);

  // A match token from its two gamma values, which may be longer than 16 bits.
  void match_codes(uint64_t length_code, uint64_t high_code, uint8_t low);

  // A match of `length` (4 to 65537) bytes from `offset` (1 to 65536) back,
  // coded as the compressor codes it.
  void match(uint32_t length, uint32_t offset);

  // The bytes the tokens so far restore to, where every match fits.
  uint64_t produced() const { return produced_; }

  // The stream, with its last tag word stored.
  std::vector<uint8_t> finish();

 private:
  void bit(uint32_t value);
  void gamma(uint64_t value);
  void store_tag();

  std::vector<uint8_t> bytes_;
  size_t tag_at_ = 0;
  uint32_t tag_ = 0;
  uint32_t used_ = 0;
  uint64_t produced_ = 1;
};

}  // namespace qelvar::test
