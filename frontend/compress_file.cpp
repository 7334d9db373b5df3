#include "compress_file.h"

#include "run_files.h"
#include "tarnel.h"

namespace qelvar {

static_assert(TARNEL_WORKMEM_SIZE == 32768);

ModeResult compress_file(const char* input_name, const char* output_name) {
  const Buffer block = allocate_buffer(TARNEL_BLOCK_SIZE);
  // A block's header and its packed stream, side by side, so that the two
  // reach the output in one write.
  const Buffer packed_block = allocate_buffer(TARNEL_MAX_BLOCK_BYTES);
  const Buffer workmem = allocate_buffer(tarnel_workmem_size(TARNEL_BLOCK_SIZE));
  if (!block || !packed_block || !workmem) return report_failure(ErrorLine::not_enough_memory);

  Run run;
  if (const auto failure =
          start_run(input_name, output_name, ErrorLine::unable_to_open_input_compress, run)) {
    return report_failure(*failure);
  }
  for (;;) {
    size_t length = 0;
    if (!read_at_least(run.input.get(), block.get(), TARNEL_BLOCK_SIZE, TARNEL_BLOCK_SIZE,
                       length)) {
      return run.fail(ErrorLine::error_reading_input);
    }
    if (length == 0) break;
    run.show_progress();

    const size_t block_bytes = tarnel_pack_block(block.get(), length, packed_block.get(),
                                                 TARNEL_MAX_BLOCK_BYTES, workmem.get());
    if (block_bytes == 0) return run.fail(ErrorLine::error_compressing);
    if (!run.output.write(packed_block.get(), block_bytes)) {
      return run.fail(ErrorLine::error_writing_output);
    }
    run.total += block_bytes;

    // A short block means the input has ended; reading again could block on
    // a terminal.
    if (length < TARNEL_BLOCK_SIZE) break;
  }
  return run.succeed(print_compress_summary);
}

}  // namespace qelvar
