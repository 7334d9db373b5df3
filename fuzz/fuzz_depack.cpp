// tarnel_depack on arbitrary bytes, on each instruction-set path that the
// processor runs. The first six input bytes choose length, capacity and
// source length, the seventh the side on which each buffer touches its guard
// and the fill of the destination; the rest is the packed stream. Whatever it
// holds, the result is length or length + 1, nothing at or past length (or
// past the capacity) is written, every access stays inside the two buffers,
// and every path agrees with the reference decoder.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_target.h"
#include "guarded_window.h"
#include "reference/reference_codec.h"
#include "tarnel.h"
#include "tarnel_depack_paths.h"

namespace {

using qelvar::fuzz::GuardedArea;
using qelvar::test::GuardSide;

// True when all `size` bytes still hold `fill`.
bool untouched(const uint8_t* bytes, size_t size, uint8_t fill) {
  return size == 0 || (bytes[0] == fill && std::memcmp(bytes, bytes + 1, size - 1) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static GuardedArea sources[] = {GuardedArea(GuardSide::after_end),
                                  GuardedArea(GuardSide::before_start)};
  static GuardedArea destinations[] = {GuardedArea(GuardSide::after_end),
                                       GuardedArea(GuardSide::before_start)};
  static std::vector<uint8_t> expected(GuardedArea::CAPACITY);

  qelvar::fuzz::InputCursor input{data, size};
  const uint16_t length = input.take_u16();
  const uint16_t capacity = input.take_u16();
  const uint16_t wanted_source_length = input.take_u16();
  const uint8_t flags = input.take_u8();
  const auto source_length =
      static_cast<uint16_t>(std::min<size_t>(wanted_source_length, input.size));

  uint8_t* const source = sources[flags & 1].window(source_length);
  if (source_length > 0) std::memcpy(source, input.data, source_length);
  uint8_t* const destination = destinations[(flags >> 1) & 1].window(capacity);
  const uint8_t fill = flags;

  std::memset(expected.data(), fill, capacity);
  const uint16_t expected_result =
      qelvar::reference::depack(source, expected.data(), length, source_length, capacity);
  const auto failed = static_cast<uint16_t>(length + 1);
  FUZZ_REQUIRE(expected_result == length || expected_result == failed);

  for (const auto& row : tarnel::DEPACK_PATHS) {
    if (!tarnel::runs_here(row)) continue;
    std::memset(destination, fill, capacity);
    const uint16_t result = row.function(source, destination, length, source_length, capacity);
    FUZZ_REQUIRE(result == expected_result);
    if (length == 0 || length > capacity || source_length == 0) {
      FUZZ_REQUIRE(result == failed);
      FUZZ_REQUIRE(untouched(destination, capacity, fill));
    } else {
      FUZZ_REQUIRE(untouched(destination + length, capacity - length, fill));
    }
    if (result == length) FUZZ_REQUIRE(std::memcmp(destination, expected.data(), length) == 0);
  }
  // The public entry point takes one of the paths above.
  std::memset(destination, fill, capacity);
  FUZZ_REQUIRE(tarnel_depack(source, destination, length, source_length, capacity) ==
               expected_result);
  return 0;
}
