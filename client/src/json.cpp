#include <locale.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "yarvo_client/json.hpp"

namespace yarvo_client::api {
namespace {

constexpr int kMaxDepth = 128;

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool in_number(char c) noexcept { return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// Whether `token` is one JSON number: "-"? ("0" | [1-9][0-9]*) ("." [0-9]+)? ([eE] [+-]? [0-9]+)?
bool is_json_number(std::string_view token) noexcept {
  std::size_t i = 0;
  const std::size_t n = token.size();
  auto digits = [&] {
    const std::size_t from = i;
    while (i < n && is_digit(token[i])) ++i;
    return i > from;
  };
  if (i < n && token[i] == '-') ++i;
  if (i < n && token[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < n && token[i] == '.' && (++i, !digits())) return false;
  if (i < n && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < n && (token[i] == '+' || token[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == n;
}

// Whether a JSON number lies beyond the range of a double, read as the parser reads it (to the nearest
// double), whatever the process's locale.
bool beyond_double(std::string_view token) {
  // Without an exponent, 308 characters stay below 1e308; the largest double is 1.8e308.
  if (token.find_first_of("eE") == std::string_view::npos && token.size() <= 308) return false;
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const std::string copy(token);
  return std::isinf(::strtod_l(copy.c_str(), nullptr, c_locale));
}

struct Scanned {
  bool too_deep = false;
  // The numbers beyond the range of a double: where they stand and which of the text's numbers they are.
  struct Number {
    std::size_t offset, length, ordinal;
    bool negative;
  };
  std::vector<Number> huge;
};

// One pass over the text outside its strings: whether an array or object opens deeper than kMaxDepth levels,
// and the numbers that the parser would refuse for their size. Brackets and digits inside strings do not
// count; in text that is not JSON the findings may be off, but the parser refuses such text anyway.
Scanned scan(std::string_view text) {
  Scanned out;
  int depth = 0;
  std::size_t numbers = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character, a quote among them
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) {
        out.too_deep = true;
        return out;
      }
    } else if (c == ']' || c == '}') {
      --depth;
    } else if (c == '-' || is_digit(c)) {
      std::size_t end = i + 1;
      while (end < text.size() && in_number(text[end])) ++end;
      const std::string_view token = text.substr(i, end - i);
      if (is_json_number(token) && beyond_double(token)) out.huge.push_back({i, token.size(), numbers, c == '-'});
      ++numbers;
      i = end - 1;
    }
  }
  return out;
}

Json parse(std::string_view text) {
  return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
}

// The parser refuses a number beyond the range of a double. Each is read as "0" in its place, and the
// parser's callback, which sees the numbers in the order of the text, gives that one an infinity of its
// sign.
Json parse_with_huge_numbers(std::string_view text, const std::vector<Scanned::Number>& huge) {
  std::string readable;
  readable.reserve(text.size());
  std::size_t from = 0;
  for (const Scanned::Number& number : huge) {
    readable.append(text.substr(from, number.offset - from));
    readable += '0';
    from = number.offset + number.length;
  }
  readable.append(text.substr(from));

  std::size_t ordinal = 0;
  auto next = huge.begin();
  const Json::parser_callback_t callback = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::value && parsed.is_number()) {
      if (next != huge.end() && next->ordinal == ordinal) {
        parsed = next->negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        ++next;
      }
      ++ordinal;
    }
    return true;
  };
  return Json::parse(readable, callback, /*allow_exceptions=*/false, /*ignore_comments=*/false);
}

}  // namespace

std::optional<Json> parse_json(std::string_view text) {
  // The parser would skip a byte-order mark, which is not JSON white space.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // It would also take a NUL byte for the end of the text and ignore what
  // follows; JSON text never holds one, not even inside a string.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // The depth is counted before parsing: the parser's own callback for it
  // makes the whole parse about a third slower.
  const Scanned scanned = scan(text);
  if (scanned.too_deep) return std::nullopt;
  try {
    Json value = scanned.huge.empty() ? parse(text) : parse_with_huge_numbers(text, scanned.huge);
    if (value.is_discarded()) return std::nullopt;
    return value;
  } catch (...) {  // memory ran out
    return std::nullopt;
  }
}

}  // namespace yarvo_client::api
