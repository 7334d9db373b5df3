/*
 * Reads a table of worked examples out of a Markdown document and hands it to tests as parsed
 * records. The first call to the accessor scans the document for the fenced block, splits each
 * example line at its bars and expands the block notation into bytes; later calls return the same
 * vector. Malformed input detected here ends the process through one reporting function, so no
 * partial table is returned.
 */
#include "support/stream_examples.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "support/byte_strings.h"

namespace qelvar::test {
namespace {

// The table is the fenced block of this info string; its lines are
// "name | block | stream", and lines starting with # explain the next one.
constexpr std::string_view TABLE_OPENING = "```examples";
constexpr std::string_view TABLE_CLOSING = "```";

[[noreturn]] void table_is_wrong(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", QELVAR_FORMAT_DOCUMENT, why.c_str());
  std::abort();
}

// Strips spaces only: a tab or carriage return stays part of the text. The result views the
// caller's characters, which must outlive it.
std::string_view trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A block written as pieces separated by spaces, each text or text*count:
// "abcd z*252 abcdQR" is abcd, 252 z and abcdQR.
std::vector<uint8_t> block_of(std::string_view pieces, const std::string& line) {
  std::vector<uint8_t> block;
  while (!(pieces = trimmed(pieces)).empty()) {
    // The last piece has no space after it, so npos is clamped to the length and remove_prefix
    // stays in range.
    const size_t end = std::min(pieces.find(' '), pieces.size());
    std::string_view piece = pieces.substr(0, end);
    pieces.remove_prefix(end);
    size_t count = 1;
    // The last star separates the count, so "a*b*3" is "a*b" three times, while a count of 0 adds
    // nothing.
    if (const size_t star = piece.rfind('*'); star != std::string_view::npos) {
      const std::string digits(piece.substr(star + 1));
      char* digits_end = nullptr;
      count = std::strtoul(digits.c_str(), &digits_end, 10);
      if (digits.empty() || *digits_end != '\0') table_is_wrong("bad count in: " + line);
      piece = piece.substr(0, star);
    }
    if (piece.empty()) table_is_wrong("a piece without text in: " + line);
    for (size_t i = 0; i < count; ++i) block.insert(block.end(), piece.begin(), piece.end());
  }
  return block;
}

StreamExample example_of(const std::string& line) {
  const size_t first_bar = line.find('|');
  const size_t second_bar = line.find('|', first_bar + 1);
  // With no bar at all, first_bar + 1 wraps to 0 and the second search fails too, so this test
  // covers zero, one and three or more bars.
  if (second_bar == std::string::npos || line.find('|', second_bar + 1) != std::string::npos) {
    table_is_wrong("not three fields: " + line);
  }
  const std::string_view text = line;
  StreamExample example{std::string(trimmed(text.substr(0, first_bar))),
                        block_of(text.substr(first_bar + 1, second_bar - first_bar - 1), line),
                        from_hex(text.substr(second_bar + 1))};
  if (example.name.empty()) table_is_wrong("an example without a name: " + line);
  return example;
}

std::vector<StreamExample> read_table() {
  std::ifstream document(QELVAR_FORMAT_DOCUMENT);
  if (!document) table_is_wrong("cannot be read");
  std::vector<StreamExample> examples;
  bool inside = false;
  for (std::string line; std::getline(document, line);) {
    if (!inside) {
      inside = line == TABLE_OPENING;
    } else if (line == TABLE_CLOSING) {
      // Blank lines are ruled out first, so front() has a character to read.
      return examples;
    } else if (!trimmed(line).empty() && line.front() != '#') {
      examples.push_back(example_of(line));
    }
  }
  table_is_wrong(inside ? "the examples table is not closed" : "no examples table");
}

}  // namespace

const std::vector<StreamExample>& stream_examples() {
  static const std::vector<StreamExample> examples = read_table();
  return examples;
}

}  // namespace qelvar::test
