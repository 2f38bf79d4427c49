#include <locale.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "yarvo_client/json.hpp"
#include "yarvo_core/secret.hpp"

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

// Builds the value with the library's own builder of the plain parse, in one pass, but gives the numbers at
// the scan's ordinals, counted in the order of the text, an infinity of their sign in place of the "0" that
// stands there. (The library's callback parser would do the same at a cost that grows with the square of the
// objects: after each one it searches the container holding it again.)
class InfinitiesAt {
 public:
  using Dom = nlohmann::detail::json_sax_dom_parser<Json>;

  InfinitiesAt(Json& result, const std::vector<Scanned::Number>& huge)
      : dom_(result, /*allow_exceptions=*/false), next_(huge.begin()), end_(huge.end()) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(Json::number_integer_t value) { return took_infinity() || dom_.number_integer(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return took_infinity() || dom_.number_unsigned(value); }
  bool number_float(Json::number_float_t value, const Json::string_t& text) {
    return took_infinity() || dom_.number_float(value, text);
  }
  bool string(Json::string_t& value) { return dom_.string(value); }
  bool binary(Json::binary_t& value) { return dom_.binary(value); }
  bool start_object(std::size_t size) { return dom_.start_object(size); }
  bool key(Json::string_t& name) { return dom_.key(name); }
  bool end_object() { return dom_.end_object(); }
  bool start_array(std::size_t size) { return dom_.start_array(size); }
  bool end_array() { return dom_.end_array(); }
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    return dom_.parse_error(position, token, error);
  }

 private:
  // Counts one number; when it is one of the huge ones, stores its infinity in its place and says so.
  bool took_infinity() {
    const std::size_t ordinal = ordinal_++;
    if (next_ == end_ || next_->ordinal != ordinal) return false;
    const bool negative = (next_++)->negative;
    const double inf = std::numeric_limits<double>::infinity();
    return dom_.number_float(negative ? -inf : inf, {});
  }

  Dom dom_;
  std::size_t ordinal_ = 0;
  std::vector<Scanned::Number>::const_iterator next_, end_;
};

// The parser refuses a number beyond the range of a double, so each is read as "0" in its place, in a copy of
// the text that is wiped like the secrets it may hold (an entry's decrypted content), and given its infinity
// as the value is built.
Json parse_with_huge_numbers(std::string_view text, const std::vector<Scanned::Number>& huge) {
  yarvo_core::SecretBytes readable;
  readable.reserve(text.size());
  std::size_t from = 0;
  auto append = [&](std::string_view part) {
    const auto bytes = yarvo_core::bytes_of(part);
    readable.insert(readable.end(), bytes.begin(), bytes.end());
  };
  for (const Scanned::Number& number : huge) {
    append(text.substr(from, number.offset - from));
    readable.push_back('0');
    from = number.offset + number.length;
  }
  append(text.substr(from));

  Json value;
  InfinitiesAt builder(value, huge);
  if (!Json::sax_parse(readable.begin(), readable.end(), &builder, Json::input_format_t::json,
                       /*strict=*/true, /*ignore_comments=*/false)) {
    return Json(Json::value_t::discarded);
  }
  return value;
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
