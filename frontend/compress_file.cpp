#include "compress_file.h"

#include <utility>

#include "block_header.h"
#include "run_files.h"
#include "tarnel.h"

namespace qelvar {

static_assert(TARNEL_WORKMEM_SIZE == 32768);

ModeResult compress_file(const char* input_name, const char* output_name) {
  const Buffer block = allocate_buffer(BLOCK_SIZE);
  const Buffer packed = allocate_buffer(MAX_PACKED_BLOCK_SIZE);
  const Buffer workmem = allocate_buffer(tarnel_workmem_size(BLOCK_SIZE));
  if (!block || !packed || !workmem) return report_failure(ErrorLine::not_enough_memory);

  RunFiles files;
  if (const auto failure = open_run_files(input_name, output_name,
                                          ErrorLine::unable_to_open_input_compress, files)) {
    return report_failure(*failure);
  }
  std::FILE* const input = files.input.get();
  std::FILE* const output = files.output.get();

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
    const uint16_t packed_size =
        tarnel_pack(block.get(), packed.get(), block_length, workmem.get());
    if (packed_size == 0) return report_failure(ErrorLine::error_compressing);
    const EncodedBlockHeader header = encode_block_header(
        make_block_header(packed.get(), packed_size, block.get(), block_length));
    if (!write_bytes(output, header.data(), header.size()) ||
        !write_bytes(output, packed.get(), packed_size)) {
      return report_failure(ErrorLine::error_writing_output);
    }
    total += header.size() + packed_size;

    // A short read means the input has ended; reading again could block on
    // a terminal or a pipe.
    if (length < BLOCK_SIZE) break;
  }
  const uint32_t elapsed = clock_ms() - start;

  if (!close_output(std::move(files.output)))
    return report_failure(ErrorLine::error_writing_output);
  print_compress_summary(elapsed, total);
  return ModeResult::succeeded;
}

}  // namespace qelvar
