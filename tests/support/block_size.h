// The block size of a packed file: the tool cuts its input into blocks of
// 57344 bytes, so tests and fuzz targets use it for a whole block.
#pragma once

#include <cstddef>

namespace qelvar::test {

inline constexpr size_t BLOCK_SIZE = 57344;

}  // namespace qelvar::test
