/*
 * Test helpers for the desktop Secret Service over D-Bus: each call opens its own service
 * connection, then finds or deletes items by their "service" and "account" attributes, or locks or
 * unlocks the collection behind the "default" alias. A missing service is recorded as a test
 * failure, and the null result goes on to the caller. Unlocking reads YARVO_TEST_KEYRING_PASSWORD
 * and calls gnome-keyring directly, so no prompt appears.
 */
#include "yarvo_testing/secret_service.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace yarvo_testing::secret_service {

// Every helper calls this and unrefs the result itself; a failure is recorded without stopping the
// test, so callers can receive null.
SecretService* service() {
  GError* err = nullptr;
  SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
  if (s == nullptr) {
    ADD_FAILURE() << "no Secret Service: " << (err ? err->message : "?");
    if (err) g_error_free(err);
  }
  return s;
}

Found lookup(const std::string& service_name, const std::string& account) {
  SecretService* s = service();
  // The table owns nothing: the keys are literals and the values point into the caller's strings,
  // which outlive this call.
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(service_name.c_str()));
  g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  GList* items = secret_service_search_sync(
      s, nullptr, attrs, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      nullptr);
  Found found;
  // Every match raises count, but label and secret are overwritten each time, so with two matches
  // they hold the last item's. An item whose secret is not loaded keeps the previous item's
  // secret, or an empty one.
  for (GList* node = items; node != nullptr; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    ++found.count;
    gchar* label = secret_item_get_label(item);
    found.label = label;
    g_free(label);
    if (SecretValue* value = secret_item_get_secret(item)) {
      gsize n = 0;
      const gchar* data = secret_value_get(value, &n);
      found.secret.assign(data, n);
      secret_value_unref(value);
    }
  }
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attrs);
  g_object_unref(s);
  return found;
}

void remove_entry(const std::string& service_name, const std::string& account) {
  SecretService* s = service();
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(service_name.c_str()));
  g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  // Deletes every item that matches both attributes; any error is discarded.
  secret_service_clear_sync(s, nullptr, attrs, nullptr, nullptr);
  g_hash_table_unref(attrs);
  g_object_unref(s);
}

std::string default_collection_path(SecretService* s) {
  gchar* path = secret_service_read_alias_dbus_path_sync(s, "default", nullptr, nullptr);
  // Empty when no "default" alias is set.
  std::string out = path ? path : "";
  g_free(path);
  return out;
}

void lock_default_collection() {
  SecretService* s = service();
  const std::string path = default_collection_path(s);
  const gchar* paths[] = {path.c_str(), nullptr};
  gchar** locked = nullptr;
  // Exactly one path must come back as newly locked.
  ASSERT_EQ(secret_service_lock_dbus_paths_sync(s, paths, nullptr, &locked, nullptr), 1);
  g_strfreev(locked);
  g_object_unref(s);
}

// Unlocks without a prompt, with the test keyring's password, through
// gnome-keyring's own interface.
void unlock_default_collection() {
  const char* password = std::getenv("YARVO_TEST_KEYRING_PASSWORD");
  ASSERT_NE(password, nullptr) << "run under with-keyring.sh";
  SecretService* s = service();
  // A length of -1 takes the password up to its terminating NUL.
  SecretValue* value = secret_value_new(password, -1, "text/plain");
  GVariant* secret = secret_service_encode_dbus_secret(s, value);
  secret_value_unref(value);
  GError* err = nullptr;
  // Passes the collection's object path and the password, encoded for the open session, as one
  // (oayays) secret; -1 uses the default timeout.
  GVariant* reply = g_dbus_connection_call_sync(
      g_dbus_proxy_get_connection(G_DBUS_PROXY(s)), "org.freedesktop.secrets", "/org/freedesktop/secrets",
      "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
      g_variant_new("(o@(oayays))", default_collection_path(s).c_str(), secret), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, &err);
  ASSERT_NE(reply, nullptr) << (err ? err->message : "?");
  g_variant_unref(reply);
  g_object_unref(s);
}

}  // namespace yarvo_testing::secret_service
