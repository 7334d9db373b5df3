// A sparse input of more than 4 GiB, with a few bytes set so that blocks
// differ, packs and restores with totals that a 32-bit count would wrap. It
// is restored to /dev/null, where the bytes cannot be compared; every block
// must still pass both of the checksums taken from the input.
//
// About 7 s in the release build and 11 s under the sanitizers on the
// development machine, most of it reading the sparse input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>

#include "cli_support.h"

namespace qelvar::cli {
namespace {

constexpr uint64_t kBlock = 57344;

TEST(LargeFile, SparseInputPastFourGiBRoundTripsWithFullTotals) {
  const ScratchDir dir;
  const std::string input = dir / "sparse";
  const uint64_t size = (uint64_t{1} << 32) + 12345;
  const int fd = open(input.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  for (const uint64_t at : {uint64_t{0}, kBlock * 1000 + 17, (uint64_t{1} << 32) - 1, size - 1}) {
    ASSERT_EQ(pwrite(fd, "\x7f", 1, static_cast<off_t>(at)), 1);
  }
  ASSERT_EQ(close(fd), 0);
  const size_t blocks = static_cast<size_t>((size + kBlock - 1) / kBlock);

  const RunResult packing = run_qelvar({"c", input, dir / "sparse.tnl"});
  const uint64_t packed_size = std::filesystem::file_size(dir / "sparse.tnl");
  EXPECT_EQ(mask_time(packing.output), kBanner + spinner(blocks) + compress_summary(packed_size));
  EXPECT_EQ(packing.status, 0);

  const RunResult restoring = run_qelvar({"d", dir / "sparse.tnl", "/dev/null"});
  EXPECT_EQ(mask_time(restoring.output), kBanner + spinner(blocks) + decompress_summary(size));
  EXPECT_EQ(restoring.status, 0);
}

}  // namespace
}  // namespace qelvar::cli
