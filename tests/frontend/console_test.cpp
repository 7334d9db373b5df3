#include "console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace qelvar {
namespace {

std::string printed(const std::function<void()>& print) {
  testing::internal::CaptureStdout();
  print();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Totals of 4 GiB and more print in full, in both modes; the seconds show
// two decimals of the millisecond count, whatever its size (the double
// nearest 4294967.295 lies just below it, so it shows as .29).
TEST(Console, SummaryLinesShowSecondsAndFullTotals) {
  struct Case {
    uint32_t elapsed_ms;
    uint64_t total;
    const char* compressed;
    const char* decompressed;
  };
  const Case cases[] = {
      {0, 0, "file compressed in 0.00 seconds, with 0 bytes\n",
       "file decompressed in 0.00 seconds, with 0 bytes\n"},
      {1234, 29, "file compressed in 1.23 seconds, with 29 bytes\n",
       "file decompressed in 1.23 seconds, with 29 bytes\n"},
      {4294967295u, 4295008256u, "file compressed in 4294967.29 seconds, with 4295008256 bytes\n",
       "file decompressed in 4294967.29 seconds, with 4295008256 bytes\n"},
      {60000, UINT64_MAX, "file compressed in 60.00 seconds, with 18446744073709551615 bytes\n",
       "file decompressed in 60.00 seconds, with 18446744073709551615 bytes\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(printed([&] { print_compress_summary(c.elapsed_ms, c.total); }), c.compressed);
    EXPECT_EQ(printed([&] { print_decompress_summary(c.elapsed_ms, c.total); }), c.decompressed);
  }
}

}  // namespace
}  // namespace qelvar
