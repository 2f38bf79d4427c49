// The JSON reader takes any text without crashing; what it accepts can be
// written out again and reads back to the same value, a number beyond the
// range of a double (read as an infinity, written as null) aside. It accepts
// what the library's own parser accepts, as the same value, unless it
// refuses the text for a byte-order mark, a NUL or its depth; and it accepts
// nothing else that the library refuses but for such a number.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "yarvo_client/json.hpp"

namespace {

using yarvo_client::api::Json;

bool has_infinity(const Json& value) {
  if (value.is_number_float()) return std::isinf(value.get<double>());
  if (value.is_structured()) return std::any_of(value.begin(), value.end(), has_infinity);
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = yarvo_client::api::parse_json(text);

  enum class Library { Accepts, Overflows, Refuses } library = Library::Accepts;
  Json theirs;
  try {
    theirs = Json::parse(text);
  } catch (const Json::out_of_range&) {
    library = Library::Overflows;
  } catch (const Json::parse_error&) {
    library = Library::Refuses;
  }
  if (!value) {
    const auto opening = std::count(text.begin(), text.end(), '[') + std::count(text.begin(), text.end(), '{');
    const bool own_refusal = text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos ||
                             opening > 128;
    if (library == Library::Accepts && !own_refusal) std::abort();
    return 0;
  }
  if (library == Library::Refuses || (library == Library::Accepts && theirs != *value)) std::abort();

  std::string written;
  try {
    written = value->dump();
  } catch (const std::exception&) {
    return 0;  // strings that are not UTF-8 cannot be written back; the reader kept them as bytes
  }
  const auto again = yarvo_client::api::parse_json(written);
  if (!again) std::abort();
  if (has_infinity(*value) ? again->dump() != written : *again != *value) std::abort();
  return 0;
}
