// The instruction-set paths behind tarnel_depack. tarnel_depack picks the
// fastest one the processor supports; tests run each of them on its own, so a
// machine with AVX2 still checks the portable path.
#pragma once

#include <cstdint>

namespace tarnel {

enum class DepackPath {
  kPortable,  // plain C++: 8- and 16-byte moves, any processor, either byte order
  kAvx2,      // x86: 32-byte copies and byte shuffles for short offsets; needs AVX2 and BMI2
};

inline constexpr DepackPath kAllDepackPaths[] = {DepackPath::kPortable, DepackPath::kAvx2};

// Whether this processor can run `path`.
bool depack_path_available(DepackPath path);

// The path that tarnel_depack uses on this processor.
DepackPath depack_fastest_path();

// tarnel_depack on the given path, which must be available. Same contract and
// same results as tarnel_depack.
uint16_t depack_on_path(DepackPath path, const uint8_t* source, uint8_t* destination,
                        uint16_t length, uint16_t source_length, uint16_t capacity);

}  // namespace tarnel
