// Real files through the tool and back, where the corpus is at hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "cli_support.h"
#include "support/corpus.h"

namespace qelvar::cli {
namespace {

TEST(Corpus, EveryFileRoundTripsAndACopyPacksTheSame) {
  QELVAR_SKIP_WITHOUT_CORPUS();
  // QELVAR_SKIP_WITHOUT_CORPUS has to come first: std::getenv returns null for an unset variable,
  // and a path must not be built from null.
  const std::filesystem::path corpus_dir = std::getenv("QELVAR_CORPUS_DIR");
  for (const test::CorpusFile& file : test::corpus_files()) {
    SCOPED_TRACE(file.name);
    const ScratchDir dir;
    const std::string original = (corpus_dir / file.name).string();
    const RunResult packed = run_qelvar({"c", original, dir / "packed"});
    ASSERT_EQ(packed.status, 0) << packed.output;
    const RunResult restored = run_qelvar({"d", dir / "packed", dir / "restored"});
    ASSERT_EQ(restored.status, 0) << restored.output;
    // The tool read the file by its path, while file.bytes comes from the corpus loader, so the
    // two sides of this comparison were read independently.
    EXPECT_TRUE(read_file(dir / "restored") == file.bytes) << "restored bytes differ";

    // The copy has another name and fresh file times, so equal streams show that packing depends
    // on the contents alone.
    write_file(dir / "copy", file.bytes);
    run_qelvar({"c", dir / "copy", dir / "copy.packed"});
    EXPECT_TRUE(read_file(dir / "copy.packed") == read_file(dir / "packed"))
        << "a copy packs differently";
  }
}

}  // namespace
}  // namespace qelvar::cli
