// A weak function built for LZCNT, as a path's target leaves one where it
// reaches an inline function that other objects share. The path-object
// check must name it; nothing links this object.
#include <cstdint>

__attribute__((target("lzcnt"))) inline int leading_zeros(uint64_t value) {
  return __builtin_clzll(value);
}

// Built for the baseline, so it cannot take the LZCNT function inline and
// leaves it out of line.
int leading_zeros_of_odd(uint64_t value) { return leading_zeros(value | 1); }
