// The worked examples of docs/format.md: blocks whose packed streams are known
// byte for byte. The compressor must write exactly these streams, and every
// decoder path must restore every one of them. The table is read from the
// document itself, so the document, the tests and the fuzz seeds show the same
// examples.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace qelvar::test {

struct StreamExample {
  std::string name;
  std::vector<uint8_t> block;
  std::vector<uint8_t> stream;
};

// Every example of the document's table, in its order. A document that cannot
// be read, or a line of the table that does not parse, aborts the test binary:
// the table itself is wrong.
const std::vector<StreamExample>& stream_examples();

// Test output names the example instead of dumping its bytes.
inline void PrintTo(const StreamExample& example, std::ostream* os) { *os << example.name; }

inline std::string stream_example_name(const ::testing::TestParamInfo<StreamExample>& example) {
  return example.param.name;
}

}  // namespace qelvar::test
