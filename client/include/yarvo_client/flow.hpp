#pragma once
// The operations of the vault protocol: the employee's side (login, device
// enrollment, unlock, listing and opening items) and the administrator's
// side (organisation listings, issuing and revoking items, users and
// organisation set-up).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "yarvo_client/api.hpp"
#include "yarvo_client/device.hpp"
#include "yarvo_core/keywrap.hpp"
#include "yarvo_core/secret.hpp"
#include "yarvo_core/vault.hpp"

namespace yarvo_client::flow {

using api::ApiError;
using api::Client;
using api::Json;
using api::Result;
using yarvo_core::keywrap::KdfParams;
using yarvo_core::vault::Identity;
using yarvo_core::vault::PublicKey;

// The device's record of the wrapped identity secret (the content of key.json).
struct LocalKey {
  yarvo_core::keywrap::WrappedKey wrapped;

  // {"ct": ..., "nonce": ..., "salt": ...}, each standard base64.
  Json to_json() const;
  // None for anything but an object with a canonical "salt" of 16 bytes,
  // "nonce" of 24 bytes and "ct" of any length.
  static std::optional<LocalKey> from_json(const Json& value);

  bool operator==(const LocalKey&) const = default;
};

// Logs in and stores the bearer token in the client; gives the role.
Result<std::string> login(Client& client, std::string_view login, std::string_view password);

// The server secret of the logged-in user.
Result<yarvo_core::SecretArray<32>> request_s_srv(const Client& client);

struct Enrollment {
  LocalKey local_key;
  Identity identity;
};

// A new identity: its public key is published, its secret wrapped under the
// master secret, the device secret of `account_label` and the server secret.
Result<Enrollment> enroll_device(const Client& client, std::string_view account_label,
                                 std::span<const std::uint8_t> master_secret,
                                 device::DeviceStore& store, const KdfParams& params);

// The identity again from its record; Failed for a wrong master secret.
Result<Identity> unlock(const Client& client, std::string_view account_label,
                        const LocalKey& local_key, std::span<const std::uint8_t> master_secret,
                        device::DeviceStore& store, const KdfParams& params);

// One opened item; the plaintext is wiped over its whole buffer when released.
struct Entry {
  yarvo_core::SecretBytes plaintext;
  std::int64_t item_id = 0;
};

// The items granted to the logged-in user (GET "/me/items"), opened by
// read_items; a failed request gives its error unchanged.
Result<std::vector<Entry>> list_items(const Client& client, const Identity& identity);

// The entries of one whole listing reply: an array of objects, each with
// "content_nonce" (24 bytes), "content_ct", "eph_pub" (32 bytes), "nonce"
// (24 bytes) and "sealed_ct", canonical base64 strings, and an optional
// "item_id". Each element's grant is taken as addressed to `identity`;
// elements that do not open for it are skipped, the others kept in reply
// order, with item_id 0 unless it is a JSON integer in the signed 64-bit
// range. Failed for a reply that is not an array or an element that lacks
// a member, holds another type there or a wrong length; the entries opened
// before it are then wiped.
Result<std::vector<Entry>> read_items(const Json& reply, const Identity& identity);

// ---- administrator's operations ----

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

Result<std::vector<UserRow>> list_users(const Client& client);
Result<std::vector<IssuedRow>> list_issued(const Client& client);

// Seals a new item for the recipients, in order, and uploads it; gives the
// new item's identifier. A recipient key of low order is refused (Failed)
// before anything is sent.
Result<std::int64_t> create_item(const Client& client, std::string_view title,
                                 std::span<const std::uint8_t> plaintext,
                                 std::span<const PublicKey> recipients);

// Asks the server to withdraw the recipient's grant of the item.
Result<void> revoke(const Client& client, std::int64_t item_id, const PublicKey& recipient);

// Registers a user with the all-zero public key; gives the new user_id.
Result<std::int64_t> create_user(const Client& client, std::string_view login,
                                 std::string_view role, std::string_view password);

// A user's identity public key.
Result<PublicKey> user_pub(const Client& client, std::string_view login);

// Sets up an organisation with its first administrator.
Result<void> bootstrap(const Client& client, std::string_view org_name,
                       std::string_view admin_login, std::string_view admin_password,
                       const PublicKey& admin_pub);

// Reply readers shared by the flows.
namespace read {
// The member of an object, or null when the value is not an object or lacks it.
const Json* member(const Json& object, std::string_view name);
// A string member holding canonical base64, of `length` bytes when given.
std::optional<yarvo_core::Bytes> base64_member(const Json& object, std::string_view name,
                                               std::optional<std::size_t> length = std::nullopt);
}  // namespace read

// RFC 3986 percent-encoding of one path segment (upper-case hex digits).
std::string path_segment(std::string_view text);

}  // namespace yarvo_client::flow
