/*
 * Turns opened entries into the window's views and writes them as compact JSON: to_entry_view
 * reads each entry's payload into an EntryView, and the JSON functions build the page's text by
 * hand, escaping each string through json_string::append.
 */
#include "entry_view.hpp"

#include <string_view>
#include <utility>

#include "json_string.hpp"
#include "yarvo_client/json.hpp"
#include "yarvo_platform/utf8.hpp"

namespace yarvo_client_app::session {
namespace {

namespace api = yarvo_client::api;
namespace flow = yarvo_client::flow;
namespace utf8 = yarvo_platform::utf8;

}  // namespace

EntryView to_entry_view(yarvo_client::flow::Entry entry) {
  const flow::Entry owned = std::move(entry);  // wiped as this returns
  EntryView view;
  view.item_id = owned.item_id;
  // The plaintext bytes are read in place as text, so nothing is copied before parsing.
  std::string_view payload(reinterpret_cast<const char*>(owned.plaintext.data()), owned.plaintext.size());
  if (auto value = api::parse_json(payload)) {
    if (value->is_object()) {
      // Each name is paired with the view field it fills, so a missing or non-string member leaves
      // that field empty.
      for (auto [name, field] : {std::pair{"service", &view.service}, std::pair{"login", &view.login},
                                 std::pair{"password", &view.password}}) {
        auto it = value->find(name);
        if (it != value->end() && it->is_string()) *field = it->get<std::string>();
      }
    }
  } else {
    view.password = utf8::repaired(payload);
  }
  return view;
}

std::string entry_view_json(const EntryView& view) {
  std::string out = "{\"item_id\":" + std::to_string(view.item_id) + ",\"service\":";
  json_string::append(out, view.service);
  out += ",\"login\":";
  json_string::append(out, view.login);
  out += ",\"password\":";
  json_string::append(out, view.password);
  out += '}';
  return out;
}

std::string entry_list_json(const std::vector<EntryView>& views) {
  std::string out = "[";
  for (std::size_t i = 0; i < views.size(); ++i) {
    // A comma goes before every element but the first, so an empty list gives [].
    if (i > 0) out += ',';
    out += entry_view_json(views[i]);
  }
  out += ']';
  return out;
}

}  // namespace yarvo_client_app::session
