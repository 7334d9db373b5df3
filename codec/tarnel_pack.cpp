// The Tarnel compressor: a greedy LZ77 matcher that tries exactly one
// candidate per position, the latest earlier position whose next four bytes
// hashed to the same slot. The stream it writes is fixed by the block's bytes
// alone, so every choice in its search loop (hash, table size, when positions
// are entered) is part of the format's output, not a tuning knob; the loop
// itself is in tarnel_pack_loop.h.
#include "tarnel.h"
#include "tarnel_pack_loop.h"
#include "tarnel_pack_paths.h"

namespace tarnel {

uint16_t pack_portable(const uint8_t* source, uint8_t* destination, uint16_t length,
                       void* workmem) {
  return pack_block<PortablePath>(source, destination, length, workmem);
}

namespace {

constexpr PathFunction<PackFunction> PACK_FUNCTIONS[] = {
#if TARNEL_X86
    {Path::pack_avx2, pack_avx2},
#else
    {Path::pack_avx2, nullptr},
#endif
    {Path::pack_portable, pack_portable},
};
static_assert(follows_paths_of(Operation::pack, PACK_FUNCTIONS));

}  // namespace

PackFunction pack_function(Path path) {
  return function_for(Operation::pack, PACK_FUNCTIONS, path);
}

}  // namespace tarnel

extern "C" uint16_t tarnel_max_packed_size(uint16_t n) {
  return static_cast<uint16_t>(n + (n >> 3) + 64);
}

extern "C" uint16_t tarnel_workmem_size(uint16_t) { return tarnel::WORKMEM_SIZE; }

extern "C" uint16_t tarnel_pack(const uint8_t* source, uint8_t* destination, uint16_t length,
                                void* workmem) {
  using namespace tarnel;
  return pack_function(chosen_path(Operation::pack))(source, destination, length, workmem);
}
