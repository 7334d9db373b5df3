// tarnel_pack and tarnel_depack on arbitrary blocks of 0 to 58197 bytes. The
// stream stays within tarnel_max_packed_size, does not depend on what the work
// memory held, equals the reference compressor's byte for byte on every
// compressor path, and restores to the block. Every buffer is exactly as large
// as the codec may use and touches a guard, so an access one byte outside it
// is caught. The block's CRC-32 agrees on every checksum path too.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_target.h"
#include "guarded_window.h"
#include "reference/reference_codec.h"
#include "tarnel.h"
#include "tarnel_crc32_paths.h"
#include "tarnel_pack_paths.h"

namespace {

using qelvar::fuzz::GuardedArea;
using qelvar::test::GuardSide;

constexpr uint8_t UNWRITTEN = 0xA5;

// Stale slots that point anywhere, even past the block, must not change the
// stream: the compressor empties its table first.
void fill_with_garbage(uint8_t* bytes, size_t size, const uint8_t* block, size_t length) {
  for (size_t i = 0; i < size; ++i) {
    const uint8_t mixed = length > 0 ? block[i % length] : 0;
    bytes[i] = static_cast<uint8_t>((i * 167 + 13) ^ mixed);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static GuardedArea block_area(GuardSide::after_end), packed_area(GuardSide::after_end),
      workmem_area(GuardSide::after_end), dirty_area(GuardSide::before_start),
      stream_area(GuardSide::after_end), restored_area(GuardSide::after_end);
  static std::vector<uint8_t> repacked(GuardedArea::CAPACITY), expected(GuardedArea::CAPACITY),
      reference_workmem(TARNEL_WORKMEM_SIZE);

  const auto length = static_cast<uint16_t>(std::min<size_t>(size, TARNEL_MAX_BLOCK_LENGTH));
  uint8_t* const block = block_area.window(length);
  if (length > 0) std::memcpy(block, data, length);

  const uint16_t bound = tarnel_max_packed_size(length);
  const uint16_t workmem_size = tarnel_workmem_size(length);
  uint8_t* const packed = packed_area.window(bound);
  uint8_t* const workmem = workmem_area.window(workmem_size);
  std::memset(workmem, 0, workmem_size);
  const uint16_t packed_length = tarnel_pack(block, packed, length, workmem);
  FUZZ_REQUIRE(packed_length <= bound);
  FUZZ_REQUIRE((packed_length == 0) == (length == 0));

  // Once more with dirty work memory at an odd address.
  uint8_t* const dirty = dirty_area.window(workmem_size + 1u) + 1;
  fill_with_garbage(dirty, workmem_size, block, length);
  std::fill(repacked.begin(), repacked.begin() + bound, UNWRITTEN);
  FUZZ_REQUIRE(tarnel_pack(block, repacked.data(), length, dirty) == packed_length);
  FUZZ_REQUIRE(std::memcmp(repacked.data(), packed, packed_length) == 0);
  FUZZ_REQUIRE(std::all_of(repacked.begin() + packed_length, repacked.begin() + bound,
                           [](uint8_t byte) { return byte == UNWRITTEN; }));

  FUZZ_REQUIRE(qelvar::reference::pack(block, expected.data(), length, reference_workmem.data()) ==
               packed_length);
  FUZZ_REQUIRE(std::memcmp(expected.data(), packed, packed_length) == 0);
  for (const auto& row : tarnel::PACK_PATHS) {
    if (!tarnel::runs_here(row)) continue;
    FUZZ_REQUIRE(row.function(block, repacked.data(), length, dirty) == packed_length);
    FUZZ_REQUIRE(std::memcmp(repacked.data(), packed, packed_length) == 0);
  }

  const uint32_t crc = qelvar::reference::crc32(block, length);
  for (const auto& row : tarnel::CRC32_PATHS) {
    if (tarnel::runs_here(row)) FUZZ_REQUIRE(row.function(0, block, length) == crc);
  }
  FUZZ_REQUIRE(tarnel_crc32(block, length) == crc);

  if (length == 0) return 0;
  // The stream alone against a guard, and a destination of exactly the block.
  uint8_t* const stream = stream_area.window(packed_length);
  std::memcpy(stream, packed, packed_length);
  uint8_t* const restored = restored_area.window(length);
  FUZZ_REQUIRE(tarnel_depack(stream, restored, length, packed_length, length) == length);
  FUZZ_REQUIRE(std::memcmp(restored, block, length) == 0);
  return 0;
}
