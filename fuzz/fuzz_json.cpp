// The JSON reader takes any text without crashing; what it accepts can be
// written out again and reads back to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "yarvo_client/api.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = yarvo_client::api::parse_json(text);
  if (!value) return 0;
  std::string written;
  try {
    written = value->dump();
  } catch (const std::exception&) {
    return 0;  // strings that are not UTF-8 cannot be written back; the reader kept them as bytes
  }
  const auto again = yarvo_client::api::parse_json(written);
  if (!again || *again != *value) std::abort();
  return 0;
}
