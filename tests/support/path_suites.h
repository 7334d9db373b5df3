// Any operation's list of instruction-set paths as a parameterised suite:
// every row a parameter named after it, and a row that this processor cannot
// run reported as skipped, with the features it lacks, rather than left out.
//
//   class DepackPaths : public PathTest<tarnel::DepackFunction> {};
//   TEST_P(DepackPaths, Something) { ... path() ... }
//   QELVAR_TEST_EVERY_PATH(DepackPaths, tarnel::DEPACK_PATHS);
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "tarnel_paths.h"

namespace qelvar::test {

template <class Function>
struct PathParam {
  std::string name;
  tarnel::CpuFeatures required;
  Function function;
};

template <class Function>
void PrintTo(const PathParam<Function>& path, std::ostream* os) {
  *os << path.name;
}

template <class Function>
PathParam<Function> path_param(const tarnel::PathRow<Function>& row) {
  return {row.name, row.required, row.function};
}

template <class Function, size_t count>
std::vector<PathParam<Function>> path_params(const tarnel::PathRow<Function> (&rows)[count]) {
  std::vector<PathParam<Function>> params;
  for (const auto& row : rows) params.push_back(path_param(row));
  return params;
}

// A list already made, such as a library's rows and a test's own.
template <class Function>
std::vector<PathParam<Function>> path_params(std::vector<PathParam<Function>> params) {
  return params;
}

// The features of `required` that this processor lacks, by name ("AVX2,
// BMI2"), or empty where it has them all.
std::string missing_features(tarnel::CpuFeatures required);

// The name of a row as GoogleTest takes it, letters and digits only: the
// row's words run together, each capitalised ("nibble table" gives
// NibbleTable, "SSE4.1" SSE41).
std::string path_test_name(const std::string& name);

struct PathTestName {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    return path_test_name(info.param.name);
  }
};

template <class Function>
class PathTest : public ::testing::TestWithParam<PathParam<Function>> {
 protected:
  void SetUp() override {
    const std::string missing = missing_features(this->GetParam().required);
    if (!missing.empty()) {
      GTEST_SKIP() << "this processor lacks " << missing << ", which the " << this->GetParam().name
                   << " path needs";
    }
  }

  Function path() const { return this->GetParam().function; }
};

}  // namespace qelvar::test

// Instantiates the suite `Suite` once for every row of `rows`.
#define QELVAR_TEST_EVERY_PATH(Suite, rows)                                                      \
  INSTANTIATE_TEST_SUITE_P(Paths, Suite, ::testing::ValuesIn(::qelvar::test::path_params(rows)), \
                           ::qelvar::test::PathTestName())
