// The credential store over the Secret Service (libsecret, D-Bus).

#include "yarvo_platform/credential_store.hpp"

// The object-path calls (secret-paths.h) are the ones the library marks as
// subject to change; they have kept their form since libsecret 0.8.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <memory>
#include <optional>

#include "yarvo_platform/utf8.hpp"

namespace yarvo_platform::credential_store {
namespace {

const SecretSchema* schema() {
  static const SecretSchema value = [] {
    SecretSchema s{};
    s.name = "ru.zelv.yarvo.Credential";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0].name = "service";
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    s.attributes[1].name = "account";
    s.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return &value;
}

constexpr char kText[] = "text/plain";

struct GErrorFree {
  void operator()(GError* e) const noexcept { g_error_free(e); }
};
struct GObjectUnref {
  void operator()(gpointer o) const noexcept { g_object_unref(o); }
};
struct HashUnref {
  void operator()(GHashTable* h) const noexcept { g_hash_table_unref(h); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const noexcept { secret_value_unref(v); }
};
struct ItemListFree {
  void operator()(GList* l) const noexcept { g_list_free_full(l, g_object_unref); }
};
struct PathsFree {
  void operator()(gchar** paths) const noexcept { g_strfreev(paths); }
};
using PathsPtr = std::unique_ptr<gchar*, PathsFree>;

bool empty(const PathsPtr& paths) noexcept { return !paths || *paths.get() == nullptr; }

using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;

std::unexpected<Error> fail(Error::Kind kind, std::string message) {
  return std::unexpected(Error{kind, std::move(message)});
}

std::unexpected<Error> fail(Error::Kind kind, GError* raw, std::string_view fallback) {
  ErrorPtr err(raw);
  return fail(kind, err ? std::string(err->message) : std::string(fallback));
}

// The shared Secret Service proxy on the session bus. The bus connection
// is told not to end the process when it closes: a lost bus is a store
// that cannot be used, reported to the caller.
std::expected<ServicePtr, Error> connect() {
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  if (bus == nullptr) return fail(Error::Kind::Unavailable, raw, "no session bus");
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  const bool closed = g_dbus_connection_is_closed(bus);
  g_object_unref(bus);
  if (closed) return fail(Error::Kind::Unavailable, "the session bus is closed");

  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
  if (service == nullptr) return fail(Error::Kind::Unavailable, raw, "no Secret Service");
  ServicePtr owned(service);
  GDBusConnection* used = g_dbus_proxy_get_connection(G_DBUS_PROXY(service));
  if (used == nullptr || g_dbus_connection_is_closed(used)) {
    return fail(Error::Kind::Unavailable, "the session bus is closed");
  }
  return owned;
}

std::unique_ptr<GHashTable, HashUnref> attributes(const std::string& service, const std::string& account) {
  return std::unique_ptr<GHashTable, HashUnref>(secret_attributes_build(schema(), "service", service.c_str(), "account",
                                                                        account.c_str(), nullptr));
}

// Names travel as D-Bus strings (and on Windows as UTF-16): they must be
// UTF-8 without NUL, or two accounts could name one credential.
bool usable_name(std::string_view name) noexcept {
  return name.find('\0') == std::string_view::npos && utf8::is_valid(name);
}

// The text a secret holds, if its content type says it is text.
std::optional<std::string> text_of(SecretValue* value) {
  if (value == nullptr) return std::nullopt;
  const gchar* type = secret_value_get_content_type(value);
  if (type == nullptr || std::string_view(type) != kText) return std::nullopt;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  return std::string(bytes, length);
}

// A read where the search found locked items: through item proxies, which
// ask a locked collection to unlock itself. When that is refused or
// impossible its items stay locked, which is an unusable store and never a
// missing credential.
std::expected<std::string, Error> read_unlocking(SecretService* service, GHashTable* attrs) {
  GError* raw = nullptr;
  std::unique_ptr<GList, ItemListFree> items(secret_service_search_sync(
      service, schema(), attrs,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &raw));
  if (raw != nullptr) return fail(Error::Kind::Unavailable, raw, "search failed");
  if (!items) return fail(Error::Kind::Missing, "no such credential");

  bool locked = false;
  for (GList* node = items.get(); node != nullptr; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    if (secret_item_get_locked(item)) {
      locked = true;
      continue;
    }
    std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
    if (auto text = text_of(value.get())) return *text;
  }
  if (locked) return fail(Error::Kind::Unavailable, "the credential store is locked");
  return fail(Error::Kind::Missing, "the credential holds no text");
}

}  // namespace

std::expected<void, Error> admits(std::string_view service, std::string_view account) {
  if (!usable_name(service) || !usable_name(account)) {
    return fail(Error::Kind::Refused, "the service or account name is not UTF-8 text");
  }
  if (account.size() > kMaxAccountBytes) {
    return fail(Error::Kind::Refused, "the account name is longer than 513 bytes");
  }
  const std::size_t target = account.size() + 1 + service.size();
  if (target == 0 || target > kMaxTargetBytes) {
    return fail(Error::Kind::Refused, "the target name is empty or longer than 32767 bytes");
  }
  return {};
}

std::expected<Entry, Error> Entry::open(std::string_view service, std::string_view account) {
  if (auto admitted = admits(service, account); !admitted) return std::unexpected(admitted.error());
  auto connected = connect();
  if (!connected) return std::unexpected(connected.error());
  return Entry{std::string(service), std::string(account)};
}

std::expected<std::string, Error> Entry::read() const {
  auto service = connect();
  if (!service) return std::unexpected(service.error());
  SecretService* proxy = service.value().get();

  // By object paths, not item proxies: a search and one request for the
  // secrets, where proxies would ask each item for its properties as well.
  // A locked item takes the slower way, which asks for it to be unlocked
  // (libsecret's unlock by path leaks its prompt).
  auto attrs = attributes(service_, account_);
  GError* raw = nullptr;
  gchar** found_unlocked = nullptr;
  gchar** found_locked = nullptr;
  if (!secret_service_search_for_dbus_paths_sync(proxy, schema(), attrs.get(), nullptr, &found_unlocked, &found_locked,
                                                 &raw)) {
    return fail(Error::Kind::Unavailable, raw, "search failed");
  }
  const PathsPtr unlocked(found_unlocked), locked(found_locked);
  if (!empty(locked)) return read_unlocking(proxy, attrs.get());
  if (empty(unlocked)) return fail(Error::Kind::Missing, "no such credential");

  std::unique_ptr<GHashTable, HashUnref> secrets(
      secret_service_get_secrets_for_dbus_paths_sync(proxy, const_cast<const gchar**>(unlocked.get()), nullptr, &raw));
  if (raw != nullptr) return fail(Error::Kind::Unavailable, raw, "the secrets could not be read");
  for (gchar** path = unlocked.get(); secrets && *path != nullptr; ++path) {
    auto* value = static_cast<SecretValue*>(g_hash_table_lookup(secrets.get(), *path));
    if (auto text = text_of(value)) return *text;
  }
  return fail(Error::Kind::Missing, "the credential holds no text");
}

std::expected<void, Error> Entry::write(std::string_view secret) const {
  const std::optional<std::size_t> units = utf8::utf16_units(secret);
  if (!units) return fail(Error::Kind::Refused, "the secret is not UTF-8 text");
  if (*units > kMaxSecretUtf16Units) {
    return fail(Error::Kind::Refused, "the secret is longer than 1280 UTF-16 code units");
  }
  auto service = connect();
  if (!service) return std::unexpected(service.error());

  auto attrs = attributes(service_, account_);
  std::unique_ptr<SecretValue, ValueUnref> value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()),
                                                                  kText));
  const std::string label = target();
  GError* raw = nullptr;
  // An item with the same attributes in the collection is replaced.
  if (!secret_service_store_sync(service.value().get(), schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                 value.get(), nullptr, &raw)) {
    return fail(Error::Kind::Unavailable, raw, "the credential could not be stored");
  }
  return {};
}

std::expected<void, Error> Entry::remove() const {
  auto service = connect();
  if (!service) return std::unexpected(service.error());
  auto attrs = attributes(service_, account_);
  GError* raw = nullptr;
  // False without an error when nothing matched.
  if (!secret_service_clear_sync(service.value().get(), schema(), attrs.get(), nullptr, &raw) && raw != nullptr) {
    return fail(Error::Kind::Unavailable, raw, "the credential could not be removed");
  }
  return {};
}

}  // namespace yarvo_platform::credential_store
