#include "decompress_file.h"

#include <cassert>
#include <cstdint>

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
    EncodedBlockHeader encoded;
    size_t count = 0;
    if (!read_bytes(input, encoded.data(), encoded.size(), count)) {
      return run.fail(ErrorLine::error_reading_block);
    }
    // Fewer than 24 bytes left, none included, is the normal end: bytes
    // after the last complete block are ignored.
    if (count < encoded.size()) break;
    run.show_progress();

    const BlockHeader header = decode_block_header(encoded);
    if (!block_header_is_valid(header)) return run.fail(ErrorLine::invalid_header);
    // The header check bounds packed_size by MAX_PACKED_BLOCK_SIZE, so the
    // cast keeps every bit.
    static_assert(MAX_PACKED_BLOCK_SIZE <= UINT16_MAX);
    assert(header.packed_size <= MAX_PACKED_BLOCK_SIZE);
    const auto packed_size = static_cast<uint16_t>(header.packed_size);
    if (!read_bytes(input, packed.get(), packed_size, count) || count < packed_size) {
      return run.fail(ErrorLine::error_reading_block);
    }
    if (tarnel_crc32(packed.get(), packed_size) != header.packed_crc) {
      return run.fail(ErrorLine::packed_crc_mismatch);
    }
    // A size above 65535 cannot equal the 16-bit result, and one above
    // BLOCK_SIZE is refused as beyond the capacity: both fail here.
    const uint16_t restored =
        tarnel_depack(packed.get(), block.get(), static_cast<uint16_t>(header.depacked_size),
                      packed_size, static_cast<uint16_t>(BLOCK_SIZE));
    if (restored != header.depacked_size) return run.fail(ErrorLine::error_decompressing);
    if (tarnel_crc32(block.get(), restored) != header.depacked_crc) {
      return run.fail(ErrorLine::depacked_crc_mismatch);
    }
    if (!run.output.write(block.get(), restored)) {
      return run.fail(ErrorLine::error_writing_output);
    }
    run.total += restored;
  }
  return run.succeed(print_decompress_summary);
}

}  // namespace qelvar
