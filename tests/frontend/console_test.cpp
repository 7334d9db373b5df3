#include "console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "tarnel.h"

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

// The version line shows the Tarnel version it is given, not the one qelvar
// was compiled with, and ends in column 79 for any length that fits: 58
// characters fill the line exactly, longer ones start it.
TEST(Console, VersionLineShowsTheGivenTarnelVersionRightAligned) {
  const std::string start = std::string("qelvar ") + TARNEL_VERSION_STRING + ", Tarnel ";
  ASSERT_EQ(start.size(), 21u) << "the paddings below assume a version of five characters";
  struct Case {
    std::string tarnel_version;
    size_t padding;
  };
  const Case cases[] = {
      {"1.0.0", 53},
      {"1.10.12", 51},
      {std::string(57, '7'), 1},
      {std::string(58, '8'), 0},
      {std::string(60, '9'), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tarnel_version);
    EXPECT_EQ(printed([&] { print_version_line(c.tarnel_version); }),
              std::string(c.padding, ' ') + start + c.tarnel_version + "\n");
  }
  // The banner passes the version of the library that runs.
  const std::string banner = printed(print_banner);
  EXPECT_NE(banner.find(start + tarnel_version_string() + "\n"), std::string::npos) << banner;
}

}  // namespace
}  // namespace qelvar
