// Byte strings for tables of expected streams: written as hexadecimal text,
// compared with a message that shows where two of them part.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qelvar::test {

// "61 00 3C" -> {0x61, 0x00, 0x3C}. Whitespace is ignored; any other character
// that is no hexadecimal digit, or an odd number of digits, aborts the test
// binary, since the table itself is wrong.
std::vector<uint8_t> from_hex(std::string_view text);

// {0x61, 0x00, 0x3C} -> "61 00 3C".
std::string to_hex(std::span<const uint8_t> bytes);

// The bytes of a text, without a terminating zero.
std::vector<uint8_t> bytes_of(std::string_view text);

// Succeeds when both ranges hold the same bytes; otherwise says where they
// first differ and shows a few bytes of each from there.
::testing::AssertionResult same_bytes(std::span<const uint8_t> actual,
                                      std::span<const uint8_t> expected);

}  // namespace qelvar::test
