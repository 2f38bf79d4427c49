#pragma once
// An opened entry as the window sees it, and its JSON for the page.

#include <cstdint>
#include <string>
#include <vector>

#include "yarvo_client/flow.hpp"

namespace yarvo_client_app {

// One entry as the window sees it.
struct EntryView {
  std::int64_t item_id = 0;
  std::string service;
  std::string login;
  std::string password;

  bool operator==(const EntryView&) const = default;
};

namespace session {

// One opened item as a view. The payload is read as one JSON value: an object gives each of "service",
// "login", "password" when that member is a string (the last of a repeated name), else the empty text; any
// other JSON value gives three empty texts; a payload that is not JSON becomes the password, read as UTF-8
// with each maximal ill-formed subsequence replaced by one U+FFFD, with empty service and login. The entry is
// destroyed (its payload wiped) before this returns.
EntryView to_entry_view(yarvo_client::flow::Entry entry);

// The compact JSON of a view, members item_id, service, login, password in this order, and of a list of
// them as an array.
std::string entry_view_json(const EntryView& view);
std::string entry_list_json(const std::vector<EntryView>& views);

}  // namespace session
}  // namespace yarvo_client_app
