// The key record read from key.json: any JSON gives a record or none, and a
// record written out reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "yarvo_client/json.hpp"
#include "yarvo_client/flow.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = yarvo_client::api::parse_json(text);
  if (!value) return 0;
  const auto record = yarvo_client::flow::LocalKey::from_json(*value);
  if (!record) return 0;
  const auto again = yarvo_client::flow::LocalKey::from_json(record->to_json());
  if (!again || !(*again == *record)) std::abort();
  return 0;
}
