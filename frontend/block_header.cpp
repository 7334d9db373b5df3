/*
 * Converts block headers between the struct and the 24 bytes stored ahead of each packed stream. A
 * writer makes a header from a block's two buffers and then encodes it; a reader decodes the bytes
 * and tests the result before relying on packed_size. Encoding and decoding use the same offsets,
 * so a change to one needs the same change in the other.
 */
#include "block_header.h"

namespace qelvar {
namespace {

void store_le32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value >> 16);
  out[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t load_le32(const uint8_t* in) {
  // Each byte is widened before its shift: as a promoted int, 0x80 << 24 would not fit.
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

}  // namespace

BlockHeader make_block_header(const uint8_t* packed, uint16_t packed_size, const uint8_t* depacked,
                              uint16_t depacked_size) {
  // magic and version keep the defaults that BlockHeader gives them.
  BlockHeader header;
  header.packed_size = packed_size;
  header.packed_crc = tarnel_crc32(packed, packed_size);
  header.depacked_size = depacked_size;
  header.depacked_crc = tarnel_crc32(depacked, depacked_size);
  return header;
}

EncodedBlockHeader encode_block_header(const BlockHeader& header) {
  EncodedBlockHeader bytes;
  store_le32(&bytes[0], header.magic);
  store_le32(&bytes[4], header.version);
  store_le32(&bytes[8], header.packed_size);
  store_le32(&bytes[12], header.packed_crc);
  store_le32(&bytes[16], header.depacked_size);
  store_le32(&bytes[20], header.depacked_crc);
  return bytes;
}

BlockHeader decode_block_header(const EncodedBlockHeader& bytes) {
  BlockHeader header;
  header.magic = load_le32(&bytes[0]);
  header.version = load_le32(&bytes[4]);
  header.packed_size = load_le32(&bytes[8]);
  header.packed_crc = load_le32(&bytes[12]);
  header.depacked_size = load_le32(&bytes[16]);
  header.depacked_crc = load_le32(&bytes[20]);
  return header;
}

bool block_header_is_valid(const BlockHeader& header) {
  // The stored size has 32 bits, so a decoded one can exceed the buffer: 64576 passes, 64577 does
  // not.
  return header.magic == BLOCK_MAGIC && header.version == FORMAT_VERSION &&
         header.packed_size <= MAX_PACKED_BLOCK_SIZE;
}

}  // namespace qelvar
