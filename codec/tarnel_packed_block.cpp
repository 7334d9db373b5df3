// One block of a packed file: its 24-byte header and its packed stream, and
// the order in which a reader checks them. The writer and the reader of whole
// files (tarnel_packed_writer.cpp, tarnel_packed_reader.cpp) do all of their
// packing and checking through the three calls here, so that a file read in
// pieces is held to exactly the rules of a block restored alone.
#include <cstddef>
#include <cstdint>

#include "tarnel.h"

namespace {

constexpr uint32_t BLOCK_MAGIC = 0x1A6C6E74;  // "tnl" and 0x1A, little-endian
constexpr uint32_t FORMAT_VERSION = 1;

void store_le32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value >> 16);
  out[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t load_le32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

bool header_is_valid(const tarnel_block_header& header) {
  return header.magic == BLOCK_MAGIC && header.version == FORMAT_VERSION &&
         header.packed_size <= TARNEL_MAX_PACKED_BLOCK_SIZE;
}

}  // namespace

extern "C" size_t tarnel_pack_block(const uint8_t* block, size_t length, uint8_t* destination,
                                    size_t capacity, void* workmem) {
  if (length == 0 || length > TARNEL_BLOCK_SIZE) return 0;
  const auto block_length = static_cast<uint16_t>(length);
  if (capacity < TARNEL_BLOCK_HEADER_SIZE + size_t{tarnel_max_packed_size(block_length)}) return 0;

  uint8_t* const packed = destination + TARNEL_BLOCK_HEADER_SIZE;
  const uint16_t packed_size = tarnel_pack(block, packed, block_length, workmem);
  store_le32(destination, BLOCK_MAGIC);
  store_le32(destination + 4, FORMAT_VERSION);
  store_le32(destination + 8, packed_size);
  store_le32(destination + 12, tarnel_crc32(packed, packed_size));
  store_le32(destination + 16, block_length);
  store_le32(destination + 20, tarnel_crc32(block, block_length));
  return TARNEL_BLOCK_HEADER_SIZE + packed_size;
}

extern "C" tarnel_status tarnel_check_block_header(const uint8_t* header,
                                                   tarnel_block_header* decoded) {
  decoded->magic = load_le32(header);
  decoded->version = load_le32(header + 4);
  decoded->packed_size = load_le32(header + 8);
  decoded->packed_crc = load_le32(header + 12);
  decoded->depacked_size = load_le32(header + 16);
  decoded->depacked_crc = load_le32(header + 20);
  return header_is_valid(*decoded) ? TARNEL_OK : TARNEL_INVALID_HEADER;
}

extern "C" tarnel_status tarnel_restore_block(const tarnel_block_header* header,
                                              const uint8_t* packed, size_t packed_size,
                                              uint8_t* destination, size_t capacity) {
  if (!header_is_valid(*header)) return TARNEL_INVALID_HEADER;
  // Valid, so the packed size fits 16 bits.
  const auto packed_length = static_cast<uint16_t>(header->packed_size);
  if (packed_size < packed_length) return TARNEL_TRUNCATED_BLOCK;
  if (tarnel_crc32(packed, packed_length) != header->packed_crc) {
    return TARNEL_PACKED_CRC_MISMATCH;
  }
  // A depacked size of 0 fails in tarnel_depack below. One above the block
  // size fails whatever the stream holds when a block is restored into a
  // block's worth of space, as a whole-file reader does, so it fails here
  // too, before the capacity is looked at.
  if (header->depacked_size > TARNEL_BLOCK_SIZE) return TARNEL_DEPACK_FAILED;
  const auto depacked_length = static_cast<uint16_t>(header->depacked_size);
  if (capacity < depacked_length) return TARNEL_OUTPUT_TOO_SMALL;
  // The decoder writes nothing at or past depacked_length, so that is all
  // the capacity it needs: the result is the one a larger capacity gives.
  if (tarnel_depack(packed, destination, depacked_length, packed_length, depacked_length) !=
      depacked_length) {
    return TARNEL_DEPACK_FAILED;
  }
  if (tarnel_crc32(destination, depacked_length) != header->depacked_crc) {
    return TARNEL_DEPACKED_CRC_MISMATCH;
  }
  return TARNEL_OK;
}

extern "C" const char* tarnel_status_name(int status) {
  switch (status) {
    case TARNEL_OK:
      return "ok";
    case TARNEL_MORE_OUTPUT:
      return "more output space needed";
    case TARNEL_INVALID_HEADER:
      return "invalid block header";
    case TARNEL_TRUNCATED_BLOCK:
      return "input ends inside a block";
    case TARNEL_PACKED_CRC_MISMATCH:
      return "packed data CRC mismatch";
    case TARNEL_DEPACK_FAILED:
      return "packed data does not restore to the block's size";
    case TARNEL_DEPACKED_CRC_MISMATCH:
      return "restored data CRC mismatch";
    case TARNEL_OUTPUT_TOO_SMALL:
      return "output space smaller than the block";
    case TARNEL_INVALID_CALL:
      return "invalid call";
  }
  return "unknown status";
}
