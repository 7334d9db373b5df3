/*
 * Converts between hexadecimal text and bytes, and compares byte ranges for test assertions.
 * from_hex collects digits in pairs and aborts on malformed text, while to_hex writes the spaced
 * uppercase form that from_hex reads back. same_bytes finds the first difference and uses to_hex,
 * through hex_window, to show up to twelve bytes of each side from there.
 */
#include "support/byte_strings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace qelvar::test {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t'; }

// The bytes of `bytes` from `start` on, at most `count` of them, as hex.
std::string hex_window(std::span<const uint8_t> bytes, size_t start, size_t count) {
  // Reached when one range is a prefix of the other, so the shorter one has nothing left to show.
  if (start >= bytes.size()) return "(end)";
  return to_hex(bytes.subspan(start, std::min(count, bytes.size() - start)));
}

}  // namespace

std::vector<uint8_t> from_hex(std::string_view text) {
  std::vector<uint8_t> bytes;
  // Holds the first digit of a pair, or -1 between pairs. For "61" it becomes 6, then 6 * 16 + 1 =
  // 0x61 is stored. Whitespace leaves it alone, so it may even split a pair.
  int high = -1;
  for (char c : text) {
    if (is_space(c)) continue;
    const int digit = hex_digit(c);
    if (digit < 0) {
      // The explicit length is needed because a string_view need not end in a zero.
      std::fprintf(stderr, "from_hex: not a hex digit in \"%.*s\"\n", static_cast<int>(text.size()),
                   text.data());
      std::abort();
    }
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  if (high >= 0) {
    std::fprintf(stderr, "from_hex: odd number of digits in \"%.*s\"\n",
                 static_cast<int>(text.size()), text.data());
    std::abort();
  }
  return bytes;
}

std::string to_hex(std::span<const uint8_t> bytes) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 3);
  for (uint8_t b : bytes) {
    if (!text.empty()) text += ' ';
    text += DIGITS[b >> 4];
    text += DIGITS[b & 15];
  }
  return text;
}

std::vector<uint8_t> bytes_of(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

::testing::AssertionResult same_bytes(std::span<const uint8_t> actual,
                                      std::span<const uint8_t> expected) {
  // Passing both ends stops the comparison at the shorter range; equality then requires that both
  // ranges are used up.
  const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  if (a == actual.end() && e == expected.end()) return ::testing::AssertionSuccess();
  const size_t at = static_cast<size_t>(a - actual.begin());
  return ::testing::AssertionFailure()
         << "sizes " << actual.size() << " (actual) and " << expected.size()
         << " (expected), first difference at index " << at << ": actual "
         << hex_window(actual, at, 12) << " | expected " << hex_window(expected, at, 12);
}

}  // namespace qelvar::test
