// Seeded generators of test data: the same seed gives the same bytes on every
// machine, so a failing case can be replayed from its name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qelvar::test {

// SplitMix64: small, fast and good enough to drive test data.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A value in [0, bound), bound > 0.
  uint32_t below(uint32_t bound) { return static_cast<uint32_t>(next() % bound); }
  uint8_t byte() { return static_cast<uint8_t>(next()); }

 private:
  uint64_t state_;
};

// Uniformly random bytes: they do not compress.
std::vector<uint8_t> random_bytes(size_t size, uint64_t seed);

// Runs of one byte value, of random lengths from 1 to max_run.
std::vector<uint8_t> byte_runs(size_t size, uint64_t seed, uint32_t max_run);

// Words drawn from a small vocabulary, separated by spaces and newlines:
// compresses about like prose.
std::vector<uint8_t> text_like(size_t size, uint64_t seed);

// Copies of earlier pieces of the data (near and far, overlapping or not)
// mixed with random literals: exercises every offset and length range.
std::vector<uint8_t> lz_like(size_t size, uint64_t seed);

// Random bytes in which no sequence of four bytes occurs twice, so that no
// copy of four or more bytes exists anywhere in them.
std::vector<uint8_t> distinct_quads(size_t size, uint64_t seed);

}  // namespace qelvar::test
