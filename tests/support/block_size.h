// The block size of a packed file, as the library states it, for tests and
// fuzz targets that work with whole blocks.
#pragma once

#include <cstddef>

#include "tarnel.h"

namespace qelvar::test {

inline constexpr size_t BLOCK_SIZE = TARNEL_BLOCK_SIZE;

}  // namespace qelvar::test
