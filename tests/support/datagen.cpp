/*
 * Produces byte vectors of an exact size, from incompressible noise to data rich in repeats. Each
 * generator seeds its own Rng and shares no state with the others, so calls can come in any order.
 * The bytes depend on the sequence of draws: adding, removing or reordering a draw changes the
 * data behind existing seeds.
 */
#include "support/datagen.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>

namespace qelvar::test {

std::vector<uint8_t> random_bytes(size_t size, uint64_t seed) {
  Rng rng(seed);
  std::vector<uint8_t> out(size);
  for (uint8_t& b : out) b = rng.byte();
  return out;
}

std::vector<uint8_t> byte_runs(size_t size, uint64_t seed, uint32_t max_run) {
  Rng rng(seed);
  std::vector<uint8_t> out;
  out.reserve(size);
  while (out.size() < size) {
    const uint8_t value = rng.byte();
    // max_run must be above 0, since below() divides by it. The last run is cut off at size.
    size_t run = 1 + rng.below(max_run);
    while (run-- > 0 && out.size() < size) out.push_back(value);
  }
  return out;
}

std::vector<uint8_t> text_like(size_t size, uint64_t seed) {
  static constexpr std::array<std::string_view, 24> WORDS = {
      "the",   "of",     "and",   "block", "stream", "match",  "offset", "literal",
      "tag",   "word",   "bits",  "a",     "to",     "in",     "packed", "restored",
      "bytes", "length", "table", "slot",  "hash",   "window", "copy",   "compressor"};
  Rng rng(seed);
  std::vector<uint8_t> out;
  // The longest word has 10 letters and a separator follows, so the loop overshoots size by at
  // most 10 bytes, which the extra 16 cover.
  out.reserve(size + 16);
  while (out.size() < size) {
    for (char c : WORDS[rng.below(WORDS.size())]) out.push_back(static_cast<uint8_t>(c));
    out.push_back(rng.below(12) == 0 ? '\n' : ' ');
  }
  out.resize(size);
  return out;
}

std::vector<uint8_t> lz_like(size_t size, uint64_t seed) {
  Rng rng(seed);
  std::vector<uint8_t> out;
  out.reserve(size);
  while (out.size() < size) {
    if (out.size() < 8 || rng.below(3) == 0) {
      out.push_back(rng.byte());
      continue;
    }
    // Near offsets overlap the copy; far ones reach across the block.
    const size_t max_offset = rng.below(2) == 0 ? std::min<size_t>(out.size(), 16) : out.size();
    const size_t offset = 1 + rng.below(static_cast<uint32_t>(max_offset));
    // Usually 4 to 23 bytes; about one time in eight, 4 to 2003.
    size_t length = 4 + rng.below(rng.below(8) == 0 ? 2000 : 20);
    // Reads from the growing vector, so an offset smaller than length repeats bytes just appended;
    // offset 1 makes a run.
    for (; length > 0 && out.size() < size; --length) out.push_back(out[out.size() - offset]);
  }
  return out;
}

std::vector<uint8_t> distinct_quads(size_t size, uint64_t seed) {
  Rng rng(seed);
  std::vector<uint8_t> out;
  out.reserve(size);
  std::unordered_set<uint32_t> seen;
  uint32_t last_three = 0;
  while (out.size() < size) {
    const uint8_t next = rng.byte();
    const uint32_t quad = (last_three << 8) | next;
    // The first three bytes end no sequence of four yet.
    if (out.size() >= 3 && !seen.insert(quad).second) continue;
    out.push_back(next);
    last_three = quad & 0xFFFFFF;
  }
  return out;
}

}  // namespace qelvar::test
