#pragma once
// Unlock: opening the vault of an enrolled device for its master secret.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "entry_view.hpp"
#include "session.hpp"
#include "yarvo_client/api.hpp"
#include "yarvo_core/vault.hpp"

namespace yarvo_client_app::session {

// What a successful unlock gives: the logged-in client, the unwrapped identity and the opened entries, in the
// order the server listed them.
struct Unlocked {
  yarvo_client::api::Client client;
  yarvo_core::vault::Identity identity;
  std::vector<EntryView> entries;
};

// Opens the vault for `master_secret`: reads config.json and key.json and the account password (nothing is
// sent before all three are read), logs in, unwraps the identity and lists the items. Nothing is cached
// between calls. On failure gives one message:
//   "Устройство не настроено."                             a file cannot be read (missing, not a file, no access)
//   "Повреждена настройка."                                config.json refused
//   "Повреждён ключ."                                      key.json not JSON or not a key record
//   "Не найдены учётные данные устройства."                the account password cannot be read
//   "Сервер недоступен или учётные данные изменились."     login failed
//   "Неверный мастер-секрет."                              the identity does not unwrap (any cause, a stored
//                                                          label the credential store cannot keep included)
//   "Не удалось получить записи."                          the items cannot be fetched or read
[[nodiscard]] std::expected<Unlocked, std::string> unlock(const std::filesystem::path& data_dir,
                                                          std::string_view master_secret,
                                                          const KdfParams& params = kDeviceKdf);

}  // namespace yarvo_client_app::session
