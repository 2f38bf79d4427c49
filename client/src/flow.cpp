/*
 * Drives the client's side of the server exchanges. login installs the returned token on the
 * Client. enroll_device creates an identity, publishes its public key and wraps its secret key
 * under three inputs: the master secret, the device secret and the server-held s_srv. unlock
 * unwraps that key again with the same three inputs. LocalKey carries the wrapped key to and from
 * JSON as three base64 strings, and list_items fetches the caller's items, which read_items opens
 * one grant at a time. A reply of the wrong shape becomes ApiError::failed(), while transport and
 * server errors pass through unchanged.
 */
#include "yarvo_client/flow.hpp"

#include <algorithm>
#include <utility>

#include "read.hpp"
#include "yarvo_client/base64.hpp"
#include "yarvo_core/json_int64.hpp"

namespace yarvo_client::flow {
namespace {

namespace keywrap = yarvo_core::keywrap;
namespace vault = yarvo_core::vault;

// Reads a base64 member that must decode to exactly N bytes and copies it into a fixed array. A
// missing member, a non-string, non-canonical base64 or a wrong length all give nullopt; for
// example, a 23-byte nonce with N = 24 is refused.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> fixed_member(const Json& object, std::string_view name) {
  auto bytes = read::base64_member(object, name, N);
  if (!bytes) return std::nullopt;
  std::array<std::uint8_t, N> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

// Marks a reply whose shape is wrong, so the caller can tell it apart from transport or server
// errors, which are returned as they came.
std::unexpected<ApiError> failed() { return std::unexpected(ApiError::failed()); }

}  // namespace

// Writes the three parts of the wrapped key as base64 strings under the same member names that
// from_json reads back.
Json LocalKey::to_json() const {
  Json out = Json::object();
  out["salt"] = api::base64_encode(wrapped.salt);
  out["nonce"] = api::base64_encode(wrapped.nonce);
  out["ct"] = api::base64_encode(wrapped.ct);
  return out;
}

// Salt and nonce must decode to 16 and 24 bytes, while ct may have any length, so a damaged
// ciphertext shows only when unwrapping fails. Nothing is moved into key until all three members
// have been read.
std::optional<LocalKey> LocalKey::from_json(const Json& value) {
  LocalKey key;
  auto salt = fixed_member<16>(value, "salt");
  if (!salt) return std::nullopt;
  auto nonce = fixed_member<24>(value, "nonce");
  if (!nonce) return std::nullopt;
  auto ct = read::base64_member(value, "ct");
  if (!ct) return std::nullopt;
  key.wrapped.salt = *salt;
  key.wrapped.nonce = *nonce;
  key.wrapped.ct = std::move(*ct);
  return key;
}

// Returns the role reported by the server. Every later request through this client carries the
// token set below, whether or not a role follows.
Result<std::string> login(Client& client, std::string_view login, std::string_view password) {
  Json body = Json::object();
  body["login"] = std::string(login);
  body["password"] = std::string(password);
  auto reply = client.post("/login", std::move(body));
  if (!reply) return std::unexpected(reply.error());

  const Json* token = read::member(*reply, "token");
  if (token == nullptr || !token->is_string()) return failed();
  client.set_token(token->get<std::string>());

  const Json* role = read::member(*reply, "role");
  if (role == nullptr || !role->is_string()) return failed();  // the new token stays
  return role->get<std::string>();
}

// The decoded heap copy is zeroed as soon as its 32 bytes are in the SecretArray, so only the
// secret holder keeps s_srv.
Result<yarvo_core::SecretArray<32>> request_s_srv(const Client& client) {
  auto reply = client.post("/s-srv", Json::object());
  if (!reply) return std::unexpected(reply.error());
  auto bytes = read::base64_member(*reply, "s_srv", 32);
  if (!bytes) return failed();
  yarvo_core::SecretArray<32> s_srv(std::span<const std::uint8_t, 32>(bytes->data(), 32));
  sodium_memzero(bytes->data(), bytes->size());
  return s_srv;
}

// The public key is posted before anything else, so a refused post touches neither the device
// store nor s_srv. The device secret is created before s_srv is requested, so an s_srv failure
// still leaves a device secret stored under account_label.
Result<Enrollment> enroll_device(const Client& client, std::string_view account_label,
                                 std::span<const std::uint8_t> master_secret, device::DeviceStore& store,
                                 const KdfParams& params) {
  Identity identity = Identity::generate();

  Json body = Json::object();
  body["pub_id"] = api::base64_encode(identity.public_key);
  if (auto posted = client.post("/me/pubkey", std::move(body)); !posted) {
    return std::unexpected(posted.error());
  }

  const device::DeviceSecret device_secret = store.get_or_create(account_label);
  auto s_srv = request_s_srv(client);
  if (!s_srv) return std::unexpected(s_srv.error());

  // Declared outside the block so that the copy of the identity's secret key is destroyed before
  // the result is looked at.
  std::expected<keywrap::WrappedKey, yarvo_core::CoreError> wrapped;
  {
    const yarvo_core::SecretArray<32> identity_secret = identity.secret_key;  // wiped at scope end
    wrapped = keywrap::wrap(identity_secret.span(), master_secret, device_secret.span(), s_srv->span(), params);
  }
  if (!wrapped) return failed();
  // The caller keeps the LocalKey for later unlocks; the identity returned here already holds its
  // secret key.
  return Enrollment{LocalKey{std::move(*wrapped)}, std::move(identity)};
}

Result<Identity> unlock(const Client& client, std::string_view account_label, const LocalKey& local_key,
                        std::span<const std::uint8_t> master_secret, device::DeviceStore& store,
                        const KdfParams& params) {
  // Before any request: a missing device secret is replaced even when the
  // server cannot be reached.
  const device::DeviceSecret device_secret = store.get_or_create(account_label);
  auto s_srv = request_s_srv(client);
  if (!s_srv) return std::unexpected(s_srv.error());

  // Any mismatch among the wrapped key, master secret, device secret, s_srv and params makes
  // unwrap fail. That failure is reported only as failed(), so a wrong master secret looks the
  // same as a damaged record.
  auto secret = keywrap::unwrap(local_key.wrapped, master_secret, device_secret.span(), s_srv->span(), params);
  if (!secret) return failed();
  // The unwrapped bytes are wiped right after the identity has been rebuilt from them.
  Identity identity = Identity::from_secret_bytes(secret->span());
  secret->wipe();
  return identity;
}

// Each element needs content_nonce (24 bytes), content_ct, eph_pub (32), nonce (24) and sealed_ct.
// An element lacking any of these fails the whole list, while one that decodes but does not open
// is skipped.
Result<std::vector<Entry>> read_items(const Json& reply, const Identity& identity) {
  if (!reply.is_array()) return failed();

  // Each rebuilt grant names this identity's own public key as recipient, because read_items reads
  // no recipient field from the reply.
  const PublicKey own = identity.public_key;
  std::vector<Entry> entries;  // released (and wiped) on every failure below
  for (const Json& element : reply) {
    auto content_nonce = fixed_member<24>(element, "content_nonce");
    if (!content_nonce) return failed();
    auto content_ct = read::base64_member(element, "content_ct");
    if (!content_ct) return failed();
    auto eph_pub = fixed_member<32>(element, "eph_pub");
    if (!eph_pub) return failed();
    auto nonce = fixed_member<24>(element, "nonce");
    if (!nonce) return failed();
    auto sealed_ct = read::base64_member(element, "sealed_ct");
    if (!sealed_ct) return failed();

    vault::GrantWire grant{own, *eph_pub, *nonce, std::move(*sealed_ct)};
    // The item is built from the single local grant, seen through a one-element span.
    const vault::Item item = vault::Item::from_wire(*content_nonce, std::move(*content_ct), std::span(&grant, 1));
    auto opened = item.open(identity);
    if (!opened) continue;  // a damaged or foreign grant is skipped

    // item_id is optional: when it is absent or json_int64 cannot read it as a signed 64-bit
    // integer, the entry gets 0.
    std::int64_t item_id = 0;
    if (const Json* id = read::member(element, "item_id"); id != nullptr) {
      item_id = yarvo_core::json_int64(*id).value_or(0);
    }
    entries.push_back(Entry{std::move(*opened), item_id});
  }
  return entries;
}

// Sends the request with the client's token and leaves every check of the reply to read_items.
Result<std::vector<Entry>> list_items(const Client& client, const Identity& identity) {
  auto reply = client.get("/me/items");
  if (!reply) return std::unexpected(reply.error());
  return read_items(*reply, identity);
}

}  // namespace yarvo_client::flow
