/*
 * Converts between hex text and bytes so tests can write expected values as strings and compare
 * results as strings; hex_array builds on hex and also checks the length.
 */
#pragma once
// Hex literals for known-answer tests.

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace yarvo_testing {

// Spaces and newlines are skipped anywhere, even inside a byte, and digits pair high nibble first:
// "a 5" gives 0xa5. A leftover digit or any other character throws.
inline std::vector<std::uint8_t> hex(std::string_view text) {
  auto nibble = [](char c) -> std::uint8_t {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    throw std::invalid_argument("not a hex digit");
  };
  std::vector<std::uint8_t> out;
  std::uint8_t high = 0;
  bool half = false;
  for (char c : text) {
    if (c == ' ' || c == '\n') continue;
    if (half) {
      out.push_back(static_cast<std::uint8_t>(high << 4 | nibble(c)));
    } else {
      high = nibble(c);
    }
    half = !half;
  }
  if (half) throw std::invalid_argument("odd number of hex digits");
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> hex_array(std::string_view text) {
  const auto bytes = hex(text);
  // Any length other than N throws, so a literal that is too short is never padded with zeros.
  if (bytes.size() != N) throw std::invalid_argument("wrong length");
  std::array<std::uint8_t, N> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

template <class Range>
std::string to_hex(const Range& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  // Each byte becomes two lower-case digits, high nibble first: 0xA5 gives "a5". An empty range
  // gives "".
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace yarvo_testing
