// Drives the library's packed-file writer and reader the way a program
// would, with the input cut into pieces and the output produced into spaces
// of sizes chosen by a Cutting, and checks on every call what holds for any
// call: positions only move forward and stay within their buffers, and a
// failure, once returned, comes back unchanged from every later call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tarnel.h"

namespace qelvar::test {

// How the bytes are handed over. Pieces and output spaces of a random
// cutting range from 0 bytes to their maximum, spread evenly over the powers
// of two, so that single bytes, a few bytes, a header's worth, whole blocks
// and several blocks all occur. A maximum of 0 stands for everything at once:
// one piece, and output space for a whole call's worth (4 MiB).
struct Cutting {
  std::string name;
  size_t max_piece;
  size_t max_space;
  uint64_t seed;
};

inline const Cutting WHOLE{"whole", 0, 0, 0};
inline const Cutting ONE_BYTE_AT_A_TIME{"one byte at a time", 1, 1, 1};
// Random pieces and spaces of up to three blocks, seeded.
Cutting random_cutting(uint64_t seed);

// The writer's output for `input`; every call must succeed.
std::vector<uint8_t> write_packed_file(std::span<const uint8_t> input, const Cutting& cutting);

struct ReadResult {
  std::vector<uint8_t> delivered;
  tarnel_status status = TARNEL_OK;
  size_t trailing_bytes = 0;
  size_t taken = 0;  // input bytes the reader took before it stopped
};

// What the reader makes of `packed`: the bytes it delivered and how it
// ended, the last update's failure or the last finish's result.
ReadResult read_packed_file(std::span<const uint8_t> packed, const Cutting& cutting);

// Memory for a state, aligned as the library asks.
class StateMemory {
 public:
  explicit StateMemory(size_t size) : words_((size + 7) / 8) {}
  void* data() { return words_.data(); }
  size_t size() const { return words_.size() * 8; }

 private:
  std::vector<uint64_t> words_;
};

}  // namespace qelvar::test
