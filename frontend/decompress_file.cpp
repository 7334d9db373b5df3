#include "decompress_file.h"

#include <cassert>
#include <cstring>

#include "run_files.h"
#include "tarnel.h"

namespace qelvar {

namespace {

// Room for a few of the largest blocks, so that a read brings in many
// blocks of a typical file at once.
constexpr size_t PACKED_INPUT_BUFFER_SIZE = 4 * TARNEL_MAX_BLOCK_BYTES;

// The packed file, read in large pieces straight into one buffer, where each
// block is checked and restored as it lies: no byte is copied on the way but
// the start of a block that a read cut off, which moves to the front of the
// buffer before the next read.
class PackedInput {
 public:
  PackedInput(int descriptor, uint8_t* buffer, size_t capacity)
      : descriptor_(descriptor), buffer_(buffer), capacity_(capacity) {}

  // Reads until `size` bytes from the current position are in the buffer or
  // the file has ended; false when a read error stopped it short. `size` is
  // at most the buffer's capacity.
  bool fill(size_t size) {
    assert(size <= capacity_);
    if (end_ - begin_ >= size) return true;
    if (begin_ > 0) {
      std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (ended_) return true;
    size_t got = 0;
    const bool read =
        read_at_least(descriptor_, buffer_ + end_, size - end_, capacity_ - end_, got);
    end_ += got;
    ended_ = read && end_ < size;
    return read;
  }

  size_t available() const { return end_ - begin_; }
  const uint8_t* data() const { return buffer_ + begin_; }
  void consume(size_t size) { begin_ += size; }

 private:
  int descriptor_;
  uint8_t* buffer_;
  size_t capacity_;
  size_t begin_ = 0;  // the first byte not yet taken
  size_t end_ = 0;    // the end of what was read
  bool ended_ = false;
};

// The line for each way a block can fail its checks after its header.
ErrorLine error_line_for(tarnel_status status) {
  switch (status) {
    case TARNEL_INVALID_HEADER:
      return ErrorLine::invalid_header;
    case TARNEL_PACKED_CRC_MISMATCH:
      return ErrorLine::packed_crc_mismatch;
    case TARNEL_DEPACKED_CRC_MISMATCH:
      return ErrorLine::depacked_crc_mismatch;
    case TARNEL_TRUNCATED_BLOCK:
      return ErrorLine::error_reading_block;
    default:
      // A stream that does not restore to the header's size; also what a
      // block too large for the block buffer would be, were there one.
      return ErrorLine::error_decompressing;
  }
}

}  // namespace

ModeResult decompress_file(const char* input_name, const char* output_name) {
  const Buffer block = allocate_buffer(TARNEL_BLOCK_SIZE);
  const Buffer packed = allocate_buffer(PACKED_INPUT_BUFFER_SIZE);
  if (!block || !packed) return report_failure(ErrorLine::not_enough_memory);

  Run run;
  if (const auto failure =
          start_run(input_name, output_name, ErrorLine::unable_to_open_input_decompress, run)) {
    return report_failure(*failure);
  }
  PackedInput input(run.input.get(), packed.get(), PACKED_INPUT_BUFFER_SIZE);
  for (;;) {
    if (!input.fill(TARNEL_BLOCK_HEADER_SIZE)) {
      return run.fail_keeping_output(ErrorLine::error_reading_block);
    }
    // Fewer than 24 bytes left, none included, is the normal end: bytes
    // after the last complete block are ignored.
    if (input.available() < TARNEL_BLOCK_HEADER_SIZE) break;
    run.show_progress();

    tarnel_block_header header;
    if (tarnel_check_block_header(input.data(), &header) != TARNEL_OK) {
      return run.fail_keeping_output(ErrorLine::invalid_header);
    }
    // The header check bounds packed_size, so that the block fits the buffer.
    assert(header.packed_size <= TARNEL_MAX_PACKED_BLOCK_SIZE);
    const size_t block_bytes = TARNEL_BLOCK_HEADER_SIZE + header.packed_size;
    if (!input.fill(block_bytes) || input.available() < block_bytes) {
      return run.fail_keeping_output(ErrorLine::error_reading_block);
    }
    const tarnel_status status =
        tarnel_restore_block(&header, input.data() + TARNEL_BLOCK_HEADER_SIZE, header.packed_size,
                             block.get(), TARNEL_BLOCK_SIZE);
    if (status != TARNEL_OK) return run.fail_keeping_output(error_line_for(status));
    input.consume(block_bytes);
    const size_t restored = header.depacked_size;
    if (!run.output.write(block.get(), restored)) {
      return run.fail_keeping_output(ErrorLine::error_writing_output);
    }
    run.total += restored;
  }
  return run.succeed(print_decompress_summary);
}

}  // namespace qelvar
