#include "compress_file.h"

#include <algorithm>

#include "block_header.h"
#include "run_files.h"
#include "tarnel.h"

namespace qelvar {

static_assert(TARNEL_WORKMEM_SIZE == 32768);

ModeResult compress_file(const char* input_name, const char* output_name) {
  const Buffer block = allocate_buffer(BLOCK_SIZE);
  // A block's header and its packed stream, side by side, so that the two
  // reach the output in one write.
  const Buffer packed_block = allocate_buffer(BLOCK_HEADER_SIZE + MAX_PACKED_BLOCK_SIZE);
  const Buffer workmem = allocate_buffer(tarnel_workmem_size(BLOCK_SIZE));
  if (!block || !packed_block || !workmem) return report_failure(ErrorLine::not_enough_memory);

  Run run;
  // The input is read a whole block at a time, so it needs no buffer.
  if (const auto failure =
          start_run(input_name, output_name, ErrorLine::unable_to_open_input_compress,
                    /*input_buffer_size=*/0, run)) {
    return report_failure(*failure);
  }
  for (;;) {
    size_t length = 0;
    if (!read_bytes(run.input.get(), block.get(), BLOCK_SIZE, length)) {
      return run.fail(ErrorLine::error_reading_input);
    }
    if (length == 0) break;
    run.show_progress();

    const auto block_length = static_cast<uint16_t>(length);
    uint8_t* const packed = packed_block.get() + BLOCK_HEADER_SIZE;
    const uint16_t packed_size = tarnel_pack(block.get(), packed, block_length, workmem.get());
    if (packed_size == 0) return run.fail(ErrorLine::error_compressing);
    const EncodedBlockHeader header =
        encode_block_header(make_block_header(packed, packed_size, block.get(), block_length));
    std::copy(header.begin(), header.end(), packed_block.get());
    const size_t block_bytes = BLOCK_HEADER_SIZE + packed_size;
    if (!run.output.write(packed_block.get(), block_bytes)) {
      return run.fail(ErrorLine::error_writing_output);
    }
    run.total += block_bytes;

    // A short read means the input has ended; reading again could block on
    // a terminal or a pipe.
    if (length < BLOCK_SIZE) break;
  }
  return run.succeed(print_compress_summary);
}

}  // namespace qelvar
