/*
 * Turns a path's required CPU features and its name into text for the path suites: the reason a
 * test is skipped, and a name GoogleTest accepts.
 */
#include "support/path_suites.h"

#include <cctype>

namespace qelvar::test {

std::string missing_features(tarnel::CpuFeatures required) {
  const tarnel::CpuFeatures lacking = required & ~tarnel::cpu_features();
  std::string names;
  for (const tarnel::CpuFeatureRow& feature : tarnel::CPU_FEATURE_TABLE) {
    if (!(lacking & feature.bit)) continue;
    if (!names.empty()) names += ", ";
    names += feature.name;
  }
  // A bit that no row of this architecture's table names.
  if (names.empty() && lacking != 0) names = "feature bits " + std::to_string(lacking);
  return names;
}

// Names that differ only in punctuation or spacing can come out equal, yet GoogleTest needs them
// unique within a suite.
std::string path_test_name(const std::string& name) {
  std::string kept;
  bool word_start = true;
  for (const char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      word_start = true;
      continue;
    }
    kept += word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    word_start = false;
  }
  return kept;
}

}  // namespace qelvar::test
