#pragma once

#include "console.h"

namespace qelvar {

// Restores the packed file `input_name` block by block into `output_name`,
// showing one progress character per block, and ends with the summary line
// or one error line. A block reaches the output only after both of its
// checksums matched; a failure keeps the blocks restored before it.
ModeResult decompress_file(const char* input_name, const char* output_name);

}  // namespace qelvar
