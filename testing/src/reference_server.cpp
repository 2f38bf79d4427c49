/*
 * An in-memory vault server for tests: every route is wrapped by route(), which logs the request,
 * runs its handler under the single mutex that guards users, tokens and items, and turns a thrown
 * Refusal into a JSON error reply. After the lock is released, the wrapper calls the publish hook
 * (when the handler set just_published) and then the reply hook, both on copies taken under the
 * lock. A pre-routing handler counts every incoming request by method and path, including those
 * that match no route. The constructor binds an ephemeral port, starts the listener thread and
 * waits until it runs; the destructor stops the server and joins that thread.
 */
#include "yarvo_testing/reference_server.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "yarvo_client/base64.hpp"
#include "yarvo_core/fatal.hpp"

namespace yarvo_testing {
namespace {

using yarvo_client::api::base64_decode;
using yarvo_client::api::base64_encode;
using Json = nlohmann::json;

// Prepended to each path in route(), and part of the keys in counts, so count() is asked for e.g.
// "POST /api/v1/s-srv".
constexpr std::string_view kPrefix = "/api/v1";

struct User {
  std::int64_t id = 0;
  std::string login;
  // A crypto_generichash digest of the password; /login recomputes it and compares with
  // sodium_memcmp.
  std::array<std::uint8_t, crypto_generichash_BYTES> password_hash{};
  std::string role;
  Key pub{};
  // True once pub has any nonzero byte at creation, or after /me/pubkey; store_item and /me/items
  // only match users with this set.
  bool published = false;
  // Drawn at random in add_user and returned as is by /s-srv on every call.
  Key s_srv{};
};

struct StoredGrant {
  ItemRecord::Grant grant;
  // Copied at issue time so /org/items can list recipients by login without looking their keys up
  // again.
  std::string login;  // the recipient at the time of issue
};

struct StoredItem {
  std::int64_t id = 0;
  std::string title;
  // Seconds from std::time when store_item accepted the item.
  std::int64_t created_at = 0;
  std::array<std::uint8_t, 24> content_nonce{};
  std::vector<std::uint8_t> content_ct;
  std::vector<StoredGrant> grants;
};

// A refusal travels as an exception inside a handler only.
struct Refusal {
  // The HTTP status of the reply, e.g. 400, 401, 403, 404 or 409.
  int status;
  std::string message;
};

// Thrown out of a handler and caught only in route()'s wrapper, which sends status and {"error":
// message}.
[[noreturn]] void refuse(int status, std::string message) { throw Refusal{status, std::move(message)}; }

std::array<std::uint8_t, crypto_generichash_BYTES> hash_password(std::string_view password) {
  std::array<std::uint8_t, crypto_generichash_BYTES> out{};
  crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(password.data()), password.size(),
                     nullptr, 0);
  return out;
}

// With exceptions off, bad JSON parses to a discarded value, which is not an object, so malformed
// text and a valid non-object such as "[1]" both end in 400.
Json body_object(const httplib::Request& req) {
  Json body = Json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (!body.is_object()) refuse(400, "the body must be a JSON object");
  return body;
}

// An absent or non-string field gives 400; an empty string passes here, and handlers check
// emptiness where it matters.
std::string text(const Json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || !it->is_string()) refuse(400, std::string("\"") + name + "\" must be a string");
  return it->get<std::string>();
}

// With `length` set, the decoded size must match exactly: a grant's "sealed_ct" must decode to 48
// bytes or the request gets 400.
std::vector<std::uint8_t> bytes(const Json& body, const char* name, std::optional<std::size_t> length = std::nullopt) {
  auto decoded = base64_decode(text(body, name));
  if (!decoded || (length && decoded->size() != *length)) {
    refuse(400, std::string("\"") + name + "\" is not valid base64 of the right length");
  }
  return std::move(*decoded);
}

template <std::size_t N>
std::array<std::uint8_t, N> fixed(const Json& body, const char* name) {
  // The length check in bytes() guarantees raw holds exactly N bytes, so the copy fills `out`
  // completely.
  const auto raw = bytes(body, name, N);
  std::array<std::uint8_t, N> out{};
  std::copy(raw.begin(), raw.end(), out.begin());
  return out;
}

// Used where a real key is required (bootstrap, /me/pubkey); add_user treats a key with no nonzero
// byte as unpublished.
Key nonzero_key(const Json& body, const char* name) {
  Key key = fixed<32>(body, name);
  if (std::all_of(key.begin(), key.end(), [](std::uint8_t b) { return b == 0; })) {
    refuse(400, std::string("\"") + name + "\" is not a public key");
  }
  return key;
}

}  // namespace

std::string random_hex(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  yarvo_core::random_or_stop(bytes);
  // sodium_bin2hex writes 2*count digits plus a terminating NUL, hence the extra byte, popped
  // afterwards: count 12 gives 24 hex characters.
  std::string hex(count * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  hex.pop_back();
  return hex;
}

// Everything from org_name through just_published is read and written only under `mutex`; http,
// thread and port are set up in the constructor before any request arrives.
struct ReferenceServer::State {
  httplib::Server http;
  std::thread thread;
  int port = 0;

  // Mutable so the const count() and requests() can lock it.
  mutable std::mutex mutex;
  std::optional<std::string> org_name;
  std::map<std::string, User> users;          // by login
  // Tokens never expire; each successful /login adds one more for that login.
  std::map<std::string, std::string> tokens;  // token -> login
  std::vector<StoredItem> items;
  std::int64_t next_user_id = 1;
  std::int64_t next_item_id = 1;
  // The transparent comparator lets count() look up a string_view without building a std::string.
  std::map<std::string, std::size_t, std::less<>> counts;
  std::vector<LoggedRequest> log;
  std::function<void(const std::string&, const Key&)> publish_hook;
  std::function<void(const LoggedRequest&)> reply_hook;
  // Set by /me/pubkey inside the handler; route() takes it out under the lock and hands it to
  // publish_hook after unlocking.
  std::optional<std::pair<std::string, Key>> just_published;

  // Caller's login from "authorization: Bearer <token>"; the lock is held.
  User& caller(const httplib::Request& req) {
    const std::string header = req.get_header_value("Authorization");
    constexpr std::string_view kBearer = "Bearer ";
    // Case-sensitive prefix test: anything other than exactly "Bearer " followed by a known token
    // gives 401.
    if (header.compare(0, kBearer.size(), kBearer) != 0) refuse(401, "missing bearer token");
    auto it = tokens.find(header.substr(kBearer.size()));
    if (it == tokens.end()) refuse(401, "unknown token");
    // Tokens are only issued for logins present in users and users are never removed, so at()
    // finds the entry.
    return users.at(it->second);
  }
  User& admin(const httplib::Request& req) {
    User& user = caller(req);
    // caller() runs first, so a request without a valid token gets 401 rather than 403.
    if (user.role != "admin") refuse(403, "administrators only");
    return user;
  }

  User& add_user(const std::string& login, std::string_view password, const std::string& role, const Key& pub) {
    User user;
    user.id = next_user_id++;
    user.login = login;
    user.password_hash = hash_password(password);
    user.role = role;
    user.pub = pub;
    // A zero key, as POST /users allows, leaves the user unpublished until /me/pubkey.
    user.published = std::any_of(pub.begin(), pub.end(), [](std::uint8_t b) { return b != 0; });
    yarvo_core::random_or_stop(user.s_srv);
    // emplace keeps an existing entry under the same login; callers check for duplicates before
    // calling.
    return users.emplace(login, std::move(user)).first->second;
  }

  // Linear scan in login order; the first published user holding this key wins.
  const User* user_with_key(const Key& pub) const {
    for (const auto& [login, user] : users) {
      if (user.published && user.pub == pub) return &user;
    }
    return nullptr;
  }

  // Every grant is resolved before an id is taken: with three grants and an unknown second
  // recipient it returns 0, stores nothing and leaves next_item_id unchanged.
  std::int64_t store_item(ItemRecord record) {
    StoredItem item;
    for (auto& grant : record.grants) {
      const User* user = user_with_key(grant.recipient_pub);
      if (user == nullptr) return 0;
      item.grants.push_back(StoredGrant{std::move(grant), user->login});
    }
    item.id = next_item_id++;
    item.title = std::move(record.title);
    item.created_at = static_cast<std::int64_t>(std::time(nullptr));
    item.content_nonce = record.content_nonce;
    item.content_ct = std::move(record.content_ct);
    items.push_back(std::move(item));
    return items.back().id;
  }

  // Runs `handler` under the lock and turns its result or refusal into a reply.
  void route(const char* method, const std::string& path,
             std::function<Json(const httplib::Request&, httplib::Response&)> handler) {
    // Requests are logged and the reply hook copied before the handler runs, so refused requests
    // are logged and seen by the hook too; the publish hook is only taken when the handler
    // returned normally.
    auto wrapped = [this, handler](const httplib::Request& req, httplib::Response& res) {
      Json reply;
      std::optional<std::pair<std::string, Key>> published;
      std::function<void(const std::string&, const Key&)> hook;
      std::function<void(const LoggedRequest&)> before;
      try {
        std::lock_guard lock(mutex);
        log.push_back(LoggedRequest{req.method, req.target, req.body});
        before = reply_hook;
        reply = handler(req, res);
        // The hook runs outside the lock, so that it may seed items.
        published = std::exchange(just_published, std::nullopt);
        hook = publish_hook;
      } catch (const Refusal& r) {
        res.status = r.status;
        reply = Json{{"error", r.message}};
      }
      // The body is set before the hooks run, so a blocking reply hook delays a finished reply,
      // and items seeded by the publish hook exist before the publishing client gets its answer.
      res.set_content(reply.dump(), "application/json");
      if (published && hook) hook(published->first, published->second);
      if (before) before(LoggedRequest{req.method, req.target, req.body});
    };
    const std::string full = std::string(kPrefix) + path;
    // Every method other than "GET" is registered as POST.
    if (std::string_view(method) == "GET") {
      http.Get(full, wrapped);
    } else {
      http.Post(full, wrapped);
    }
  }

  void install_routes();
};

void ReferenceServer::State::install_routes() {
  route("POST", "/bootstrap", [this](const httplib::Request& req, httplib::Response&) {
    const Json body = body_object(req);
    const std::string org = text(body, "org_name");
    const std::string login = text(body, "admin_login");
    const std::string password = text(body, "admin_password");
    const Key pub = nonzero_key(body, "admin_pub");
    // Field checks come before the 409 check, so a malformed second bootstrap still gets 400.
    if (org.empty() || login.empty() || password.empty()) refuse(400, "empty name or password");
    if (org_name) refuse(409, "the organisation already exists");
    org_name = org;
    add_user(login, password, "admin", pub);
    return Json{{"ok", true}};
  });

  route("POST", "/login", [this](const httplib::Request& req, httplib::Response&) {
    const Json body = body_object(req);
    const std::string login = text(body, "login");
    const std::string password = text(body, "password");
    auto it = users.find(login);
    // Unknown login and wrong password get the same 401.
    const auto hash = hash_password(password);
    if (it == users.end() || sodium_memcmp(hash.data(), it->second.password_hash.data(), hash.size()) != 0) {
      refuse(401, "wrong login or password");
    }
    std::string token = random_hex(32);
    tokens.emplace(token, login);
    return Json{{"token", token}, {"role", it->second.role}};
  });

  route("POST", "/s-srv", [this](const httplib::Request& req, httplib::Response&) {
    User& user = caller(req);
    // The body carries nothing used but must still be a JSON object.
    body_object(req);
    return Json{{"s_srv", base64_encode(user.s_srv)}};
  });

  route("POST", "/me/pubkey", [this](const httplib::Request& req, httplib::Response&) {
    User& user = caller(req);
    // Replaces any earlier key; grants issued to the old key stop matching in /me/items.
    user.pub = nonzero_key(body_object(req), "pub_id");
    user.published = true;
    just_published.emplace(user.login, user.pub);
    return Json{{"ok", true}};
  });

  route("GET", "/me/items", [this](const httplib::Request& req, httplib::Response&) {
    const User& user = caller(req);
    Json out = Json::array();
    // A user with no published key sees an empty array.
    if (!user.published) return out;
    for (const StoredItem& item : items) {
      auto grant = std::find_if(item.grants.begin(), item.grants.end(),
                                [&](const StoredGrant& g) { return g.grant.recipient_pub == user.pub; });
      if (grant == item.grants.end()) continue;
      out.push_back(Json{{"item_id", item.id},
                         {"title", item.title},
                         {"content_nonce", base64_encode(item.content_nonce)},
                         {"content_ct", base64_encode(item.content_ct)},
                         {"eph_pub", base64_encode(grant->grant.eph_pub)},
                         {"nonce", base64_encode(grant->grant.nonce)},
                         {"sealed_ct", base64_encode(grant->grant.sealed_ct)}});
    }
    return out;
  });

  route("POST", "/users", [this](const httplib::Request& req, httplib::Response&) {
    admin(req);
    const Json body = body_object(req);
    const std::string login = text(body, "login");
    const std::string password = text(body, "password");
    const std::string role = text(body, "role");
    // fixed rather than nonzero_key: a zero key creates the user unpublished.
    const Key pub = fixed<32>(body, "pub_id");
    if (login.empty() || password.empty()) refuse(400, "empty login or password");
    if (role != "admin" && role != "employee") refuse(400, "unknown role");
    if (users.contains(login)) refuse(409, "the login is taken");
    return Json{{"user_id", add_user(login, password, role, pub).id}};
  });

  // The captured group is the login looked up in users.
  route("GET", R"(/users/(.+)/pub)", [this](const httplib::Request& req, httplib::Response&) {
    admin(req);
    auto it = users.find(req.matches[1].str());
    if (it == users.end()) refuse(404, "no such user");
    return Json{{"pub_id", base64_encode(it->second.pub)}};
  });

  route("POST", "/items", [this](const httplib::Request& req, httplib::Response&) {
    admin(req);
    const Json body = body_object(req);
    ItemRecord record;
    record.title = text(body, "title");
    record.content_nonce = fixed<24>(body, "content_nonce");
    record.content_ct = bytes(body, "content_ct");
    // Sixteen bytes is the shortest ciphertext that can carry its authentication tag.
    if (record.content_ct.size() < 16) refuse(400, "\"content_ct\" is shorter than its tag");
    auto grants = body.find("grants");
    if (grants == body.end() || !grants->is_array()) refuse(400, "\"grants\" must be an array");
    for (const Json& g : *grants) {
      if (!g.is_object()) refuse(400, "a grant must be an object");
      record.grants.push_back(ItemRecord::Grant{fixed<32>(g, "recipient_pub"), fixed<32>(g, "eph_pub"),
                                                fixed<24>(g, "nonce"), bytes(g, "sealed_ct", 48)});
    }
    const std::int64_t id = store_item(std::move(record));
    if (id == 0) refuse(400, "a grant names no published user key");
    return Json{{"item_id", id}};
  });

  route("POST", R"(/items/(-?[0-9]+)/revoke)", [this](const httplib::Request& req, httplib::Response&) {
    admin(req);
    const Key recipient = fixed<32>(body_object(req), "recipient_pub");
    std::int64_t id = 0;
    try {
      // The pattern admits negatives and very long numbers; stoll throwing on out-of-range input
      // is answered as a missing item.
      id = std::stoll(req.matches[1].str());
    } catch (...) {
      refuse(404, "no such item");
    }
    auto item = std::find_if(items.begin(), items.end(), [&](const StoredItem& i) { return i.id == id; });
    if (item == items.end()) refuse(404, "no such item");
    // Removes every grant of this item for that recipient; the item itself stays, possibly with no
    // grants.
    const auto removed = std::erase_if(item->grants,
                                       [&](const StoredGrant& g) { return g.grant.recipient_pub == recipient; });
    if (removed == 0) refuse(404, "no such grant");
    return Json{{"ok", true}};
  });

  route("GET", "/org/users", [this](const httplib::Request& req, httplib::Response&) {
    admin(req);
    std::vector<const User*> ordered;
    for (const auto& [login, user] : users) ordered.push_back(&user);
    // The map orders by login; sorting by id lists users in creation order. "revoked" is always
    // false here.
    std::sort(ordered.begin(), ordered.end(), [](const User* a, const User* b) { return a->id < b->id; });
    Json out = Json::array();
    for (const User* user : ordered) {
      out.push_back(Json{
          {"login", user->login}, {"role", user->role}, {"published", user->published}, {"revoked", false}});
    }
    return out;
  });

  route("GET", "/org/items", [this](const httplib::Request& req, httplib::Response&) {
    admin(req);
    Json out = Json::array();
    for (const StoredItem& item : items) {
      Json recipients = Json::array();
      for (const StoredGrant& g : item.grants) recipients.push_back(g.login);
      out.push_back(Json{{"item_id", item.id},
                         {"title", item.title},
                         {"created_at", item.created_at},
                         {"recipients", std::move(recipients)}});
    }
    return out;
  });
}

ReferenceServer::ReferenceServer() : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.http.set_tcp_nodelay(true);
  // Counts by path without the query, under the same mutex, then returns Unhandled so normal
  // routing goes on.
  s.http.set_pre_routing_handler([&s](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(s.mutex);
    ++s.counts[req.method + " " + req.path];
    return httplib::Server::HandlerResponse::Unhandled;
  });
  s.http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // Keeps a body already set, so only requests that matched no route get {"error": "not found"}.
    if (res.body.empty()) res.set_content(Json{{"error", "not found"}}.dump(), "application/json");
  });
  s.install_routes();
  // Binds an ephemeral port on the loopback interface; url() and port() report it.
  s.port = s.http.bind_to_any_port("127.0.0.1");
  if (s.port <= 0) yarvo_core::fatal("reference server", "cannot listen on 127.0.0.1");
  s.thread = std::thread([&s] { s.http.listen_after_bind(); });
  // stop() is lost on a server that has not started its loop yet.
  while (!s.http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ReferenceServer::~ReferenceServer() {
  // stop() ends listen_after_bind on the server thread, which is joined before State is destroyed.
  state_->http.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

std::string ReferenceServer::url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

int ReferenceServer::port() const { return state_->port; }

std::size_t ReferenceServer::count(std::string_view method_and_path) const {
  std::lock_guard lock(state_->mutex);
  // Exact match on "<METHOD> <path>", prefix included; an unseen key gives 0.
  auto it = state_->counts.find(method_and_path);
  return it == state_->counts.end() ? 0 : it->second;
}

ItemRecord item_record(std::string title, const yarvo_core::vault::Item& item) {
  ItemRecord record;
  record.title = std::move(title);
  record.content_nonce = item.content_nonce;
  record.content_ct = item.content_ct;
  // One record grant per wire grant, in the order grants_wire() gives them.
  for (const yarvo_core::vault::GrantWire& g : item.grants_wire()) {
    record.grants.push_back({g.recipient_pub, g.eph_pub, g.nonce, g.sealed_ct});
  }
  return record;
}

std::vector<LoggedRequest> ReferenceServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

std::int64_t ReferenceServer::add_item(ItemRecord item) {
  std::lock_guard lock(state_->mutex);
  // Same recipient rules as POST /items but without its field checks, and no hook runs.
  return state_->store_item(std::move(item));
}

void ReferenceServer::on_publish(std::function<void(const std::string&, const Key&)> hook) {
  std::lock_guard lock(state_->mutex);
  // A request already past its locked section keeps the hook it copied; later requests see this
  // one.
  state_->publish_hook = std::move(hook);
}

void ReferenceServer::before_reply(std::function<void(const LoggedRequest&)> hook) {
  std::lock_guard lock(state_->mutex);
  state_->reply_hook = std::move(hook);
}

}  // namespace yarvo_testing
