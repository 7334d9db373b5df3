/*
 * Pins the 24-byte block header against bytes written out by hand. One test builds a header from a
 * packed and a plain block and checks both directions against those bytes, a second gives every
 * byte its own value, and a third patches single fields of the valid header to see which ones the
 * validity check reads.
 */
#include "block_header.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace qelvar {
namespace {

// The one block of the packed file of the three bytes "abc".
constexpr uint8_t ABC[] = {'a', 'b', 'c'};
constexpr uint8_t ABC_PACKED[] = {0x61, 0x00, 0x00, 0x62, 0x63};
constexpr EncodedBlockHeader ABC_HEADER = {
    0x74, 0x6E, 0x6C, 0x1A,  // magic "tnl" 0x1A
    0x01, 0x00, 0x00, 0x00,  // version 1
    0x05, 0x00, 0x00, 0x00,  // packed_size 5
    0x27, 0x90, 0x00, 0xE1,  // packed_crc
    0x03, 0x00, 0x00, 0x00,  // depacked_size 3
    0xC2, 0x41, 0x24, 0x35,  // depacked_crc
};

// The offset counts bytes, not fields, and must leave room for four bytes: 20, the last field, is
// the highest that fits.
void store_le32(EncodedBlockHeader& bytes, size_t offset, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

TEST(BlockHeader, AbcBlockEncodesToItsKnownBytes) {
  const BlockHeader header = make_block_header(ABC_PACKED, sizeof ABC_PACKED, ABC, sizeof ABC);
  EXPECT_EQ(encode_block_header(header), ABC_HEADER);

  // Decoding starts from the fixed bytes, not from the encoder's output, so matching mistakes in
  // both directions cannot cancel out.
  const BlockHeader decoded = decode_block_header(ABC_HEADER);
  EXPECT_EQ(decoded.magic, BLOCK_MAGIC);
  EXPECT_EQ(decoded.version, 1u);
  EXPECT_EQ(decoded.packed_size, 5u);
  EXPECT_EQ(decoded.packed_crc, 0xE1009027u);
  EXPECT_EQ(decoded.depacked_size, 3u);
  EXPECT_EQ(decoded.depacked_crc, 0x352441C2u);
  EXPECT_TRUE(block_header_is_valid(decoded));
}

TEST(BlockHeader, EveryFieldKeepsItsPlaceAndByteOrder) {
  // Distinct bytes everywhere, so a swapped field or byte shows.
  EncodedBlockHeader bytes;
  // Bytes 4 to 7 become 14 15 16 17 in hex, which the little-endian version field reads as
  // 0x17161514.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0x10 + i);
  const BlockHeader header = decode_block_header(bytes);
  EXPECT_EQ(header.magic, 0x13121110u);
  EXPECT_EQ(header.version, 0x17161514u);
  EXPECT_EQ(header.packed_size, 0x1B1A1918u);
  EXPECT_EQ(header.packed_crc, 0x1F1E1D1Cu);
  EXPECT_EQ(header.depacked_size, 0x23222120u);
  EXPECT_EQ(header.depacked_crc, 0x27262524u);
  EXPECT_EQ(encode_block_header(header), bytes);
}

TEST(BlockHeader, CheckLooksAtMagicVersionAndPackedSizeOnly) {
  struct Case {
    const char* what;
    size_t offset;
    uint32_t value;
    bool valid;
  };
  // Several values are wrong only in their high bytes: 0x00010005 cut to 16 bits would be 5, an
  // accepted size.
  const Case cases[] = {
      {"largest packed block", 8, 64576, true},
      {"packed block one byte too large", 8, 64577, false},
      {"packed size with high bits", 8, 0x00010005, false},
      {"packed size 0", 8, 0, true},
      {"version 0", 4, 0, false},
      {"version 2", 4, 2, false},
      {"version with a second byte", 4, 0x00000101, false},
      {"version with a last byte", 4, 0x01000001, false},
      {"magic with another fourth byte", 0, 0x1B6C6E74, false},
      {"magic in upper case", 0, 0x1A4C4E54, false},
      {"depacked size 0", 16, 0, true},
      {"depacked size beyond any block", 16, 0xFFFFFFFF, true},
      {"any packed checksum", 12, 0x12345678, true},
      {"any depacked checksum", 20, 0, true},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps one patch from leaking into the next.
    EncodedBlockHeader bytes = ABC_HEADER;
    store_le32(bytes, c.offset, c.value);
    EXPECT_EQ(block_header_is_valid(decode_block_header(bytes)), c.valid) << c.what;
  }
}

}  // namespace
}  // namespace qelvar
