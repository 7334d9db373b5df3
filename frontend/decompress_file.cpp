#include "decompress_file.h"

#include "block_header.h"
#include "run_files.h"
#include "tarnel.h"

namespace qelvar {

namespace {
constexpr size_t PACKED_INPUT_BUFFER_SIZE = 4 * (BLOCK_HEADER_SIZE + MAX_PACKED_BLOCK_SIZE);
}  // namespace

ModeResult decompress_file(const char* input_name, const char* output_name) {
  const Buffer block = allocate_buffer(BLOCK_SIZE);
  const Buffer packed = allocate_buffer(MAX_PACKED_BLOCK_SIZE);
  if (!block || !packed) return report_failure(ErrorLine::not_enough_memory);

  RunFiles files;
  // Headers and packed streams are read in pieces of every size, so they
  // come through a buffer that holds a few blocks.
  if (const auto failure =
          open_run_files(input_name, output_name, ErrorLine::unable_to_open_input_decompress,
                         PACKED_INPUT_BUFFER_SIZE, files)) {
    return report_failure(*failure);
  }
  std::FILE* const input = files.input.get();
  const int output = files.output.descriptor();

  Spinner spinner;
  uint64_t total = 0;
  const uint32_t start = clock_ms();
  for (;;) {
    EncodedBlockHeader encoded;
    size_t count = 0;
    if (!read_bytes(input, encoded.data(), encoded.size(), count)) {
      return report_failure(ErrorLine::error_reading_block);
    }
    // Fewer than 24 bytes left, none included, is the normal end: bytes
    // after the last complete block are ignored.
    if (count < encoded.size()) break;
    print_progress(spinner.next());

    const BlockHeader header = decode_block_header(encoded);
    if (!block_header_is_valid(header)) return report_failure(ErrorLine::invalid_header);
    const auto packed_size = static_cast<uint16_t>(header.packed_size);
    if (!read_bytes(input, packed.get(), packed_size, count) || count < packed_size) {
      return report_failure(ErrorLine::error_reading_block);
    }
    if (tarnel_crc32(packed.get(), packed_size) != header.packed_crc) {
      return report_failure(ErrorLine::packed_crc_mismatch);
    }
    // A size above 65535 cannot equal the 16-bit result, and one above
    // BLOCK_SIZE is refused as beyond the capacity: both fail here.
    const uint16_t restored =
        tarnel_depack(packed.get(), block.get(), static_cast<uint16_t>(header.depacked_size),
                      packed_size, static_cast<uint16_t>(BLOCK_SIZE));
    if (restored != header.depacked_size) return report_failure(ErrorLine::error_decompressing);
    if (tarnel_crc32(block.get(), restored) != header.depacked_crc) {
      return report_failure(ErrorLine::depacked_crc_mismatch);
    }
    if (!write_bytes(output, block.get(), restored)) {
      return report_failure(ErrorLine::error_writing_output);
    }
    total += restored;
  }
  const uint32_t elapsed = clock_ms() - start;

  if (!close_output(files.output)) return report_failure(ErrorLine::error_writing_output);
  print_decompress_summary(elapsed, total);
  return ModeResult::succeeded;
}

}  // namespace qelvar
