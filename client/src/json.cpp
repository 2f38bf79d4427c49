#include "yarvo_client/api.hpp"

namespace yarvo_client::api {
namespace {

constexpr int kMaxDepth = 128;

// Whether an array or object opens deeper than kMaxDepth levels. Brackets
// inside strings do not count; in text that is not JSON the count may be
// off, but the parser refuses such text anyway.
bool too_deep(std::string_view text) noexcept {
  int depth = 0;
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
      if (++depth > kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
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
  if (too_deep(text)) return std::nullopt;
  try {
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false,
                             /*ignore_comments=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  } catch (...) {  // memory ran out
    return std::nullopt;
  }
}

}  // namespace yarvo_client::api
