/*
 * Turns bytes into a sequence of self-contained blocks, each a 24-byte little-endian header
 * followed by its packed stream, and back. Writing packs a block first, because the header that
 * precedes the stream holds the packed size and both checksums. Reading tests the header, then
 * that the packed bytes are all there, then their checksum, and only then restores the block and
 * tests the result. A single position advances from block to block, and no state outlives a call.
 */
#include "reference/reference_container.h"

#include <algorithm>
#include <cstring>

#include "reference/reference_codec.h"

namespace qelvar::reference {
namespace {

constexpr uint8_t MAGIC[4] = {'t', 'n', 'l', 0x1A};
constexpr uint32_t VERSION = 1;

void append_le32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

uint32_t le32_at(const uint8_t* bytes) {
  // Each byte is widened before its shift: a uint8_t would promote to int, where 0x80 << 24 does
  // not fit in 32 bits.
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

struct Header {
  uint8_t magic[4];
  uint32_t version;
  uint32_t packed_size;
  uint32_t packed_crc;
  uint32_t depacked_size;
  uint32_t depacked_crc;
};

// Needs 24 readable bytes. Assembling each number from its bytes keeps the result independent of
// the machine's byte order.
Header decode(const uint8_t* bytes) {
  Header header;
  std::memcpy(header.magic, bytes, 4);
  header.version = le32_at(bytes + 4);
  header.packed_size = le32_at(bytes + 8);
  header.packed_crc = le32_at(bytes + 12);
  header.depacked_size = le32_at(bytes + 16);
  header.depacked_crc = le32_at(bytes + 20);
  return header;
}

// The header check looks at nothing else: the sizes and checksums are tested
// while the block is restored.
bool header_is_valid(const Header& header) {
  return std::memcmp(header.magic, MAGIC, 4) == 0 && header.version == VERSION &&
         header.packed_size <= LARGEST_PACKED_SIZE;
}

}  // namespace

std::vector<uint8_t> write_packed_file(std::span<const uint8_t> input) {
  std::vector<uint8_t> file;
  std::vector<uint8_t> packed(LARGEST_PACKED_SIZE);
  std::vector<uint8_t> workmem(32768);
  for (size_t at = 0; at < input.size(); at += BLOCK_SIZE) {
    // An input of 60000 bytes gives blocks of 57344 and 2656; even a full block fits in 16 bits.
    const auto length = static_cast<uint16_t>(std::min(BLOCK_SIZE, input.size() - at));
    const uint8_t* const block = input.data() + at;
    const uint16_t packed_size = pack(block, packed.data(), length, workmem.data());
    file.insert(file.end(), MAGIC, MAGIC + 4);
    append_le32(file, VERSION);
    append_le32(file, packed_size);
    append_le32(file, crc32(packed.data(), packed_size));
    append_le32(file, length);
    append_le32(file, crc32(block, length));
    file.insert(file.end(), packed.begin(), packed.begin() + packed_size);
  }
  return file;
}

ReadOutcome read_packed_file(std::span<const uint8_t> file) {
  ReadOutcome outcome;
  std::vector<uint8_t> block(BLOCK_SIZE);
  size_t at = 0;
  // Blocks restored earlier stay in the outcome, as does the header count.
  const auto fail = [&](tarnel_status status, size_t taken) {
    outcome.status = status;
    outcome.taken = taken;
    return outcome;
  };
  // Fewer bytes than a header, none included, is the end of the file.
  while (file.size() - at >= HEADER_SIZE) {
    const Header header = decode(file.data() + at);
    ++outcome.headers;
    const size_t packed_at = at + HEADER_SIZE;
    if (!header_is_valid(header)) return fail(TARNEL_INVALID_HEADER, packed_at);
    // The loop condition keeps packed_at within the file, so this subtraction cannot wrap.
    if (file.size() - packed_at < header.packed_size) {
      return fail(TARNEL_TRUNCATED_BLOCK, file.size());
    }
    const uint8_t* const packed = file.data() + packed_at;
    // Lossless, since the header check has limited the size to 64576.
    const auto packed_size = static_cast<uint16_t>(header.packed_size);
    const size_t block_end = packed_at + packed_size;
    if (crc32(packed, packed_size) != header.packed_crc) {
      return fail(TARNEL_PACKED_CRC_MISMATCH, block_end);
    }
    // Tested after the packed checksum, so a block wrong in both ways reports the checksum.
    if (header.depacked_size == 0 || header.depacked_size > BLOCK_SIZE) {
      return fail(TARNEL_DEPACK_FAILED, block_end);
    }
    const auto length = static_cast<uint16_t>(header.depacked_size);
    if (depack(packed, block.data(), length, packed_size, BLOCK_SIZE) != length) {
      return fail(TARNEL_DEPACK_FAILED, block_end);
    }
    if (crc32(block.data(), length) != header.depacked_crc) {
      return fail(TARNEL_DEPACKED_CRC_MISMATCH, block_end);
    }
    outcome.restored.insert(outcome.restored.end(), block.begin(), block.begin() + length);
    at = block_end;
  }
  outcome.taken = file.size();
  outcome.trailing_bytes = file.size() - at;
  return outcome;
}

}  // namespace qelvar::reference
