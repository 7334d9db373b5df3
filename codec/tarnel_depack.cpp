// The Tarnel decompressor: its portable path and the public entry. The loops
// are in tarnel_depack_loop.h, the portable kernels in tarnel_depack_kernels.h
// and the AVX2 path in tarnel_depack_avx2.cpp.
#include "tarnel.h"
#include "tarnel_depack_kernels.h"
#include "tarnel_depack_paths.h"
#include "tarnel_format.h"

#define TARNEL_PATH_FILE
#include "tarnel_depack_loop.h"

namespace tarnel {

uint16_t depack_portable(const uint8_t* source, uint8_t* destination, uint16_t length,
                         uint16_t source_length, uint16_t capacity) {
  return depack<PortableDepackKernels>(source, destination, length, source_length, capacity);
}

}  // namespace tarnel

extern "C" uint16_t tarnel_depack(const uint8_t* source, uint8_t* destination, uint16_t length,
                                  uint16_t source_length, uint16_t capacity) {
  return tarnel::ChosenPath<tarnel::DEPACK_PATHS>::call(source, destination, length, source_length,
                                                        capacity);
}
