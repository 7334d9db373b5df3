// How each operation chooses among its instruction-set paths. Each
// operation's header (tarnel_pack_paths.h, tarnel_depack_paths.h,
// tarnel_crc32_paths.h) lists its paths as rows, from the one that asks the
// processor for the most features to the portable one, with a row only for a
// path built on this architecture. The public function takes the first row
// that the processor runs, chosen on its first call; tests, fuzz targets and
// the benchmark walk the same rows to force each path in turn:
//
//   for (const auto& row : DEPACK_PATHS) {
//     if (runs_here(row)) row.function(source, destination, ...);
//   }
//
// A new path is a row in its operation's list (its function declared
// beside it), a file that uses TARNEL_PATH_TARGET, and that file's line
// in codec/CMakeLists.txt.
//
// Compiling for a target must not reach past the path's own file. A function
// that a header defines with external linkage (an inline or template
// function, std::countl_zero say) and that is first compiled under a target
// becomes a weak symbol built for that target, and the linker may pick that
// copy for every object, the portable path's included. So every standard
// header that path code uses is included here, and this header comes before
// any target, since the target's macro is defined here: after it, a path's
// file may include its headers in any order. The codec's headers that path
// code uses (the loops, the kernels, the format's constants, the hash) define
// their functions in unnamed namespaces, so each file that compiles them for
// a target keeps that copy to itself. A path that needs another standard
// header adds it to the list below; the path-object check
// (tools/check_path_objects.sh, a test of the suite) fails where any weak
// function of a codec object uses an instruction beyond the baseline.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

#include "tarnel_cpu.h"

#if TARNEL_X86
#include <immintrin.h>
#endif
#if TARNEL_AARCH64
#include <arm_acle.h>
#endif

namespace tarnel {

template <class Function>
struct PathRow {
  const char* name;      // as test and benchmark names show it
  CpuFeatures required;  // every feature its code is compiled for
  Function function;
};

template <class Function>
bool runs_here(const PathRow<Function>& row) {
  return (row.required & ~cpu_features()) == 0;
}

// A list runs from the row that asks for the most features to the row that
// asks for the fewest, and no two rows ask for the same ones: a row that
// asks for the same as an earlier one, or for more, would never be chosen,
// since the earlier row runs wherever it does. The last row asks nothing of
// the processor, so that some row always runs.
template <class Function, size_t count>
constexpr bool most_features_first(const PathRow<Function> (&rows)[count]) {
  for (size_t i = 0; i < count; ++i) {
    for (size_t j = i + 1; j < count; ++j) {
      if (std::popcount(rows[i].required) < std::popcount(rows[j].required) ||
          rows[i].required == rows[j].required) {
        return false;
      }
    }
  }
  return rows[count - 1].required == 0;
}

// The row that the operation's public function takes on this processor.
template <class Function, size_t count>
const PathRow<Function>& chosen_row(const PathRow<Function> (&rows)[count]) {
  for (size_t i = 0; i + 1 < count; ++i) {
    if (runs_here(rows[i])) return rows[i];
  }
  return rows[count - 1];
}

// The function that the public function of the operation listed in `rows`
// calls: a pointer that starts at a function that makes the choice, puts the
// chosen path's function in its own place and calls it. A plain word needs no
// guard on its first use (and so no call into the C++ runtime), and two first
// callers only make the same choice twice.
template <class Function>
struct PathChoice;

template <class Result, class... Args>
struct PathChoice<Result (*)(Args...)> {
  template <auto& rows>
  class Of {
   public:
    static Result call(Args... args) { return chosen_.load(std::memory_order_relaxed)(args...); }

    // What call() goes to now: the chosen path's function once a call has
    // made the choice.
    static Result (*current())(Args...) { return chosen_.load(std::memory_order_relaxed); }

   private:
    static Result choose_and_call(Args... args) {
      const auto function = chosen_row(rows).function;
      chosen_.store(function, std::memory_order_relaxed);
      return function(args...);
    }

    static inline std::atomic<Result (*)(Args...)> chosen_{choose_and_call};
  };
};

template <auto& rows>
using ChosenPath = typename PathChoice<decltype(rows[0].function)>::template Of<rows>;

// Reached only for a feature name that CPU_FEATURE_TABLE does not know, or for a
// path whose function has no row, where it stops the compilation: it is not
// constexpr.
void unknown_target_feature();
void path_missing_from_its_list();

// The features a target string enables.
consteval CpuFeatures target_features(const char* target) {
  CpuFeatures features = 0;
  const char* word = target;
  while (*word != '\0') {
    size_t size = 0;
    while (word[size] != '\0' && word[size] != ',') ++size;
    bool known = false;
    for (const CpuFeatureRow& feature : CPU_FEATURE_TABLE) {
      size_t same = 0;
      while (same < size && feature.target[same] == word[same]) ++same;
      if (same == size && feature.target[size] == '\0') {
        features |= feature.bit;
        known = true;
      }
    }
    if (!known) unknown_target_feature();
    word += word[size] == ',' ? size + 1 : size;
  }
  return features;
}

// Whether two function pointers name the same function, told by template
// argument identity: some compilers (GCC with -fsanitize=undefined) cannot
// compare the addresses of two functions in a constant expression.
template <auto f, auto g>
inline constexpr bool SAME_FUNCTION = false;
template <auto f>
inline constexpr bool SAME_FUNCTION<f, f> = true;

// What the row of `function` asks of the processor; a function without a
// row stops the compilation.
template <auto& rows, auto function, size_t... i>
consteval CpuFeatures required_by_row(std::index_sequence<i...>) {
  CpuFeatures required = 0;
  const bool found =
      ((SAME_FUNCTION<rows[i].function, function> && (required = rows[i].required, true)) || ...);
  if (!found) path_missing_from_its_list();
  return required;
}

template <auto& rows, auto function>
consteval CpuFeatures required_by_row() {
  return required_by_row<rows, function>(std::make_index_sequence<std::size(rows)>());
}

}  // namespace tarnel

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

// Compiles the rest of a path's file, up to TARNEL_PATH_TARGET_END(), for
// `target`, and checks that the path's row in `rows` (a list in namespace
// tarnel) asks the processor for everything that target enables. The loop
// headers come after it, so that their code is compiled for the target;
// other headers may come before or after it (see the head of this file).
#define TARNEL_PATH_TARGET(rows, function, target)                                        \
  static_assert(::tarnel::required_by_row<::tarnel::rows, ::tarnel::function>() ==        \
                    ::tarnel::target_features(target),                                    \
                "the row of " #function " asks for everything its file is compiled for"); \
  TARNEL_TARGET_PUSH(target)
#define TARNEL_PATH_TARGET_END() TARNEL_TARGET_POP()
