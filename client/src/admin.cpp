// The administrator's side of the vault protocol.

#include <algorithm>
#include <utility>

#include "read.hpp"
#include "yarvo_client/admin.hpp"
#include "yarvo_client/base64.hpp"
#include "yarvo_core/json_int64.hpp"

namespace yarvo_client::flow {
namespace {

namespace vault = yarvo_core::vault;

// Wraps the detail-free error in std::unexpected; every local refusal of a reply's shape returns
// it, as opposed to Server errors, which are passed on unchanged.
std::unexpected<ApiError> failed() { return std::unexpected(ApiError::failed()); }

// Gives none both for an absent member and for one that is not a string, so callers cannot tell
// these apart.
std::optional<std::string> text_member(const Json& object, std::string_view name) {
  const Json* value = read::member(object, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Never fails: a missing member, or one such as "published": "yes", reads as false.
bool bool_member(const Json& object, std::string_view name) {
  const Json* value = read::member(object, name);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

// A missing member, or one that json_int64 rejects, becomes 0 rather than an error, so a listing
// row still loads without it.
std::int64_t int64_member_or_zero(const Json& object, std::string_view name) {
  const Json* value = read::member(object, name);
  return value == nullptr ? 0 : yarvo_core::json_int64(*value).value_or(0);
}

// Unlike int64_member_or_zero, an absent or unreadable value fails the whole call with Failed.
Result<std::int64_t> required_int64(const Json& reply, std::string_view name) {
  const Json* value = read::member(reply, name);
  if (value == nullptr) return failed();
  auto id = yarvo_core::json_int64(*value);
  if (!id) return failed();
  return *id;
}

}  // namespace

// Each byte outside the unreserved set becomes "%" and two upper-case hex digits, one per nibble:
// "a/b" gives "a%2Fb", and the UTF-8 bytes C3 A9 give "%C3%A9". The reserve is only a lower bound,
// since escaped bytes take three characters.
std::string path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                            b == '.' || b == '_' || b == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0f];
    }
  }
  return out;
}

Result<std::vector<UserRow>> list_users(const Client& client) {
  auto reply = client.get("/org/users");
  if (!reply) return std::unexpected(reply.error());
  // A successful reply that is not an array is Failed, not an empty list.
  if (!reply->is_array()) return failed();
  std::vector<UserRow> rows;
  for (const Json& element : *reply) {
    UserRow row;
    auto login = text_member(element, "login");
    // A single element without a string "login" or "role" fails the whole listing, and the rows
    // already read are dropped.
    if (!login) return failed();
    auto role = text_member(element, "role");
    if (!role) return failed();
    row.login = std::move(*login);
    row.role = std::move(*role);
    row.published = bool_member(element, "published");
    row.revoked = bool_member(element, "revoked");
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<std::vector<IssuedRow>> list_issued(const Client& client) {
  auto reply = client.get("/org/items");
  if (!reply) return std::unexpected(reply.error());
  if (!reply->is_array()) return failed();
  std::vector<IssuedRow> rows;
  for (const Json& element : *reply) {
    IssuedRow row;
    // Only the title is required; a missing id or time reads as 0.
    row.item_id = int64_member_or_zero(element, "item_id");
    auto title = text_member(element, "title");
    if (!title) return failed();
    row.title = std::move(*title);
    row.created_at = int64_member_or_zero(element, "created_at");
    if (const Json* list = read::member(element, "recipients"); list != nullptr && list->is_array()) {
      for (const Json& recipient : *list) {
        // Recipients that are not strings are skipped, and the rest keep their order.
        if (recipient.is_string()) row.recipients.push_back(recipient.get<std::string>());
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<std::int64_t> create_item(const Client& client, std::string_view title, std::span<const std::uint8_t> plaintext,
                                 std::span<const PublicKey> recipients) {
  const std::vector<PublicKey> keys(recipients.begin(), recipients.end());
  // A low-order recipient key (the all-zero key of a user who has not
  // enrolled, say) is refused by the core before anything is sent.
  auto created = vault::Item::create(plaintext, keys);
  if (!created) return failed();
  auto& [item, item_key] = *created;

  // Each grant's keys, nonce and sealed box are sent as standard base64, in the order grants_wire
  // gives them.
  Json grants = Json::array();
  for (const vault::GrantWire& grant : item.grants_wire()) {
    Json object = Json::object();
    object["recipient_pub"] = api::base64_encode(grant.recipient_pub);
    object["eph_pub"] = api::base64_encode(grant.eph_pub);
    object["nonce"] = api::base64_encode(grant.nonce);
    object["sealed_ct"] = api::base64_encode(grant.sealed_ct);
    grants.push_back(std::move(object));
  }
  Json body = Json::object();
  body["title"] = std::string(title);
  body["content_nonce"] = api::base64_encode(item.content_nonce);
  body["content_ct"] = api::base64_encode(item.content_ct);
  body["grants"] = std::move(grants);

  auto reply = client.post("/items", std::move(body));
  // The wipe comes before the reply is checked, so the key is cleared on the error path as well.
  item_key.zeroize();  // also wiped when `created` is destroyed
  if (!reply) return std::unexpected(reply.error());
  // Even a 2xx reply is Failed if it lacks an integer "item_id".
  return required_int64(*reply, "item_id");
}

Result<void> revoke(const Client& client, std::int64_t item_id, const PublicKey& recipient) {
  Json body = Json::object();
  body["recipient_pub"] = api::base64_encode(recipient);
  // The id is written in decimal into the path; std::to_string gives a leading "-" for a negative
  // value.
  auto reply = client.post("/items/" + std::to_string(item_id) + "/revoke", std::move(body));
  if (!reply) return std::unexpected(reply.error());
  return {};
}

Result<std::int64_t> create_user(const Client& client, std::string_view login, std::string_view role,
                                 std::string_view password) {
  // A value-initialised key; create_item refuses such a recipient until the user publishes a real
  // key.
  const PublicKey unpublished{};
  Json body = Json::object();
  body["login"] = std::string(login);
  body["role"] = std::string(role);
  body["pub_id"] = api::base64_encode(unpublished);
  body["password"] = std::string(password);
  auto reply = client.post("/users", std::move(body));
  if (!reply) return std::unexpected(reply.error());
  return required_int64(*reply, "user_id");
}

Result<PublicKey> user_pub(const Client& client, std::string_view login) {
  // The login is percent-encoded, so "/" or "?" in it stays inside one path segment.
  auto reply = client.get("/users/" + path_segment(login) + "/pub");
  if (!reply) return std::unexpected(reply.error());
  // "pub_id" must decode to exactly 32 bytes; anything else is Failed.
  auto bytes = read::base64_member(*reply, "pub_id", 32);
  if (!bytes) return failed();
  PublicKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

Result<void> bootstrap(const Client& client, std::string_view org_name, std::string_view admin_login,
                       std::string_view admin_password, const PublicKey& admin_pub) {
  Json body = Json::object();
  body["org_name"] = std::string(org_name);
  body["admin_login"] = std::string(admin_login);
  body["admin_password"] = std::string(admin_password);
  body["admin_pub"] = api::base64_encode(admin_pub);
  // Only success matters here; the content of the reply is discarded.
  auto reply = client.post("/bootstrap", std::move(body));
  if (!reply) return std::unexpected(reply.error());
  return {};
}

}  // namespace yarvo_client::flow
