// The one-shot block calls: a block packed with its header byte for byte,
// the header check, the checks of a restore in their order, and the status
// names. (Whole files against the tool: tarnel_packed_writer_test.cpp and
// tarnel_packed_reader_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "support/datagen.h"
#include "support/guarded_buffer.h"
#include "tarnel.h"

namespace qelvar::test {
namespace {

using Bytes = std::vector<uint8_t>;

// "abc" as one block: header, then its five packed bytes.
const Bytes ABC_BLOCK = {
    0x74, 0x6E, 0x6C, 0x1A, 0x01, 0x00, 0x00, 0x00,  // magic, version 1
    0x05, 0x00, 0x00, 0x00, 0x27, 0x90, 0x00, 0xE1,  // packed size 5, packed CRC
    0x03, 0x00, 0x00, 0x00, 0xC2, 0x41, 0x24, 0x35,  // depacked size 3, depacked CRC
    0x61, 0x00, 0x00, 0x62, 0x63,                    // a, tag word, b, c
};

// The destination starts filled with A5 and comes back whole, all capacity bytes of it, so a
// caller can see which bytes the call left alone. The call's return value goes out through
// written, and 0 there means the block was refused. The guarded buffer makes the capacity a hard
// limit.
Bytes pack_block(const Bytes& block, size_t capacity, size_t& written) {
  GuardedBuffer destination(capacity);
  std::fill_n(destination.data(), capacity, uint8_t{0xA5});
  std::vector<uint8_t> workmem(TARNEL_WORKMEM_SIZE);
  written =
      tarnel_pack_block(block.data(), block.size(), destination.data(), capacity, workmem.data());
  return Bytes(destination.data(), destination.data() + capacity);
}

TEST(PackBlock, WritesTheHeaderAndThePackedStream) {
  size_t written = 0;
  const Bytes abc = {'a', 'b', 'c'};
  // For three bytes the bound is 24 header bytes plus 3 + 0 + 64 = 67. The call needs that much
  // room up front, although it writes 29 bytes here.
  const Bytes destination =
      pack_block(abc, TARNEL_BLOCK_HEADER_SIZE + tarnel_max_packed_size(3), written);
  ASSERT_EQ(written, ABC_BLOCK.size());
  EXPECT_TRUE(std::equal(ABC_BLOCK.begin(), ABC_BLOCK.end(), destination.begin()));

  // A full block of random bytes packs to more than it holds, within the
  // largest packed block, into exactly the space that bound promises.
  const Bytes random = random_bytes(TARNEL_BLOCK_SIZE, 51);
  pack_block(random, TARNEL_MAX_BLOCK_BYTES, written);
  // Random bytes hold few repeats to copy, and sixteen literals cost a two-byte tag word on top of
  // their own bytes, so the stream grows.
  EXPECT_GT(written, TARNEL_BLOCK_HEADER_SIZE + TARNEL_BLOCK_SIZE);
  EXPECT_LE(written, size_t{TARNEL_MAX_BLOCK_BYTES});
}

TEST(PackBlock, RefusesWhatNoPackedFileHoldsAndWritesNothing) {
  struct Case {
    const char* name;
    size_t length;
    size_t capacity;
  };
  // Each case breaks one rule. The packed-size bound is a 16-bit value, so with the 24 header
  // bytes it stays below 65560, and a capacity of 70000 leaves the length as the one cause of
  // refusal. For 1000 bytes the bound is 24 + 1189 = 1213, so 1212 is refused however small the
  // stream would turn out.
  const Case cases[] = {
      {"empty block", 0, TARNEL_MAX_BLOCK_BYTES},
      {"a block longer than a packed file's blocks", TARNEL_BLOCK_SIZE + 1, 70000},
      {"capacity one short of the bound", 1000,
       TARNEL_BLOCK_HEADER_SIZE + size_t{tarnel_max_packed_size(1000)} - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t written = 1;
    const Bytes destination = pack_block(lz_like(c.length, 52), c.capacity, written);
    EXPECT_EQ(written, 0u);
    EXPECT_TRUE(std::all_of(destination.begin(), destination.end(),
                            [](uint8_t byte) { return byte == 0xA5; }));
  }
}

// Takes the block by value, so ABC_BLOCK stays intact for the next case. The value goes in low
// byte first. Header fields start at 0, 4, 8, 12, 16 and 20, and the packed bytes at 24; at()
// throws if the four bytes would run past the end.
Bytes with_field(Bytes block, size_t offset, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) block.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
  return block;
}

// The inverse of with_field. Widening each byte to uint32_t before the shift keeps a top byte of
// 0x80 or more out of the sign bit of an int.
uint32_t le32(const Bytes& bytes, size_t offset) {
  return uint32_t{bytes[offset]} | uint32_t{bytes[offset + 1]} << 8 |
         uint32_t{bytes[offset + 2]} << 16 | uint32_t{bytes[offset + 3]} << 24;
}

TEST(CheckBlockHeader, ChecksMagicVersionAndPackedSizeOnly) {
  tarnel_block_header header{};
  ASSERT_EQ(tarnel_check_block_header(ABC_BLOCK.data(), &header), TARNEL_OK);
  EXPECT_EQ(header.magic, 0x1A6C6E74u);
  EXPECT_EQ(header.version, 1u);
  EXPECT_EQ(header.packed_size, 5u);
  EXPECT_EQ(header.packed_crc, 0xE1009027u);
  EXPECT_EQ(header.depacked_size, 3u);
  EXPECT_EQ(header.depacked_crc, 0x352441C2u);

  struct Case {
    const char* name;
    Bytes block;
    tarnel_status status;
  };
  // The odd values target comparisons that are too narrow: 0x00000101 has the low byte of version
  // 1, 0x01000001 its low 16 bits, and 0x00010005 the low 16 bits of the valid size 5. The pair
  // 64576 and 64577 marks the limit from both sides.
  const Case cases[] = {
      {"magic's first byte", with_field(ABC_BLOCK, 0, 0x1A6C6E75), TARNEL_INVALID_HEADER},
      {"magic's fourth byte", with_field(ABC_BLOCK, 0, 0x1B6C6E74), TARNEL_INVALID_HEADER},
      {"magic in upper case", with_field(ABC_BLOCK, 0, 0x1A4C4E54), TARNEL_INVALID_HEADER},
      {"version 0", with_field(ABC_BLOCK, 4, 0), TARNEL_INVALID_HEADER},
      {"version 2", with_field(ABC_BLOCK, 4, 2), TARNEL_INVALID_HEADER},
      {"version 0x00000101", with_field(ABC_BLOCK, 4, 0x00000101), TARNEL_INVALID_HEADER},
      {"version 0x01000001", with_field(ABC_BLOCK, 4, 0x01000001), TARNEL_INVALID_HEADER},
      {"packed size with high bits", with_field(ABC_BLOCK, 8, 0x00010005), TARNEL_INVALID_HEADER},
      {"packed size 64577", with_field(ABC_BLOCK, 8, 64577), TARNEL_INVALID_HEADER},
      {"packed size 64576", with_field(ABC_BLOCK, 8, 64576), TARNEL_OK},
      {"packed size 0", with_field(ABC_BLOCK, 8, 0), TARNEL_OK},
      {"any CRCs and depacked size", with_field(with_field(ABC_BLOCK, 16, 0xFFFFFFFF), 20, 1),
       TARNEL_OK},
  };
  // One header serves all cases, so a call that refused without decoding would leave the previous
  // case's fields behind and fail the two comparisons with le32.
  for (const Case& c : cases) {
    EXPECT_EQ(tarnel_check_block_header(c.block.data(), &header), c.status) << c.name;
    EXPECT_EQ(header.version, le32(c.block, 4)) << c.name;
    EXPECT_EQ(header.packed_size, le32(c.block, 8)) << c.name << ": decoded even when refused";
  }
}

// Restores a block given as header and packed bytes, the packed bytes and
// the destination each against a guard page.
tarnel_status restore(const Bytes& block, size_t packed_given, size_t capacity, Bytes* restored) {
  tarnel_block_header header;
  // The status is dropped because the fields are decoded even for a refused header;
  // tarnel_restore_block has to find the invalid header itself.
  tarnel_check_block_header(block.data(), &header);
  GuardedBuffer packed(packed_given);
  // packed_given may differ from what the block holds: 4 cuts off the last byte of ABC_BLOCK,
  // while 9 copies its five bytes and leaves the other four as the buffer came.
  std::copy_n(block.begin() + TARNEL_BLOCK_HEADER_SIZE,
              std::min(packed_given, block.size() - TARNEL_BLOCK_HEADER_SIZE), packed.data());
  GuardedBuffer destination(capacity);
  const tarnel_status status =
      tarnel_restore_block(&header, packed.data(), packed_given, destination.data(), capacity);
  // Copies the whole capacity whatever the status, so the content means something to the caller
  // after TARNEL_OK with a capacity equal to the depacked size.
  if (restored != nullptr) restored->assign(destination.data(), destination.data() + capacity);
  return status;
}

TEST(RestoreBlock, RestoresIntoExactlyTheSpaceOfTheBlock) {
  Bytes restored;
  ASSERT_EQ(restore(ABC_BLOCK, 5, 3, &restored), TARNEL_OK);
  EXPECT_EQ(std::string(restored.begin(), restored.end()), "abc");
  // More packed bytes than the header names: the rest is not part of the block.
  EXPECT_EQ(restore(ABC_BLOCK, 9, 3, nullptr), TARNEL_OK);
}

TEST(RestoreBlock, RunsTheChecksInTheFormatsOrder) {
  const Bytes bad_packed_crc = with_field(ABC_BLOCK, 12, 0);
  struct Case {
    const char* name;
    Bytes block;
    size_t packed_given;
    size_t capacity;
    tarnel_status status;
  };
  // Several cases break two rules at once, and the status shows which check ran first: header,
  // packed bytes given, packed CRC, depacked size limit, capacity, decoding, depacked CRC. Size
  // 65536 + 3 would pass for 3 if cut to 16 bits. Size 4 reads one more 0 bit as a literal whose
  // byte is absent. Size 2 decodes to "ab", which then fails the CRC of "abc". With packed size 0
  // the CRC of no bytes is 0, so the refusal comes from decoding.
  const Case cases[] = {
      {"invalid header, whatever follows", with_field(ABC_BLOCK, 4, 2), 0, 0,
       TARNEL_INVALID_HEADER},
      {"fewer packed bytes than the header names", ABC_BLOCK, 4, 3, TARNEL_TRUNCATED_BLOCK},
      {"packed CRC, before the capacity", bad_packed_crc, 5, 0, TARNEL_PACKED_CRC_MISMATCH},
      {"packed byte", with_field(ABC_BLOCK, 25, 0x62630001), 5, 3, TARNEL_PACKED_CRC_MISMATCH},
      {"depacked size 0", with_field(ABC_BLOCK, 16, 0), 5, 3, TARNEL_DEPACK_FAILED},
      {"depacked size above the block, however roomy the space",
       with_field(ABC_BLOCK, 16, TARNEL_BLOCK_SIZE + 1), 5, 70000, TARNEL_DEPACK_FAILED},
      {"depacked size above the block, before the capacity", with_field(ABC_BLOCK, 16, 65536 + 3),
       5, 0, TARNEL_DEPACK_FAILED},
      {"space one byte short", ABC_BLOCK, 5, 2, TARNEL_OUTPUT_TOO_SMALL},
      {"depacked size past the stream", with_field(ABC_BLOCK, 16, 4), 5, 4, TARNEL_DEPACK_FAILED},
      {"depacked size 2, a token boundary", with_field(ABC_BLOCK, 16, 2), 5, 3,
       TARNEL_DEPACKED_CRC_MISMATCH},
      {"depacked CRC", with_field(ABC_BLOCK, 20, 0x352441C3), 5, 3, TARNEL_DEPACKED_CRC_MISMATCH},
      {"packed size 0 and packed CRC 0", with_field(with_field(ABC_BLOCK, 8, 0), 12, 0), 0, 3,
       TARNEL_DEPACK_FAILED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(restore(c.block, c.packed_given, c.capacity, nullptr), c.status) << c.name;
  }
}

TEST(StatusName, NamesEachStatusApartAndAnyOtherValueAsUnknown) {
  std::set<std::string> names;
  // The loop relies on the statuses running without gaps from TARNEL_OK = 0 to TARNEL_INVALID_CALL
  // as the last. A status added after that one would escape the loop and, once named, fail the
  // check of the value one past the end.
  for (int status = TARNEL_OK; status <= TARNEL_INVALID_CALL; ++status) {
    const std::string name = tarnel_status_name(status);
    EXPECT_NE(name, "unknown status") << status;
    EXPECT_FALSE(name.empty());
    names.insert(name);
  }
  // The set drops duplicates, so two statuses sharing a name would make it smaller than the number
  // of statuses.
  EXPECT_EQ(names.size(), size_t{TARNEL_INVALID_CALL + 1});
  EXPECT_STREQ(tarnel_status_name(TARNEL_OK), "ok");
  EXPECT_STREQ(tarnel_status_name(TARNEL_INVALID_CALL + 1), "unknown status");
  EXPECT_STREQ(tarnel_status_name(-1), "unknown status");
}

}  // namespace
}  // namespace qelvar::test
