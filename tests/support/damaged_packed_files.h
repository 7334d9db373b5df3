// Packed files damaged, cut, joined and padded in every way that the
// container's checks tell apart, each with a name, around a file of three
// blocks written by the reference writer. The library's reader is held to
// the reference reader on them, and the tool to the library's reader.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qelvar::test {

std::vector<std::pair<std::string, std::vector<uint8_t>>> damaged_packed_files();

}  // namespace qelvar::test
