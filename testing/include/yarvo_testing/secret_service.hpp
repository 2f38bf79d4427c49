#pragma once
// Direct access to the session's Secret Service, for tests that arrange or check what the credential store
// holds (run them under testing/with-keyring.sh). Failures are reported as GoogleTest failures.

#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <cstddef>
#include <string>

namespace yarvo_testing::secret_service {

// The service, or null after a reported failure; the caller unrefs it.
SecretService* service();

struct Found {
  std::size_t count = 0;
  std::string label;
  std::string secret;
};

// The items with the attributes service and account, as the service sees them (locked ones included).
Found lookup(const std::string& service_name, const std::string& account);

// Deletes every item with these attributes.
void remove_entry(const std::string& service_name, const std::string& account);

std::string default_collection_path(SecretService* s);

// Locks the default collection; unlocks it again without a prompt with the keyring's password from
// YARVO_TEST_KEYRING_PASSWORD (set by with-keyring.sh).
void lock_default_collection();
void unlock_default_collection();

}  // namespace yarvo_testing::secret_service
