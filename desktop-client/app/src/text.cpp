/*
 * Checks, repairs and writes UTF-8, and writes JSON string literals. is_utf8 and repaired_utf8
 * both walk the input with sequence_at, one encoded character at a time: the first stops at the
 * first failure, and the second writes U+FFFD and skips the ill-formed prefix that sequence_at
 * reported.
 */
#include "text.hpp"

namespace yarvo_client_app::text {
namespace {

// The length of the well-formed sequence starting at bytes[i], or 0 when there is none; `consumed` is the
// length of its maximal ill-formed prefix then (at least 1).
std::size_t sequence_at(std::string_view bytes, std::size_t i, std::size_t& consumed) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  unsigned char lead = at(i);
  consumed = 1;
  if (lead < 0x80) return 1;
  std::size_t need;
  unsigned char low = 0x80, high = 0xBF;  // the range of the first continuation byte
  // E0, ED, F0 and F4 narrow the first continuation byte so that overlong forms, surrogates and
  // values above U+10FFFF fail, while C0, C1 and F5 and up fall to the last branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead == 0xE0) {
    need = 2, low = 0xA0;
  } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
    need = 2;
  } else if (lead == 0xED) {
    need = 2, high = 0x9F;
  } else if (lead == 0xF0) {
    need = 3, low = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    need = 3;
  } else if (lead == 0xF4) {
    need = 3, high = 0x8F;
  } else {
    return 0;
  }
  std::size_t j = i + 1;
  for (std::size_t k = 0; k < need; ++k, ++j) {
    if (j >= bytes.size()) return 0;
    unsigned char b = at(j);
    if (b < (k == 0 ? low : 0x80) || b > (k == 0 ? high : 0xBF)) return 0;
    // consumed grows with each accepted continuation: for E2 82 at the end of the input it reaches
    // 2 before the missing byte returns 0, so the pair becomes one U+FFFD.
    consumed = j - i + 1;
  }
  return need + 1;
}

}  // namespace

bool is_utf8(std::string_view bytes) noexcept {
  for (std::size_t i = 0, consumed = 0; i < bytes.size();) {
    std::size_t n = sequence_at(bytes, i, consumed);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string repaired_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0, consumed = 0; i < bytes.size();) {
    std::size_t n = sequence_at(bytes, i, consumed);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // For E0 80, the 80 is below E0's lower bound A0, so consumed is 1: E0 and then the lone 80
      // each become a U+FFFD.
      i += consumed;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  auto put = [&](std::uint32_t v) { out.push_back(static_cast<char>(v)); };
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    put(0xC0 | (cp >> 6)), put(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // For U+20AC this gives E2 82 AC.
    put(0xE0 | (cp >> 12)), put(0x80 | ((cp >> 6) & 0x3F)), put(0x80 | (cp & 0x3F));
  } else {
    put(0xF0 | (cp >> 18)), put(0x80 | ((cp >> 12) & 0x3F)), put(0x80 | ((cp >> 6) & 0x3F)), put(0x80 | (cp & 0x3F));
  }
}

void append_json_string(std::string& out, std::string_view value) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    // The switch tests the char, but the range check uses the unsigned value, so bytes from 0x80
    // up are copied as they stand.
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out.push_back(hex[u >> 4]);
          out.push_back(hex[u & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

}  // namespace yarvo_client_app::text
