// A plain, obviously correct reading of the packed-file container, beside
// the reference codec and built on it: the oracle for the library's
// packed-file writer and reader and for the fuzz targets that read packed
// files. It spells out every rule of docs/format.md in one place and favours
// clarity over speed; never tune it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tarnel.h"  // for tarnel_status, the names of the outcomes

namespace qelvar::reference {

inline constexpr size_t BLOCK_SIZE = 57344;             // uncompressed bytes per block
inline constexpr size_t HEADER_SIZE = 24;               // bytes of one block header
inline constexpr uint32_t LARGEST_PACKED_SIZE = 64576;  // 57344 + 57344 / 8 + 64

// The packed file of `input`: the input cut into blocks of BLOCK_SIZE bytes,
// the last holding the 1 to BLOCK_SIZE bytes left, each block its header and
// then its packed stream; nothing for an empty input.
std::vector<uint8_t> write_packed_file(std::span<const uint8_t> input);

// What reading a packed file gives.
struct ReadOutcome {
  std::vector<uint8_t> restored;     // the bytes of every block before the first that failed
  tarnel_status status = TARNEL_OK;  // that failure, or TARNEL_OK
  size_t headers = 0;                // whole headers read, the failing block's included
  // Bytes read: up to the failing block's header when that header is
  // invalid, up to its packed bytes for any later failure, all of the file
  // otherwise.
  size_t taken = 0;
  size_t trailing_bytes = 0;  // with TARNEL_OK: the 0 to 23 bytes after the last block
};

// Reads `file` block after block, each check in its order, and stops at the
// first that fails.
ReadOutcome read_packed_file(std::span<const uint8_t> file);

}  // namespace qelvar::reference
