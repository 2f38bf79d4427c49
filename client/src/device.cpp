#include "yarvo_client/device.hpp"

#include <algorithm>

#include "yarvo_client/base64.hpp"
#include "yarvo_core/fatal.hpp"
#include "yarvo_platform/credential_store.hpp"

namespace yarvo_client::device {
namespace {

namespace store = yarvo_platform::credential_store;

DeviceSecret fresh_secret() {
  DeviceSecret secret;
  yarvo_core::random_or_stop(secret.span());
  return secret;
}

}  // namespace

bool OsKeyring::admits(std::string_view account_label) const {
  return store::admits(service_name_, account_label).has_value();
}

DeviceSecret OsKeyring::get_or_create(std::string_view account_label) {
  // A label the store refuses (one over the account limit, say) gets no
  // stand-in secret: a secret that cannot be kept would leave a key record
  // that never opens again, so it is an unusable store. Callers ask
  // admits() first.
  auto entry = store::Entry::open(service_name_, account_label);
  if (!entry) yarvo_core::fatal("хранилище ОС недоступно", entry.error().message);

  auto text = entry->read();
  if (text) {
    if (auto bytes = api::base64_decode(*text); bytes && bytes->size() == DeviceSecret::size()) {
      DeviceSecret secret;
      std::copy(bytes->begin(), bytes->end(), secret.data());
      return secret;
    }
  } else if (text.error().kind != store::Error::Kind::Missing) {
    // Locked, unlock refused, bus lost: the stored secret may be intact, and
    // replacing it would make the key record unopenable.
    yarvo_core::fatal("хранилище ОС недоступно", text.error().message);
  }

  DeviceSecret secret = fresh_secret();
  if (auto written = entry->write(api::base64_encode(secret.span())); !written) {
    yarvo_core::fatal("не записать секрет устройства", written.error().message);
  }
  return secret;
}

DeviceSecret MemoryDevice::get_or_create(std::string_view account_label) {
  std::lock_guard lock(mutex_);
  if (auto it = keys_.find(account_label); it != keys_.end()) return it->second;
  DeviceSecret secret = fresh_secret();
  keys_.emplace(std::string(account_label), secret);
  return secret;
}

}  // namespace yarvo_client::device
