/*
 * Decodes UTF-8 one sequence at a time by Unicode's table of well-formed sequences. decode is the
 * only reader, and the other functions differ only in what they do with an ill-formed result:
 * next_code_point steps one byte, repaired steps over the maximal subpart and writes one U+FFFD,
 * and utf16_units and is_valid refuse the text.
 */
#include "yarvo_platform/utf8.hpp"

namespace yarvo_platform::utf8 {

Decoded decode(std::string_view bytes, std::size_t at) noexcept {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t need;
  char32_t cp;
  // Only the first continuation byte gets a narrowed range, and that alone rules out overlong
  // forms, surrogates and values above U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;  // the range of the first continuation byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2, cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // below is an overlong form
    if (lead == 0xED) high = 0x9F;  // above are the surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3, cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // below is an overlong form
    if (lead == 0xF4) high = 0x8F;  // above is beyond U+10FFFF
  } else {
    // C0, C1, F5..FF and a stray continuation byte 80..BF land here as one-byte subparts.
    return {kReplacement, 1, false};
  }
  std::size_t next = at + 1;
  for (std::size_t k = 0; k < need; ++k, ++next) {
    // next - at is the maximal ill-formed subpart: for "E2 82 41" the byte 82 passes, 41 fails at
    // next = at + 2, so the length is 2.
    if (next >= bytes.size()) return {kReplacement, next - at, false};
    const unsigned char b = byte(next);
    if (b < (k == 0 ? low : 0x80) || b > (k == 0 ? high : 0xBF)) return {kReplacement, next - at, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1, true};
}

char32_t next_code_point(std::string_view bytes, std::size_t& at) noexcept {
  const Decoded d = decode(bytes, at);
  at += d.well_formed ? d.length : 1;
  return d.code_point;
}

// Reuses utf16_units' walk, which stops at the first ill-formed sequence.
bool is_valid(std::string_view bytes) noexcept { return utf16_units(bytes).has_value(); }

std::string repaired(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const Decoded d = decode(bytes, at);
    if (d.well_formed) {
      out.append(bytes.substr(at, d.length));
    } else {
      append(out, kReplacement);
    }
    at += d.length;
  }
  return out;
}

std::optional<std::size_t> utf16_units(std::string_view bytes) noexcept {
  std::size_t units = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    const Decoded d = decode(bytes, at);
    if (!d.well_formed) return std::nullopt;
    // A value above U+FFFF takes a surrogate pair.
    units += d.code_point >= 0x10000 ? 2 : 1;
    at += d.length;
  }
  return units;
}

void append(std::string& out, char32_t code_point) {
  auto put = [&](char32_t v) { out.push_back(static_cast<char>(v)); };
  if (code_point < 0x80) {
    put(code_point);
  } else if (code_point < 0x800) {
    // For example, U+00E9 gives C0|3 = C3, then 80|29 = A9.
    put(0xC0 | (code_point >> 6)), put(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    put(0xE0 | (code_point >> 12)), put(0x80 | ((code_point >> 6) & 0x3F)), put(0x80 | (code_point & 0x3F));
  } else {
    put(0xF0 | (code_point >> 18)), put(0x80 | ((code_point >> 12) & 0x3F));
    put(0x80 | ((code_point >> 6) & 0x3F)), put(0x80 | (code_point & 0x3F));
  }
}

}  // namespace yarvo_platform::utf8
