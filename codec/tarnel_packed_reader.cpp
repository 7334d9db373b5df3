// The packed-file reader: packed bytes in pieces of any size are gathered
// into blocks, each checked by tarnel_check_block_header() as soon as its
// header is in and restored by tarnel_restore_block() as soon as its packed
// bytes are, and the restored bytes go out into output space of any size.
//
// As in the writer, a block is restored where it lies whenever it can be:
// straight from the caller's input when that holds the whole block and none
// of it is held yet, and straight into the caller's output when that has
// room for all of the block. Only pieces pass through the state.
//
// A reader stops taking input while restored bytes wait for output space, so
// it holds at most one block's input and one block's output; and since it
// checks a block only when nothing is waiting, a failure is reported only
// once every byte of the blocks before it has been delivered.
#include <cstddef>
#include <cstdint>

#include "tarnel.h"
#include "tarnel_packed_state.h"

struct tarnel_reader {
  static constexpr uint32_t MARKER = 0x52656164;  // "Read"

  static constexpr size_t SIZE = TARNEL_READER_SIZE;  // what init asks of its memory

  uint32_t marker = MARKER;
  tarnel_status failure = TARNEL_OK;  // the first failure, for good
  bool finished = false;
  uint32_t fill = 0;             // bytes of the current block held in `block_bytes`
  uint32_t trailing_bytes = 0;   // at finish: bytes too few for a header
  tarnel::PendingBytes pending;  // of restored
  tarnel_block_header header{};  // of the current block, once fill has reached its size
  uint8_t block_bytes[TARNEL_MAX_BLOCK_BYTES];
  uint8_t restored[TARNEL_BLOCK_SIZE];
};

namespace tarnel {
namespace {

bool deliver_pending(tarnel_reader& reader, tarnel_out_buffer& out) {
  return reader.pending.give(reader.restored, out);
}

tarnel_status fail(tarnel_reader& reader, tarnel_status failure) {
  reader.failure = failure;
  return failure;
}

// Restores a block whose packed bytes are all at hand: into `out` when it has
// room for the whole block, else into the state, from where it is delivered
// as far as `out` takes it. REQUIRES: nothing is pending.
tarnel_status restore(tarnel_reader& reader, const uint8_t* packed, tarnel_out_buffer& out) {
  const tarnel_block_header& header = reader.header;
  if (remaining(out) >= header.depacked_size) {
    const tarnel_status status =
        tarnel_restore_block(&header, packed, header.packed_size, next_byte(out), remaining(out));
    if (status != TARNEL_OK) return fail(reader, status);
    out.position += header.depacked_size;
    return TARNEL_OK;
  }
  const tarnel_status status = tarnel_restore_block(&header, packed, header.packed_size,
                                                    reader.restored, sizeof reader.restored);
  if (status != TARNEL_OK) return fail(reader, status);
  reader.pending.hold(header.depacked_size);
  deliver_pending(reader, out);
  return TARNEL_OK;
}

// Takes the next block from the input, header first: the bytes the state
// does not hold yet, as far as the input goes. Returns TARNEL_OK with
// `packed` set once the block is complete, TARNEL_OK with `packed` null when
// the input ran out first, or TARNEL_INVALID_HEADER.
tarnel_status take_block(tarnel_reader& reader, tarnel_in_buffer& in, const uint8_t*& packed) {
  packed = nullptr;
  if (reader.fill == 0 && remaining(in) >= TARNEL_BLOCK_HEADER_SIZE) {
    // The header is checked where it lies; the block stays there too when
    // the input holds all of it.
    const uint8_t* const start = next_byte(in);
    if (tarnel_check_block_header(start, &reader.header) != TARNEL_OK) {
      in.position += TARNEL_BLOCK_HEADER_SIZE;
      return fail(reader, TARNEL_INVALID_HEADER);
    }
    const size_t block_size = TARNEL_BLOCK_HEADER_SIZE + size_t{reader.header.packed_size};
    if (remaining(in) >= block_size) {
      in.position += block_size;
      packed = start + TARNEL_BLOCK_HEADER_SIZE;
      return TARNEL_OK;
    }
  }
  if (reader.fill < TARNEL_BLOCK_HEADER_SIZE) {
    reader.fill += static_cast<uint32_t>(
        take_bytes(in, reader.block_bytes + reader.fill, TARNEL_BLOCK_HEADER_SIZE - reader.fill));
    if (reader.fill < TARNEL_BLOCK_HEADER_SIZE) return TARNEL_OK;
    if (tarnel_check_block_header(reader.block_bytes, &reader.header) != TARNEL_OK) {
      return fail(reader, TARNEL_INVALID_HEADER);
    }
  }
  const uint32_t block_size = TARNEL_BLOCK_HEADER_SIZE + reader.header.packed_size;
  reader.fill += static_cast<uint32_t>(
      take_bytes(in, reader.block_bytes + reader.fill, block_size - reader.fill));
  if (reader.fill < block_size) return TARNEL_OK;
  reader.fill = 0;
  packed = reader.block_bytes + TARNEL_BLOCK_HEADER_SIZE;
  return TARNEL_OK;
}

}  // namespace
}  // namespace tarnel

extern "C" size_t tarnel_reader_size(void) { return TARNEL_READER_SIZE; }

extern "C" tarnel_reader* tarnel_reader_init(void* memory, size_t size) {
  return tarnel::make_state<tarnel_reader>(memory, size);
}

extern "C" tarnel_status tarnel_reader_update(tarnel_reader* reader, tarnel_in_buffer* in,
                                              tarnel_out_buffer* out) {
  using namespace tarnel;
  if (!is_state(reader) || !is_usable(in) || !is_usable(out)) return TARNEL_INVALID_CALL;
  if (reader->failure != TARNEL_OK) return reader->failure;
  if (reader->finished) return remaining(*in) == 0 ? TARNEL_OK : TARNEL_INVALID_CALL;
  for (;;) {
    if (!deliver_pending(*reader, *out)) return TARNEL_OK;
    const uint8_t* packed = nullptr;
    if (const tarnel_status status = take_block(*reader, *in, packed); status != TARNEL_OK) {
      return status;
    }
    if (packed == nullptr) return TARNEL_OK;
    if (const tarnel_status status = restore(*reader, packed, *out); status != TARNEL_OK) {
      return status;
    }
  }
}

extern "C" tarnel_status tarnel_reader_finish(tarnel_reader* reader, tarnel_out_buffer* out,
                                              size_t* trailing_bytes) {
  using namespace tarnel;
  if (trailing_bytes != nullptr) *trailing_bytes = 0;
  if (!is_state(reader) || !is_usable(out)) return TARNEL_INVALID_CALL;
  if (reader->failure != TARNEL_OK) return reader->failure;
  if (!reader->finished) {
    if (!deliver_pending(*reader, *out)) return TARNEL_MORE_OUTPUT;
    // A whole header was in, and valid, so the input ended inside the
    // packed bytes; fewer bytes than a header are the normal end.
    if (reader->fill >= TARNEL_BLOCK_HEADER_SIZE) return fail(*reader, TARNEL_TRUNCATED_BLOCK);
    reader->trailing_bytes = reader->fill;
    reader->finished = true;
  }
  if (trailing_bytes != nullptr) *trailing_bytes = reader->trailing_bytes;
  return TARNEL_OK;
}
