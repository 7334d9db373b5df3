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

  RunFiles files;
  // The input is read a whole block at a time, so it needs no buffer.
  if (const auto failure =
          open_run_files(input_name, output_name, ErrorLine::unable_to_open_input_compress,
                         /*input_buffer_size=*/0, files)) {
    return report_failure(*failure);
  }
  std::FILE* const input = files.input.get();
  const int output = files.output.descriptor();

  Spinner spinner;
  uint64_t total = 0;
  const uint32_t start = clock_ms();
  for (;;) {
    size_t length = 0;
    if (!read_bytes(input, block.get(), BLOCK_SIZE, length)) {
      return report_failure(ErrorLine::error_reading_input);
    }
    if (length == 0) break;
    print_progress(spinner.next());

    const auto block_length = static_cast<uint16_t>(length);
    uint8_t* const packed = packed_block.get() + BLOCK_HEADER_SIZE;
    const uint16_t packed_size = tarnel_pack(block.get(), packed, block_length, workmem.get());
    if (packed_size == 0) return report_failure(ErrorLine::error_compressing);
    const EncodedBlockHeader header =
        encode_block_header(make_block_header(packed, packed_size, block.get(), block_length));
    std::copy(header.begin(), header.end(), packed_block.get());
    const size_t block_bytes = BLOCK_HEADER_SIZE + packed_size;
    if (!write_bytes(output, packed_block.get(), block_bytes)) {
      return report_failure(ErrorLine::error_writing_output);
    }
    total += block_bytes;

    // A short read means the input has ended; reading again could block on
    // a terminal or a pipe.
    if (length < BLOCK_SIZE) break;
  }
  const uint32_t elapsed = clock_ms() - start;

  if (!close_output(files.output)) return report_failure(ErrorLine::error_writing_output);
  print_compress_summary(elapsed, total);
  return ModeResult::succeeded;
}

}  // namespace qelvar
