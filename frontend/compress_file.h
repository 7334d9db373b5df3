#pragma once

#include "console.h"

namespace qelvar {

// Packs the file `input_name` block by block into the packed file
// `output_name`, showing one progress character per block, and ends with the
// summary line or one error line. A failure keeps the blocks written before it.
ModeResult compress_file(const char* input_name, const char* output_name);

}  // namespace qelvar
