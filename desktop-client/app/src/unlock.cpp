/*
 * Opens an enrolled vault. It reads config.json and key.json and takes the account password from
 * the credential store, then logs in to the configured server. It unwraps the identity with the
 * master secret and the device secret kept under the account label, and finally lists the items
 * and decodes them into views. Every local read comes before any request, and each failed step
 * returns its own message.
 */
#include "unlock.hpp"

#include <utility>

#include "data_folder.hpp"
#include "settings.hpp"
#include "yarvo_client/device.hpp"
#include "yarvo_client/flow.hpp"
#include "yarvo_platform/credential_store.hpp"

namespace yarvo_client_app::session {
namespace {

namespace api = yarvo_client::api;
namespace flow = yarvo_client::flow;
namespace credential_store = yarvo_platform::credential_store;

}  // namespace

std::expected<Unlocked, std::string> unlock(const std::filesystem::path& data_dir, std::string_view master_secret,
                                            const KdfParams& params) {
  auto config_text = read_file(data_dir / kConfigFile);
  if (!config_text) return fail("Устройство не настроено.");
  auto config = read_config(*config_text);
  if (!config) return fail("Повреждена настройка.");
  auto key_text = read_file(data_dir / kKeyFile);
  if (!key_text) return fail("Устройство не настроено.");
  auto key_value = read_key_file(*key_text);
  if (!key_value) return fail("Повреждён ключ.");
  auto local_key = flow::LocalKey::from_json(*key_value);
  if (!local_key) return fail("Повреждён ключ.");

  std::string account_password;
  {
    auto entry = credential_store::Entry::open(kCredentialService, kAccountPasswordAccount);
    // A store entry that cannot be opened carries its error into the read result, so both failures
    // give the same message.
    auto read = entry ? entry->read() : std::unexpected(entry.error());
    if (!read) return fail("Не найдены учётные данные устройства.");
    account_password = std::move(*read);
  }

  api::Client client(config->server);
  if (!flow::login(client, config->login, account_password))
    return fail("Сервер недоступен или учётные данные изменились.");

  // The keyring and label live only inside this lambda, while the identity is unwrapped.
  auto identity = [&]() -> api::Result<yarvo_core::vault::Identity> {
    yarvo_client::device::OsKeyring keyring(kCredentialService);
    const std::string label = account_label(config->login, config->server);
    // A label the store cannot keep (a config.json edited by hand) has no device secret to unwrap with.
    if (!keyring.admits(label)) return std::unexpected(api::ApiError::failed());
    return flow::unlock(client, label, *local_key, yarvo_core::bytes_of(master_secret), keyring, params);
  }();
  // Any unwrap failure, including a label the store refuses, reads as a wrong master secret.
  if (!identity) return fail("Неверный мастер-секрет.");

  auto items = flow::list_items(client, *identity);
  if (!items) return fail("Не удалось получить записи.");
  std::vector<EntryView> views;
  views.reserve(items->size());
  // Each entry is moved in, so its payload is wiped as it is converted.
  for (flow::Entry& entry : *items) views.push_back(to_entry_view(std::move(entry)));
  return Unlocked{std::move(client), std::move(*identity), std::move(views)};
}

}  // namespace yarvo_client_app::session
