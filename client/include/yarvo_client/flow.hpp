#pragma once
// The employee's side of the vault protocol: login, device enrollment,
// unlock, listing and opening items. The administrator's side is admin.hpp.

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
  [[nodiscard]] static std::optional<LocalKey> from_json(const Json& value);

  bool operator==(const LocalKey&) const = default;
};

// Logs in and stores the bearer token in the client; gives the role.
[[nodiscard]] Result<std::string> login(Client& client, std::string_view login, std::string_view password);

// The server secret of the logged-in user.
[[nodiscard]] Result<yarvo_core::SecretArray<32>> request_s_srv(const Client& client);

struct Enrollment {
  LocalKey local_key;
  Identity identity;
};

// A new identity: its public key is published, its secret wrapped under the
// master secret, the device secret of `account_label` and the server secret.
[[nodiscard]] Result<Enrollment> enroll_device(const Client& client, std::string_view account_label,
                                               std::span<const std::uint8_t> master_secret, device::DeviceStore& store,
                                               const KdfParams& params);

// The identity again from its record; Failed for a wrong master secret.
[[nodiscard]] Result<Identity> unlock(const Client& client, std::string_view account_label, const LocalKey& local_key,
                                      std::span<const std::uint8_t> master_secret, device::DeviceStore& store,
                                      const KdfParams& params);

// One opened item; the plaintext is wiped over its whole buffer when released.
struct Entry {
  yarvo_core::SecretBytes plaintext;
  std::int64_t item_id = 0;
};

// The items granted to the logged-in user (GET "/me/items"), opened by
// read_items; a failed request gives its error unchanged.
[[nodiscard]] Result<std::vector<Entry>> list_items(const Client& client, const Identity& identity);

// The entries of one whole listing reply: an array of objects, each with
// "content_nonce" (24 bytes), "content_ct", "eph_pub" (32 bytes), "nonce"
// (24 bytes) and "sealed_ct", canonical base64 strings, and an optional
// "item_id". Each element's grant is taken as addressed to `identity`;
// elements that do not open for it are skipped, the others kept in reply
// order, with item_id 0 unless it is a JSON integer in the signed 64-bit
// range. Failed for a reply that is not an array or an element that lacks
// a member, holds another type there or a wrong length; the entries opened
// before it are then wiped.
[[nodiscard]] Result<std::vector<Entry>> read_items(const Json& reply, const Identity& identity);

}  // namespace yarvo_client::flow
