#include "decompress_file.h"

#include <cassert>

#include "run_files.h"
#include "tarnel.h"

namespace qelvar {

namespace {

constexpr size_t PACKED_INPUT_BUFFER_SIZE = 4 * TARNEL_MAX_BLOCK_BYTES;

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
  const Buffer packed = allocate_buffer(TARNEL_MAX_PACKED_BLOCK_SIZE);
  if (!block || !packed) return report_failure(ErrorLine::not_enough_memory);

  Run run;
  // Headers and packed streams are read in pieces of every size, so they
  // come through a buffer that holds a few blocks.
  if (const auto failure =
          start_run(input_name, output_name, ErrorLine::unable_to_open_input_decompress,
                    PACKED_INPUT_BUFFER_SIZE, run)) {
    return report_failure(*failure);
  }
  std::FILE* const input = run.input.get();
  for (;;) {
    uint8_t encoded[TARNEL_BLOCK_HEADER_SIZE];
    size_t count = 0;
    if (!read_bytes(input, encoded, sizeof encoded, count)) {
      return run.fail_keeping_output(ErrorLine::error_reading_block);
    }
    // Fewer than 24 bytes left, none included, is the normal end: bytes
    // after the last complete block are ignored.
    if (count < sizeof encoded) break;
    run.show_progress();

    tarnel_block_header header;
    if (tarnel_check_block_header(encoded, &header) != TARNEL_OK) {
      return run.fail_keeping_output(ErrorLine::invalid_header);
    }
    // The header check bounds packed_size by the packed buffer's size.
    assert(header.packed_size <= TARNEL_MAX_PACKED_BLOCK_SIZE);
    if (!read_bytes(input, packed.get(), header.packed_size, count) || count < header.packed_size) {
      return run.fail_keeping_output(ErrorLine::error_reading_block);
    }
    const tarnel_status status = tarnel_restore_block(&header, packed.get(), header.packed_size,
                                                      block.get(), TARNEL_BLOCK_SIZE);
    if (status != TARNEL_OK) return run.fail_keeping_output(error_line_for(status));
    const size_t restored = header.depacked_size;
    if (!run.output.write(block.get(), restored)) {
      return run.fail_keeping_output(ErrorLine::error_writing_output);
    }
    run.total += restored;
  }
  return run.succeed(print_decompress_summary);
}

}  // namespace qelvar
