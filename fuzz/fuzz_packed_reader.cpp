// Arbitrary bytes as a packed file, read by the library's packed-file reader
// in pieces and into output spaces of random sizes, each piece, each space
// and the reader's state pressed against a guard page. The first two input
// bytes set the largest piece and the largest space (as powers of two), the
// next two seed their sizes; the rest is the file. Whatever it holds, the
// reader must deliver exactly the bytes of the blocks before the first one
// that fails, end with the status of that failure (or TARNEL_OK and the
// count of ignored trailing bytes), and keep returning that failure, as the
// reference container reader has it.
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "fuzz_target.h"
#include "guarded_window.h"
#include "reference/reference_container.h"
#include "support/datagen.h"
#include "support/guarded_buffer.h"
#include "tarnel.h"

namespace {

using qelvar::fuzz::GuardedArea;
using qelvar::test::GuardSide;
using Bytes = std::vector<uint8_t>;

struct Outcome {
  Bytes delivered;
  tarnel_status status = TARNEL_OK;
  size_t trailing_bytes = 0;
};

// Sizes from 0 to `largest`, spread over the powers of two.
struct Sizes {
  qelvar::test::Rng& rng;
  size_t largest;
  size_t next() {
    const uint32_t bits = rng.below(static_cast<uint32_t>(std::bit_width(largest)) + 1);
    return std::min(largest, bits == 0 ? 0 : size_t(rng.next() & ((size_t{1} << bits) - 1)));
  }
};

// Runs `call` on a fresh output space against its guard and keeps what it
// produced.
template <typename Call>
tarnel_status produce(GuardedArea& area, Sizes& spaces, Bytes& delivered, Call call) {
  const size_t size = spaces.next();
  tarnel_out_buffer out{area.window(size), size, 0};
  const tarnel_status status = call(out);
  FUZZ_REQUIRE(out.position <= size);
  delivered.insert(delivered.end(), static_cast<uint8_t*>(out.data),
                   static_cast<uint8_t*>(out.data) + out.position);
  return status;
}

Outcome read_in_pieces(tarnel_reader* reader, const uint8_t* file, size_t size, Sizes pieces,
                       Sizes spaces) {
  static GuardedArea inputs(GuardSide::after_end);
  static GuardedArea outputs(GuardSide::after_end);
  Outcome outcome;
  size_t at = 0;
  do {
    const size_t piece = std::min(pieces.next(), size - at);
    uint8_t* const window = inputs.window(piece);
    if (piece > 0) std::memcpy(window, file + at, piece);
    tarnel_in_buffer in{window, piece, 0};
    do {
      const size_t before = in.position;
      outcome.status = produce(outputs, spaces, outcome.delivered, [&](tarnel_out_buffer& out) {
        return tarnel_reader_update(reader, &in, &out);
      });
      FUZZ_REQUIRE(in.position >= before && in.position <= in.size);
      if (outcome.status != TARNEL_OK) return outcome;
    } while (in.position < in.size);
    at += piece;
  } while (at < size);
  do {
    outcome.status = produce(outputs, spaces, outcome.delivered, [&](tarnel_out_buffer& out) {
      return tarnel_reader_finish(reader, &out, &outcome.trailing_bytes);
    });
  } while (outcome.status == TARNEL_MORE_OUTPUT);
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qelvar::test::GuardedBuffer state(TARNEL_READER_SIZE, GuardSide::after_end);

  qelvar::fuzz::InputCursor input{data, size};
  const auto largest = [](uint8_t exponent) {
    return std::min(GuardedArea::CAPACITY, size_t{1} << (exponent % 18));
  };
  const size_t largest_piece = largest(input.take_u8());
  const size_t largest_space = largest(input.take_u8());
  qelvar::test::Rng rng(input.take_u16());

  tarnel_reader* const reader = tarnel_reader_init(state.data(), state.size());
  FUZZ_REQUIRE(reader != nullptr);
  const Outcome outcome =
      read_in_pieces(reader, input.data, input.size, {rng, largest_piece}, {rng, largest_space});
  const qelvar::reference::ReadOutcome expected =
      qelvar::reference::read_packed_file({input.data, input.size});
  FUZZ_REQUIRE(outcome.status == expected.status);
  FUZZ_REQUIRE(outcome.delivered == expected.restored);
  FUZZ_REQUIRE(outcome.trailing_bytes ==
               (expected.status == TARNEL_OK ? expected.trailing_bytes : 0));

  // Finished or failed, the reader stays so: the same result, nothing taken
  // or given.
  const uint8_t byte = 0;
  uint8_t space[8];
  tarnel_in_buffer in{&byte, 1, 0};
  tarnel_out_buffer out{space, sizeof space, 0};
  size_t trailing_bytes = 0;
  FUZZ_REQUIRE(tarnel_reader_finish(reader, &out, &trailing_bytes) == expected.status);
  FUZZ_REQUIRE(trailing_bytes == outcome.trailing_bytes && out.position == 0);
  const tarnel_status after = tarnel_reader_update(reader, &in, &out);
  FUZZ_REQUIRE(after == (expected.status == TARNEL_OK ? TARNEL_INVALID_CALL : expected.status));
  FUZZ_REQUIRE(in.position == 0 && out.position == 0);
  return 0;
}
