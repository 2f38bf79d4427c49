#pragma once
// Decoding UTF-8 and encoding UTF-16, shared by the policy and the estimator.

#include <cstddef>
#include <string_view>

namespace yarvo_core::unicode_text {

inline constexpr char32_t replacement = 0xFFFD;

// The code point of UTF-8 `text` at `at`, which moves past it. An ill-formed
// byte is one U+FFFD of its own.
inline char32_t next_code_point(std::string_view text, std::size_t& at) noexcept {
  const auto b = static_cast<unsigned char>(text[at]);
  std::size_t length = 1;
  char32_t cp = b;
  char32_t min = 0;
  if (b < 0x80) {
    ++at;
    return cp;
  }
  if (b >= 0xC0 && b < 0xE0) {
    length = 2, cp = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b < 0xF0) {
    length = 3, cp = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b < 0xF8) {
    length = 4, cp = b & 0x07, min = 0x10000;
  } else {
    ++at;
    return replacement;
  }
  if (at + length > text.size()) {
    ++at;
    return replacement;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const auto c = static_cast<unsigned char>(text[at + k]);
    if ((c & 0xC0) != 0x80) {
      ++at;
      return replacement;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++at;
    return replacement;
  }
  at += length;
  return cp;
}

// Appends `cp` to a UTF-16 string, as a surrogate pair above U+FFFF.
template <class String>
void append_utf16(String& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

}  // namespace yarvo_core::unicode_text
