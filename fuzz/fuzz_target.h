// What every fuzz target shares: the libFuzzer entry point, which the replay
// driver calls too, and the check that turns a broken property into a crash
// the fuzzer records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace qelvar::fuzz {

[[noreturn]] inline void property_broken(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, what);
  std::abort();
}

// Reads little-endian 16-bit fields off the front of a fuzz input; past the
// end every field is 0, so short inputs stay meaningful.
struct InputCursor {
  const uint8_t* data;
  size_t size;

  uint16_t take_u16() {
    uint16_t value = 0;
    for (int shift = 0; shift < 16 && size > 0; shift += 8, ++data, --size) {
      value = static_cast<uint16_t>(value | (*data << shift));
    }
    return value;
  }
  uint8_t take_u8() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
};

}  // namespace qelvar::fuzz

#define FUZZ_REQUIRE(condition) \
  ((condition) ? (void)0 : ::qelvar::fuzz::property_broken(#condition, __FILE__, __LINE__))
