// An opened item's payload as the window sees it: any bytes give a view whose texts are UTF-8, and a payload
// that is UTF-8 but not JSON comes back unchanged as the password.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "entry_view.hpp"
#include "yarvo_client/json.hpp"
#include "yarvo_platform/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace session = yarvo_client_app::session;
  namespace utf8 = yarvo_platform::utf8;
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  yarvo_client::flow::Entry entry;
  entry.plaintext.assign(data, data + size);
  entry.item_id = 42;
  const yarvo_client_app::EntryView view = session::to_entry_view(std::move(entry));
  if (view.item_id != 42) std::abort();
  for (const auto* field : {&view.service, &view.login, &view.password})
    if (!utf8::is_valid(*field)) std::abort();
  if (!yarvo_client::api::parse_json(payload) && utf8::is_valid(payload) && view.password != payload) std::abort();
  if (session::entry_view_json(view).empty()) std::abort();
  return 0;
}
