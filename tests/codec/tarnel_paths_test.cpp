// The dispatch: which instruction-set path each operation's public function
// takes. Every path gives the same results, so no result shows the choice;
// the choice itself has to be read back.
#include "tarnel_paths.h"

#include <gtest/gtest.h>

namespace {

using tarnel::Operation;
using tarnel::PathInfo;

// The table lists each operation's paths fastest first, so the first one this
// processor runs is the one to take; the choice is made once per process and
// kept in one word for all three operations, which must not mix them up.
TEST(TarnelPaths, EachOperationTakesItsFastestAvailablePath) {
  for (const Operation operation : {Operation::pack, Operation::depack, Operation::crc32}) {
    const PathInfo* fastest = nullptr;
    for (const PathInfo& info : tarnel::paths_of(operation)) {
      if (tarnel::path_available(info.path)) {
        fastest = &info;
        break;
      }
    }
    ASSERT_NE(fastest, nullptr) << "no path runs here for operation "
                                << static_cast<int>(operation);
    EXPECT_EQ(tarnel::chosen_path(operation), fastest->path)
        << "operation " << static_cast<int>(operation) << " should take " << fastest->name;
    // Asked again, from the word resolved by the first call.
    EXPECT_EQ(tarnel::chosen_path(operation), fastest->path);
  }
}

}  // namespace
