// The packed-file container. A packed file is nothing but its blocks, back to
// back: each block is a 24-byte header followed by the packed stream of at
// most BLOCK_SIZE uncompressed bytes. There is no file header, index, trailer
// or end marker, so packed files joined end to end form a valid packed file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "tarnel.h"

namespace qelvar {

// Uncompressed bytes per block; every block a writer makes but the last holds
// exactly this many.
inline constexpr uint32_t BLOCK_SIZE = 0xE000;
inline constexpr size_t BLOCK_HEADER_SIZE = 24;
inline constexpr uint32_t FORMAT_VERSION = 1;
// "tnl" followed by 0x1A, read as a little-endian 32-bit word.
inline constexpr uint32_t BLOCK_MAGIC = 0x1A6C6E74;
// The packed stream of a full block never exceeds this.
inline constexpr uint32_t MAX_PACKED_BLOCK_SIZE = TARNEL_MAX_PACKED_SIZE(BLOCK_SIZE);

static_assert(MAX_PACKED_BLOCK_SIZE == 64576);
static_assert(BLOCK_SIZE <= TARNEL_MAX_BLOCK_LENGTH);

// The decoded form of a block header. Every field is stored as 32 bits,
// least significant byte first, in this order.
struct BlockHeader {
  uint32_t magic = BLOCK_MAGIC;
  uint32_t version = FORMAT_VERSION;
  uint32_t packed_size = 0;
  uint32_t packed_crc = 0;
  uint32_t depacked_size = 0;
  uint32_t depacked_crc = 0;
};

using EncodedBlockHeader = std::array<uint8_t, BLOCK_HEADER_SIZE>;

// The header of a block whose depacked bytes pack to the given packed bytes.
BlockHeader make_block_header(const uint8_t* packed, uint16_t packed_size, const uint8_t* depacked,
                              uint16_t depacked_size);

EncodedBlockHeader encode_block_header(const BlockHeader& header);
BlockHeader decode_block_header(const EncodedBlockHeader& bytes);

// True when the header may be followed by a block this reader can take: the
// magic and version match and packed_size fits the packed buffer. The sizes
// and checksums are tested when the block itself is restored.
bool block_header_is_valid(const BlockHeader& header);

}  // namespace qelvar
