// The packed-file writer: input in pieces of any size is cut into blocks of
// TARNEL_BLOCK_SIZE bytes, and each block leaves as tarnel_pack_block()
// writes it, into output space of any size.
//
// A block is packed where it lies whenever it can be: straight from the
// caller's input when that holds a whole block and nothing is held back yet,
// and straight into the caller's output when that has room for the largest
// packed block. Only pieces pass through the state: the bytes of a block
// that arrive in parts, and a packed block that meets too little output
// space. So a program that hands over big buffers packs at the speed of the
// block calls.
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "tarnel.h"
#include "tarnel_packed_state.h"

struct tarnel_writer {
  static constexpr uint32_t MARKER = 0x57726974;  // "Writ"

  static constexpr size_t SIZE = TARNEL_WRITER_SIZE;  // what init asks of its memory

  uint32_t marker = MARKER;
  bool finished = false;
  uint32_t block_fill = 0;       // input bytes held in `block`
  tarnel::PendingBytes pending;  // of packed_block
  uint8_t workmem[TARNEL_WORKMEM_SIZE];
  uint8_t block[TARNEL_BLOCK_SIZE];
  uint8_t packed_block[TARNEL_MAX_BLOCK_BYTES];
};

namespace tarnel {
namespace {

// Writes what a full `out` cut short; true when nothing is left pending.
bool flush_pending(tarnel_writer& writer, tarnel_out_buffer& out) {
  return writer.pending.give(writer.packed_block, out);
}

// Takes input into the block held back, as far as it goes and the block
// has room.
void fill_block(tarnel_writer& writer, tarnel_in_buffer& in) {
  writer.block_fill += static_cast<uint32_t>(
      take_bytes(in, writer.block + writer.block_fill, TARNEL_BLOCK_SIZE - writer.block_fill));
}

// Packs one block into `out` when it has room for any packed block of that
// length, else into the state, from where it is written as far as `out`
// takes it. REQUIRES: nothing is pending.
void emit_block(tarnel_writer& writer, const uint8_t* block, size_t length,
                tarnel_out_buffer& out) {
  assert(writer.pending.begin == writer.pending.end && length > 0 && length <= TARNEL_BLOCK_SIZE);
  const size_t needed =
      TARNEL_BLOCK_HEADER_SIZE + tarnel_max_packed_size(static_cast<uint16_t>(length));
  if (remaining(out) >= needed) {
    out.position += tarnel_pack_block(block, length, next_byte(out), needed, writer.workmem);
    return;
  }
  writer.pending.hold(
      tarnel_pack_block(block, length, writer.packed_block, needed, writer.workmem));
  flush_pending(writer, out);
}

}  // namespace
}  // namespace tarnel

extern "C" size_t tarnel_writer_size(void) { return TARNEL_WRITER_SIZE; }

extern "C" tarnel_writer* tarnel_writer_init(void* memory, size_t size) {
  return tarnel::make_state<tarnel_writer>(memory, size);
}

extern "C" tarnel_status tarnel_writer_update(tarnel_writer* writer, tarnel_in_buffer* in,
                                              tarnel_out_buffer* out) {
  using namespace tarnel;
  if (!is_state(writer) || !is_usable(in) || !is_usable(out)) return TARNEL_INVALID_CALL;
  if (writer->finished) return remaining(*in) == 0 ? TARNEL_OK : TARNEL_INVALID_CALL;
  for (;;) {
    if (!flush_pending(*writer, *out)) {
      // The output is full; the input may still fill the held-back block.
      fill_block(*writer, *in);
      return TARNEL_OK;
    }
    if (writer->block_fill == 0 && remaining(*in) >= TARNEL_BLOCK_SIZE) {
      const uint8_t* const block = next_byte(*in);
      in->position += TARNEL_BLOCK_SIZE;
      emit_block(*writer, block, TARNEL_BLOCK_SIZE, *out);
      continue;
    }
    fill_block(*writer, *in);
    // A block leaves as soon as it is full, whether or not it is the last:
    // only a short block has to wait for finish to know that it is.
    if (writer->block_fill < TARNEL_BLOCK_SIZE) return TARNEL_OK;
    emit_block(*writer, writer->block, TARNEL_BLOCK_SIZE, *out);
    writer->block_fill = 0;
  }
}

extern "C" tarnel_status tarnel_writer_finish(tarnel_writer* writer, tarnel_out_buffer* out) {
  using namespace tarnel;
  if (!is_state(writer) || !is_usable(out)) return TARNEL_INVALID_CALL;
  if (writer->finished) return TARNEL_OK;
  if (!flush_pending(*writer, *out)) return TARNEL_MORE_OUTPUT;
  if (writer->block_fill > 0) {
    emit_block(*writer, writer->block, writer->block_fill, *out);
    writer->block_fill = 0;
    if (!flush_pending(*writer, *out)) return TARNEL_MORE_OUTPUT;
  }
  writer->finished = true;
  return TARNEL_OK;
}
