#pragma once
// UTF-8 text: decoding, checking, repairing and counting UTF-16 code units, and encoding scalar values as UTF-8
// and UTF-16.
//
// A well-formed sequence is one of Unicode's table of well-formed UTF-8 byte sequences: the shortest form of a
// scalar value (no overlong forms, no surrogates U+D800..U+DFFF, nothing above U+10FFFF, no byte C0, C1 or
// F5..FF). Anything else is ill-formed. Where a sequence is ill-formed, its maximal ill-formed subpart is the
// longest start of a well-formed sequence found there, or its first byte alone when there is none: "E2 82 41"
// has the subpart "E2 82", followed by the well-formed "41".
//
// The callers differ in what they make of an ill-formed sequence, so each rule has its own function:
// next_code_point makes every ill-formed byte one U+FFFD, repaired makes every maximal ill-formed subpart one
// U+FFFD, is_valid and utf16_units refuse the text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace yarvo_platform::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// The sequence starting at bytes[at] (at < bytes.size()).
struct Decoded {
  char32_t code_point;  // the scalar value; kReplacement when ill-formed
  std::size_t length;   // the well-formed sequence, or its maximal ill-formed subpart (at least 1)
  bool well_formed;
};

// Decodes the sequence at bytes[at]; at < bytes.size().
[[nodiscard]] Decoded decode(std::string_view bytes, std::size_t at) noexcept;

// The code point at bytes[at] (at < bytes.size()), and `at` moved past it. An ill-formed byte is one U+FFFD of
// its own: `at` then moves by one byte, so "E2 82" gives two U+FFFD.
[[nodiscard]] char32_t next_code_point(std::string_view bytes, std::size_t& at) noexcept;

// Whether `bytes` is well-formed UTF-8 throughout. The empty text is.
[[nodiscard]] bool is_valid(std::string_view bytes) noexcept;

// `bytes` with every maximal ill-formed subpart replaced by one U+FFFD ("E2 82" gives one U+FFFD); well-formed
// text comes back unchanged.
[[nodiscard]] std::string repaired(std::string_view bytes);

// The number of UTF-16 code units of the text (two for a scalar value above U+FFFF), or none when it is not
// well-formed UTF-8.
[[nodiscard]] std::optional<std::size_t> utf16_units(std::string_view bytes) noexcept;

// Appends the UTF-8 form of `code_point`, which must be a scalar value (at most U+10FFFF, not a surrogate).
void append(std::string& out, char32_t code_point);

// Appends the UTF-16 form of the scalar value `code_point` to a string of 16-bit units: a surrogate pair above
// U+FFFF.
template <class String>
void append_utf16(String& out, char32_t code_point) {
  if (code_point < 0x10000) {
    out.push_back(static_cast<char16_t>(code_point));
  } else {
    code_point -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (code_point >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (code_point & 0x3FF)));
  }
}

}  // namespace yarvo_platform::utf8
