/*
 * Builds a list of named packed files, most of them made by damaging, cutting or extending one
 * intact file of three blocks. The helpers return a changed copy and leave their source alone, so
 * the cases share a few base files without seeing each other's damage. Block offsets come from
 * walking the headers, and header and packed-byte changes land in the second or third block, so an
 * intact block precedes them.
 */
#include "support/damaged_packed_files.h"

#include "reference/reference_codec.h"
#include "reference/reference_container.h"
#include "support/datagen.h"

namespace qelvar::test {
namespace {

using Bytes = std::vector<uint8_t>;
using reference::BLOCK_SIZE;
using reference::HEADER_SIZE;

// Header numbers are little-endian: the loop starts at the highest byte, so 01 01 00 00 reads as
// 0x101. at() throws if the four bytes run past the end.
uint32_t field(const Bytes& file, size_t offset) {
  uint32_t value = 0;
  for (size_t i = 4; i-- > 0;) value = (value << 8) | file.at(offset + i);
  return value;
}

Bytes with_field(Bytes file, size_t offset, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) file.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
  return file;
}

Bytes with_byte(Bytes file, size_t offset, uint8_t value) {
  file.at(offset) = value;
  return file;
}

// `size` must not exceed the file's size, as the iterator range is not checked.
Bytes cut(const Bytes& file, size_t size) {
  return Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(size));
}

Bytes concat(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// A block whose packed bytes were changed and whose packed CRC was made to
// match them again, so that the damage shows only when restoring.
Bytes with_packed_byte_and_crc(Bytes file, size_t block, size_t at, uint8_t value) {
  // `at` counts from the first byte after the block's header.
  file.at(block + HEADER_SIZE + at) = value;
  const uint32_t packed_size = field(file, block + 8);
  // `file` is copied rather than moved into the call, because the CRC argument reads its bytes in
  // the same call. The CRC covers exactly the packed bytes, without the header, and the size at
  // offset 8 has to fit 16 bits.
  return with_field(
      file, block + 12,
      reference::crc32(file.data() + block + HEADER_SIZE, static_cast<uint16_t>(packed_size)));
}

}  // namespace

std::vector<std::pair<std::string, Bytes>> damaged_packed_files() {
  // Two full blocks and one of 1000 bytes.
  const Bytes three = reference::write_packed_file(lz_like(2 * BLOCK_SIZE + 1000, 21));
  // A block is its header followed by as many bytes as the field at offset 8 says, so that sum
  // leads to the next header.
  const size_t second = HEADER_SIZE + field(three, 8);
  const size_t third = second + HEADER_SIZE + field(three, second + 8);
  const uint32_t second_packed = field(three, second + 8);
  const uint32_t third_depacked = field(three, third + 16);
  const Bytes random_block = reference::write_packed_file(random_bytes(BLOCK_SIZE, 22));
  const Bytes abc = reference::write_packed_file(Bytes{'a', 'b', 'c'});
  const Bytes garbage = random_bytes(1000, 23);
  // Needs a second block of more than 100 packed bytes; the cut at 500 below relies on a longer
  // one still.
  const size_t packed_byte = second + HEADER_SIZE + 100;

  // Sizes are tried on both sides of a limit, such as 64576 and 64577. In 16 bits 65536 and 65537
  // would wrap to 0 and 1, and version 0x101 has 1 as its low byte, so a reader that narrows these
  // fields gives itself away.
  std::vector<std::pair<std::string, Bytes>> files = {
      {"intact", three},
      {"empty", {}},
      {"abc", abc},
      {"incompressible full block, packed size above the block", random_block},
      {"magic byte 0", with_byte(three, second, 'T')},
      {"magic byte 3", with_byte(three, second + 3, 0x1B)},
      {"version 2", with_field(three, second + 4, 2)},
      {"version with a byte after the first", with_field(three, second + 4, 0x101)},
      {"packed size 64577", with_field(three, second + 8, 64577)},
      {"packed size 64576, past the end of the file", with_field(three, second + 8, 64576)},
      {"packed size one less", with_field(three, second + 8, second_packed - 1)},
      {"packed size one more", with_field(three, second + 8, second_packed + 1)},
      {"packed size 0, packed crc 0", with_field(with_field(three, second + 8, 0), second + 12, 0)},
      {"packed crc", with_field(three, second + 12, field(three, second + 12) ^ 1)},
      {"packed byte", with_byte(three, packed_byte, three[packed_byte] ^ 0x40)},
      {"packed byte, crc made to match",
       with_packed_byte_and_crc(three, second, 1, three[second + HEADER_SIZE + 1] ^ 0x80)},
      {"packed byte early, crc made to match", with_packed_byte_and_crc(three, second, 0, 'Z')},
      {"depacked size 0", with_field(three, second + 16, 0)},
      {"depacked size 57345", with_field(three, second + 16, 57345)},
      {"depacked size 65535", with_field(three, second + 16, 65535)},
      {"depacked size 65536", with_field(three, second + 16, 65536)},
      {"depacked size 65537", with_field(three, second + 16, 65537)},
      {"depacked size raised", with_field(three, third + 16, third_depacked + 1)},
      {"depacked size lowered", with_field(three, third + 16, third_depacked - 1)},
      {"depacked size lowered a lot", with_field(three, third + 16, 10)},
      {"depacked crc", with_field(three, second + 20, field(three, second + 20) ^ 0x80000000u)},
      {"depacked crc of the last block", with_field(three, third + 20, 0)},
      {"cut inside the second header, 1 byte in", cut(three, second + 1)},
      {"cut inside the second header, 23 bytes in", cut(three, second + 23)},
      {"cut after the second header", cut(three, second + HEADER_SIZE)},
      {"cut inside the second block's packed bytes", cut(three, second + HEADER_SIZE + 500)},
      {"cut one byte before the end", cut(three, three.size() - 1)},
      {"cut at the end of the second block", cut(three, third)},
      {"joined", concat(concat(three, abc), three)},
      {"joined after an empty file", concat({}, abc)},
      {"24 trailing bytes of garbage", concat(three, cut(garbage, 24))},
      {"valid file, then garbage", concat(three, garbage)},
      {"garbage", garbage},
      {"trailing bytes and then a second file", concat(concat(abc, cut(garbage, 5)), abc)},
  };
  // Tries each tail too short to hold a header, all taken from the start of the same garbage.
  for (size_t n = 1; n < HEADER_SIZE; ++n) {
    files.emplace_back(std::to_string(n) + " trailing bytes", concat(three, cut(garbage, n)));
  }
  // A trailing piece that is the start of a valid header is ignored too.
  files.emplace_back("trailing start of a header", concat(three, cut(abc, 23)));
  return files;
}

}  // namespace qelvar::test
