// The Tarnel decompressor: its portable path, the table of its paths and the
// public entry. The loops are in tarnel_depack_loop.h, the portable moves in
// tarnel_depack_moves.h and the AVX2 path in tarnel_depack_avx2.cpp.
#include "tarnel.h"
#include "tarnel_depack_loop.h"
#include "tarnel_depack_moves.h"
#include "tarnel_depack_paths.h"

namespace tarnel {

uint16_t depack_portable(const uint8_t* source, uint8_t* destination, uint16_t length,
                         uint16_t source_length, uint16_t capacity) {
  return depack<PortableMoves>(source, destination, length, source_length, capacity);
}

namespace {

constexpr PathFunction<DepackFunction> DEPACK_FUNCTIONS[] = {
#if TARNEL_X86
    {Path::depack_avx2, depack_avx2},
#else
    {Path::depack_avx2, nullptr},
#endif
    {Path::depack_portable, depack_portable},
};
static_assert(follows_paths_of(Operation::depack, DEPACK_FUNCTIONS));

}  // namespace

DepackFunction depack_function(Path path) {
  return function_for(Operation::depack, DEPACK_FUNCTIONS, path);
}

}  // namespace tarnel

extern "C" uint16_t tarnel_depack(const uint8_t* source, uint8_t* destination, uint16_t length,
                                  uint16_t source_length, uint16_t capacity) {
  using namespace tarnel;
  return depack_function(chosen_path(Operation::depack))(source, destination, length, source_length,
                                                         capacity);
}
