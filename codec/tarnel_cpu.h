// What the processor offers, for choosing an instruction-set path at run
// time. Nothing here is tied to the machine the library was built on: every
// path has a portable twin, and the fast ones are chosen only where the
// processor and the operating system both support them.
#pragma once

#include <cstdint>

namespace tarnel {

struct CpuFeatures {
  bool avx2 = false;              // with the operating system saving YMM registers
  bool bmi1 = false;              // ANDN, BEXTR, BLSR, TZCNT
  bool bmi2 = false;              // BZHI, SHLX, PDEP, PEXT
  bool lzcnt = false;             // LZCNT (without it the same bytes run as BSR, another count)
  bool fast_bit_deposit = false;  // PDEP/PEXT run in a cycle or so (microcoded on AMD before Zen 3)
  bool pclmul = false;            // PCLMULQDQ with SSE4.1
  bool vpclmul = false;           // VPCLMULQDQ on 256-bit registers, with AVX2
  bool arm_crc32 = false;         // the AArch64 CRC32 instructions
};

// Queries the processor once and returns the same answer from then on. It
// calls no library function, so the codec stays free of them.
CpuFeatures cpu_features();

}  // namespace tarnel
