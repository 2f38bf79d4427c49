#pragma once
// The administrator's side of the vault protocol: organisation listings,
// issuing and revoking items, users and organisation set-up. Login is the
// employee's (flow.hpp).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "yarvo_client/flow.hpp"

namespace yarvo_client::flow {

struct UserRow {
  std::string login;
  std::string role;
  bool published = false;
  bool revoked = false;
  bool operator==(const UserRow&) const = default;
};

struct IssuedRow {
  std::int64_t item_id = 0;
  std::string title;
  std::int64_t created_at = 0;
  std::vector<std::string> recipients;
  bool operator==(const IssuedRow&) const = default;
};

[[nodiscard]] Result<std::vector<UserRow>> list_users(const Client& client);
[[nodiscard]] Result<std::vector<IssuedRow>> list_issued(const Client& client);

// Seals a new item for the recipients, in order, and uploads it; gives the
// new item's identifier. A recipient key of low order is refused (Failed)
// before anything is sent.
[[nodiscard]] Result<std::int64_t> create_item(const Client& client, std::string_view title,
                                               std::span<const std::uint8_t> plaintext,
                                               std::span<const PublicKey> recipients);

// Asks the server to withdraw the recipient's grant of the item.
[[nodiscard]] Result<void> revoke(const Client& client, std::int64_t item_id, const PublicKey& recipient);

// Registers a user with the all-zero public key; gives the new user_id.
[[nodiscard]] Result<std::int64_t> create_user(const Client& client, std::string_view login, std::string_view role,
                                               std::string_view password);

// A user's identity public key.
[[nodiscard]] Result<PublicKey> user_pub(const Client& client, std::string_view login);

// Sets up an organisation with its first administrator.
[[nodiscard]] Result<void> bootstrap(const Client& client, std::string_view org_name, std::string_view admin_login,
                                     std::string_view admin_password, const PublicKey& admin_pub);

// RFC 3986 percent-encoding of one path segment (upper-case hex digits).
std::string path_segment(std::string_view text);

}  // namespace yarvo_client::flow
