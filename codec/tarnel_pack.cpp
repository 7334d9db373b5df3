// The Tarnel compressor: a greedy LZ77 matcher that tries exactly one
// candidate per position, the latest earlier position whose next four bytes
// hashed to the same slot. The stream it writes is fixed by the block's bytes
// alone, so every choice in its search loop (hash, table size, when positions
// are entered) is part of the format's output, not a tuning knob; the loop
// itself is in tarnel_pack_loop.h. Here are its portable path and the public
// entry.
#include "tarnel.h"
#include "tarnel_format.h"
#include "tarnel_pack_hash.h"
#include "tarnel_pack_paths.h"

#define TARNEL_PATH_FILE
#include "tarnel_pack_loop.h"

namespace tarnel {

uint16_t pack_portable(const uint8_t* source, uint8_t* destination, uint16_t length,
                       void* workmem) {
  return pack_block<PortablePackKernels>(source, destination, length, workmem);
}

}  // namespace tarnel

extern "C" uint16_t tarnel_pack(const uint8_t* source, uint8_t* destination, uint16_t length,
                                void* workmem) {
  return tarnel::ChosenPath<tarnel::PACK_PATHS>::call(source, destination, length, workmem);
}
