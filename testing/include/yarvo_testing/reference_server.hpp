#pragma once
// A small vault server for tests and the local demo: the whole protocol the
// client library speaks, in memory, on 127.0.0.1 with an ephemeral port.
//
//   POST /bootstrap            organisation and first administrator (no token)
//   POST /login                {"token", "role"}
//   POST /s-srv                the caller's server secret
//   POST /me/pubkey            publishes the caller's identity key
//   GET  /me/items             the items granted to the caller, with the caller's grant
//   POST /users                (admin) a new user, {"user_id"}
//   GET  /users/{login}/pub    (admin) a user's public key
//   POST /items                (admin) a new item with its grants, {"item_id"}
//   POST /items/{id}/revoke    (admin) withdraws one recipient's grants
//   GET  /org/users            (admin) the organisation's users
//   GET  /org/items            (admin) the organisation's items
//
// Refusals are JSON {"error": "..."} with 400 (malformed request), 401 (no
// or unknown token, wrong password), 403 (not an administrator), 404 (no
// such user, item or grant) or 409 (already exists).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "yarvo_core/vault.hpp"

namespace yarvo_testing {

using Key = std::array<std::uint8_t, 32>;

// An item as the server stores it, for seeding without HTTP.
struct ItemRecord {
  std::string title;
  std::array<std::uint8_t, 24> content_nonce{};
  std::vector<std::uint8_t> content_ct;
  struct Grant {
    Key recipient_pub{};
    Key eph_pub{};
    std::array<std::uint8_t, 24> nonce{};
    std::vector<std::uint8_t> sealed_ct;
  };
  std::vector<Grant> grants;
};

// The record of a created item, under `title`.
ItemRecord item_record(std::string title, const yarvo_core::vault::Item& item);

// One request as the server received it.
struct LoggedRequest {
  std::string method;
  std::string target;  // path and query, as sent
  std::string body;
};

// `count` random bytes as lower-case hexadecimal.
std::string random_hex(std::size_t count);

class ReferenceServer {
 public:
  // Listens at once; requests are served on the server's own threads.
  ReferenceServer();
  ~ReferenceServer();
  ReferenceServer(const ReferenceServer&) = delete;
  ReferenceServer& operator=(const ReferenceServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string url() const;
  int port() const;

  // How many requests reached "<METHOD> <path>", e.g. "POST /api/v1/s-srv".
  std::size_t count(std::string_view method_and_path) const;

  // Every request that reached a route of the protocol so far, in the order received, with its body.
  std::vector<LoggedRequest> requests() const;

  // Stores an item whose grants name published keys; gives its identifier.
  // Returns 0 when a grant names no user's published key.
  std::int64_t add_item(ItemRecord item);

  // Called, outside the server's lock, after a user publishes a key.
  void on_publish(std::function<void(const std::string& login, const Key& pub)> hook);

  // Called for every request of the protocol on the server's thread that serves it, outside the server's
  // lock, once its reply is ready and before it goes out: a hook that blocks holds that reply (and that one
  // alone) for as long as it blocks.
  void before_reply(std::function<void(const LoggedRequest& request)> hook);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace yarvo_testing
