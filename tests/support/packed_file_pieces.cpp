#include "support/packed_file_pieces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "support/datagen.h"
#include "support/guarded_buffer.h"

namespace qelvar::test {
namespace {

constexpr size_t WHOLE_SPACE = size_t{4} << 20;

// The sizes of successive pieces or output spaces of one cutting.
class Sizes {
 public:
  Sizes(size_t max, uint64_t seed) : max_(max), rng_(seed) {}

  // `everything` is what a maximum of 0 stands for.
  size_t next(size_t everything) {
    if (max_ <= 1) return max_ == 0 ? everything : 1;
    const uint32_t bits = rng_.below(static_cast<uint32_t>(std::bit_width(max_)) + 1);
    const size_t value = bits == 0 ? 0 : rng_.next() & ((size_t{1} << bits) - 1);
    return std::min(value, max_);
  }

 private:
  size_t max_;
  Rng rng_;
};

// Pieces of the input, in order, each in a buffer record of its own.
class Pieces {
 public:
  Pieces(std::span<const uint8_t> bytes, const Cutting& cutting)
      : copy_(bytes.size()), sizes_(cutting.max_piece, cutting.seed) {
    // Against a guard page: a read past the last byte faults.
    if (!bytes.empty()) std::memcpy(copy_.data(), bytes.data(), bytes.size());
  }

  // False once every byte has been handed out (an empty input still gets
  // one empty piece).
  bool next(tarnel_in_buffer& in) {
    if (handed_out_ && at_ == copy_.size()) return false;
    handed_out_ = true;
    const size_t size = std::min(sizes_.next(copy_.size()), copy_.size() - at_);
    in = {copy_.data() + at_, size, 0};
    at_ += size;
    return true;
  }

 private:
  GuardedBuffer copy_;
  Sizes sizes_;
  size_t at_ = 0;
  bool handed_out_ = false;
};

// Output spaces of the cutting's sizes, whose filled part each call appends
// to `produced`.
class Output {
 public:
  explicit Output(const Cutting& cutting)
      : space_(cutting.max_space == 0 ? WHOLE_SPACE : cutting.max_space),
        sizes_(cutting.max_space, cutting.seed ^ 0x5A5A5A5A5A5A5A5Aull) {}

  // Runs `call` on a fresh output space and keeps what it produced; fails
  // the test where a call with input left and space to fill did nothing.
  template <typename Call>
  tarnel_status produce(Call call, const tarnel_in_buffer* in = nullptr) {
    tarnel_out_buffer out{space_.data(), sizes_.next(space_.size()), 0};
    const size_t taken_before = in ? in->position : 0;
    const tarnel_status status = call(out);
    EXPECT_LE(out.position, out.size);
    produced.insert(produced.end(), space_.begin(),
                    space_.begin() + static_cast<ptrdiff_t>(std::min(out.position, out.size)));
    if (in != nullptr) {
      EXPECT_LE(in->position, in->size);
      if (status == TARNEL_OK && out.size > 0 && out.position == 0 &&
          in->position == taken_before && in->position < in->size) {
        ADD_FAILURE() << "a call with input and output space left did nothing";
        stalled = true;
      }
    }
    return status;
  }

  std::vector<uint8_t> produced;
  bool stalled = false;

 private:
  std::vector<uint8_t> space_;
  Sizes sizes_;
};

// After a failure every call returns it again, takes nothing and gives
// nothing.
void expect_failure_stays(tarnel_reader* reader, tarnel_status failure) {
  const uint8_t byte = 0;
  uint8_t space[64];
  tarnel_in_buffer in{&byte, 1, 0};
  tarnel_out_buffer out{space, sizeof space, 0};
  EXPECT_EQ(tarnel_reader_update(reader, &in, &out), failure);
  size_t trailing_bytes = 99;
  EXPECT_EQ(tarnel_reader_finish(reader, &out, &trailing_bytes), failure);
  EXPECT_EQ(in.position, 0u);
  EXPECT_EQ(out.position, 0u);
  EXPECT_EQ(trailing_bytes, 0u);
}

}  // namespace

Cutting random_cutting(uint64_t seed) {
  return {"random pieces, seed " + std::to_string(seed), 3 * TARNEL_BLOCK_SIZE,
          3 * TARNEL_BLOCK_SIZE, seed};
}

std::vector<uint8_t> write_packed_file(std::span<const uint8_t> input, const Cutting& cutting) {
  StateMemory memory(tarnel_writer_size());
  tarnel_writer* const writer = tarnel_writer_init(memory.data(), memory.size());
  if (writer == nullptr) {
    ADD_FAILURE() << "tarnel_writer_init refused its memory";
    return {};
  }
  Pieces pieces(input, cutting);
  Output output(cutting);
  tarnel_in_buffer in;
  while (pieces.next(in)) {
    do {
      const tarnel_status status = output.produce(
          [&](tarnel_out_buffer& out) { return tarnel_writer_update(writer, &in, &out); }, &in);
      if (status != TARNEL_OK || output.stalled) {
        ADD_FAILURE() << "tarnel_writer_update: " << tarnel_status_name(status);
        return output.produced;
      }
    } while (in.position < in.size);
  }
  tarnel_status status;
  do {
    status =
        output.produce([&](tarnel_out_buffer& out) { return tarnel_writer_finish(writer, &out); });
  } while (status == TARNEL_MORE_OUTPUT);
  EXPECT_EQ(status, TARNEL_OK) << tarnel_status_name(status);
  return output.produced;
}

ReadResult read_packed_file(std::span<const uint8_t> packed, const Cutting& cutting) {
  StateMemory memory(tarnel_reader_size());
  tarnel_reader* const reader = tarnel_reader_init(memory.data(), memory.size());
  ReadResult result;
  if (reader == nullptr) {
    ADD_FAILURE() << "tarnel_reader_init refused its memory";
    return result;
  }
  Pieces pieces(packed, cutting);
  Output output(cutting);
  tarnel_in_buffer in;
  const auto stop = [&](tarnel_status status) {
    result.status = status;
    result.delivered = std::move(output.produced);
    if (status != TARNEL_OK) expect_failure_stays(reader, status);
    return result;
  };
  while (pieces.next(in)) {
    do {
      const size_t taken_before = in.position;
      const tarnel_status status = output.produce(
          [&](tarnel_out_buffer& out) { return tarnel_reader_update(reader, &in, &out); }, &in);
      result.taken += in.position - taken_before;
      if (status != TARNEL_OK) return stop(status);
      if (output.stalled) return stop(TARNEL_INVALID_CALL);
    } while (in.position < in.size);
  }
  tarnel_status status;
  do {
    status = output.produce([&](tarnel_out_buffer& out) {
      return tarnel_reader_finish(reader, &out, &result.trailing_bytes);
    });
  } while (status == TARNEL_MORE_OUTPUT);
  return stop(status);
}

}  // namespace qelvar::test
