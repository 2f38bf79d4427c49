#include <exception>

#include "yarvo_client/api.hpp"

namespace yarvo_client::api {
namespace {

constexpr int kMaxDepth = 128;

struct TooDeep : std::exception {};

}  // namespace

std::optional<Json> parse_json(std::string_view text) {
  // The parser would skip a byte-order mark, which is not JSON white space.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // It would also take a NUL byte for the end of the text and ignore what
  // follows; JSON text never holds one, not even inside a string.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  try {
    // The callback sees an array or object opening at the depth of its
    // parent, so the 129th level opens at depth 128.
    Json value = Json::parse(
        text.begin(), text.end(),
        [](int depth, Json::parse_event_t event, Json&) {
          if ((event == Json::parse_event_t::object_start ||
               event == Json::parse_event_t::array_start) &&
              depth >= kMaxDepth) {
            throw TooDeep{};
          }
          return true;
        },
        /*allow_exceptions=*/true, /*ignore_comments=*/false);
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace yarvo_client::api
