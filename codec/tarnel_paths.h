// The instruction-set paths of the codec's three operations, in one table:
// each path's name, and every processor feature its code is compiled for.
// Each operation takes the first of its paths that the processor runs,
// decided once per process; tests, fuzz targets and the benchmark walk the
// same table to force each path in turn.
//
//   for (const PathInfo& info : paths_of(Operation::depack)) {
//     if (path_available(info.path)) depack_function(info.path)(source, ...);
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "tarnel_cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#define TARNEL_X86 1
#else
#define TARNEL_X86 0
#endif
#if defined(__aarch64__)
#define TARNEL_AARCH64 1
#else
#define TARNEL_AARCH64 0
#endif

// What each fast path's code is compiled for, as the compiler's target
// attribute spells it. The same strings give the table its requirements
// (target_features below), and each path's file asserts that the table
// holds them: a path cannot be compiled for more than it asks of the processor.
#define TARNEL_TARGET_PACK_AVX2 "avx2"
#define TARNEL_TARGET_DEPACK_AVX2 "avx2,bmi,bmi2,lzcnt"
#define TARNEL_TARGET_CRC32_PCLMULQDQ "pclmul,sse4.1"
#define TARNEL_TARGET_CRC32_VPCLMULQDQ "vpclmulqdq,pclmul,avx2,sse4.1"
#define TARNEL_TARGET_CRC32_AARCH64 "+crc"

// Applies a target string to every function defined up to
// TARNEL_TARGET_POP(), as a pragma (which takes no macro otherwise).
#define TARNEL_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define TARNEL_TARGET_PUSH(features) \
  TARNEL_PRAGMA(clang attribute push(__attribute__((target(features))), apply_to = function))
#define TARNEL_TARGET_POP() TARNEL_PRAGMA(clang attribute pop)
#else
#define TARNEL_TARGET_PUSH(features) \
  TARNEL_PRAGMA(GCC push_options) TARNEL_PRAGMA(GCC target(features))
#define TARNEL_TARGET_POP() TARNEL_PRAGMA(GCC pop_options)
#endif

// TARNEL_TARGET_PUSH for the file of one path, which also checks that the
// path table asks for everything the file is compiled for.
#define TARNEL_PATH_TARGET_PUSH(path, features)                                        \
  static_assert(tarnel::path_info(path).required == tarnel::target_features(features), \
                "the path table asks for everything this file is compiled for");       \
  TARNEL_TARGET_PUSH(features)

namespace tarnel {

enum class Operation : uint8_t { pack, depack, crc32 };

// Grouped by operation, fastest first within each.
enum class Path : uint8_t {
  pack_avx2,
  pack_portable,
  depack_avx2,
  depack_portable,
  crc32_vpclmulqdq,
  crc32_pclmulqdq,
  crc32_aarch64,
  crc32_nibble_table,
};

// Reached only for a feature name that target_features does not know, where
// it stops the compilation: it is not constexpr.
void unknown_target_feature();

// The features a target string enables.
consteval CpuFeatures target_features(const char* target) {
  struct Name {
    const char* text;
    CpuFeatures feature;
  };
  constexpr Name NAMES[] = {
      {"avx2", CPU_AVX2},
      {"bmi", CPU_BMI1},
      {"bmi2", CPU_BMI2},
      {"lzcnt", CPU_LZCNT},
      {"sse4.1", CPU_SSE41},
      {"pclmul", CPU_PCLMULQDQ},
      {"vpclmulqdq", CPU_VPCLMULQDQ},
      {"+crc", CPU_ARM_CRC32},
  };
  CpuFeatures features = 0;
  const char* word = target;
  while (*word != '\0') {
    size_t size = 0;
    while (word[size] != '\0' && word[size] != ',') ++size;
    bool known = false;
    for (const Name& name : NAMES) {
      size_t same = 0;
      while (same < size && name.text[same] == word[same]) ++same;
      if (same == size && name.text[size] == '\0') {
        features |= name.feature;
        known = true;
      }
    }
    if (!known) unknown_target_feature();
    word += word[size] == ',' ? size + 1 : size;
  }
  return features;
}

struct PathInfo {
  Path path;
  Operation operation;
  const char* name;      // as tables and test names show it
  CpuFeatures required;  // every feature its code is compiled for
};

inline constexpr PathInfo PATHS[] = {
    {Path::pack_avx2, Operation::pack, "AVX2", target_features(TARNEL_TARGET_PACK_AVX2)},
    {Path::pack_portable, Operation::pack, "portable", 0},
    {Path::depack_avx2, Operation::depack, "AVX2", target_features(TARNEL_TARGET_DEPACK_AVX2)},
    {Path::depack_portable, Operation::depack, "portable", 0},
    {Path::crc32_vpclmulqdq, Operation::crc32, "VPCLMULQDQ",
     target_features(TARNEL_TARGET_CRC32_VPCLMULQDQ)},
    {Path::crc32_pclmulqdq, Operation::crc32, "PCLMULQDQ",
     target_features(TARNEL_TARGET_CRC32_PCLMULQDQ)},
    {Path::crc32_aarch64, Operation::crc32, "AArch64 CRC32",
     target_features(TARNEL_TARGET_CRC32_AARCH64)},
    {Path::crc32_nibble_table, Operation::crc32, "nibble table", 0},
};

constexpr const PathInfo& path_info(Path path) { return PATHS[static_cast<size_t>(path)]; }

// The paths of one operation, fastest first; the last runs anywhere.
constexpr std::span<const PathInfo> paths_of(Operation operation) {
  size_t first = 0;
  while (PATHS[first].operation != operation) ++first;
  size_t end = first;
  while (end < std::size(PATHS) && PATHS[end].operation == operation) ++end;
  return std::span<const PathInfo>(PATHS).subspan(first, end - first);
}

constexpr bool paths_in_order() {
  for (size_t i = 0; i < std::size(PATHS); ++i) {
    if (static_cast<size_t>(PATHS[i].path) != i) return false;
  }
  for (const Operation operation : {Operation::pack, Operation::depack, Operation::crc32}) {
    if (paths_of(operation).back().required != 0) return false;
  }
  return true;
}
static_assert(paths_in_order(), "PATHS follows Path, and each operation ends with a portable path");

// Whether this processor runs everything the path is compiled for. A path is
// built in only on the architecture whose features it needs.
bool path_available(Path path);

// The path that the operation's public function takes on this processor.
Path chosen_path(Operation operation);

// Each path's function, with the contract of the public function it stands
// behind. REQUIRES: path_available(path), and the path of that operation.
using PackFunction = uint16_t (*)(const uint8_t* source, uint8_t* destination, uint16_t length,
                                  void* workmem);
using DepackFunction = uint16_t (*)(const uint8_t* source, uint8_t* destination, uint16_t length,
                                    uint16_t source_length, uint16_t capacity);
// A checksum path continues the running CRC-32 `crc` (0 before the first byte)
// over data[0..length-1], as zlib's crc32 does.
using Crc32Function = uint32_t (*)(uint32_t crc, const uint8_t* data, size_t length);

PackFunction pack_function(Path path);
DepackFunction depack_function(Path path);
Crc32Function crc32_function(Path path);

// An operation's functions, in the order of paths_of(operation); null where
// the path is not built for this architecture. Each operation's source file
// holds one.
template <class Function>
struct PathFunction {
  Path path;
  Function function;
};

template <class Function, size_t count>
constexpr bool follows_paths_of(Operation operation,
                                const PathFunction<Function> (&functions)[count]) {
  const std::span<const PathInfo> paths = paths_of(operation);
  if (paths.size() != count) return false;
  for (size_t i = 0; i < count; ++i) {
    if (functions[i].path != paths[i].path) return false;
  }
  return true;
}

template <class Function, size_t count>
Function function_for(Operation operation, const PathFunction<Function> (&functions)[count],
                      Path path) {
  return functions[static_cast<size_t>(path) - static_cast<size_t>(paths_of(operation)[0].path)]
      .function;
}

}  // namespace tarnel
