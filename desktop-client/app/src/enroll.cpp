#include "enroll.hpp"

#include <optional>
#include <utility>

#include "data_folder.hpp"
#include "settings.hpp"
#include "yarvo_client/api.hpp"
#include "yarvo_client/device.hpp"
#include "yarvo_client/flow.hpp"
#include "yarvo_core/secret_policy.hpp"
#include "yarvo_platform/credential_store.hpp"

namespace yarvo_client_app::session {
namespace {

namespace api = yarvo_client::api;
namespace flow = yarvo_client::flow;
namespace credential_store = yarvo_platform::credential_store;

}  // namespace

std::expected<void, std::string> enroll(const std::filesystem::path& data_dir, std::string_view server,
                                        std::string_view login, std::string_view account_password,
                                        std::string_view master_secret, const KdfParams& params) {
  if (!yarvo_core::secret_policy::check(master_secret, {std::string(login)}))
    return fail("Мастер-секрет слишком слабый. Сделайте длиннее и не используйте очевидное.");
  const Config config{std::string(server), std::string(login)};
  api::Client client(config.server);
  if (!flow::login(client, config.login, account_password))
    return fail("Не удалось войти: проверьте сервер, логин и пароль.");

  // Everything local that can fail comes before the new key is published, so that a failure leaves no
  // published key whose secret exists nowhere. A label the credential store cannot keep (a very long login or
  // server address, a NUL) fails the device step here, before anything is stored or published.
  yarvo_client::device::OsKeyring keyring(kCredentialService);
  const std::string label = account_label(config.login, config.server);
  if (!keyring.admits(label)) return fail("Не удалось настроить устройство.");
  if (!create_private_folder(data_dir)) return fail("Нет доступа к каталогу данных.");
  {
    auto entry = credential_store::Entry::open(kCredentialService, kAccountPasswordAccount);
    if (!entry || !entry->write(account_password)) return fail("Не сохранить учётные данные в хранилище ОС.");
  }
  std::optional<flow::LocalKey> local_key;
  {
    auto enrolled = flow::enroll_device(client, label, yarvo_core::bytes_of(master_secret), keyring, params);
    if (!enrolled) return fail("Не удалось настроить устройство.");
    local_key = std::move(enrolled->local_key);
  }  // the new identity is wiped here

  // key.json goes last: until it is written the device does not count as enrolled.
  if (!write_file_atomically(data_dir, kConfigFile, write_config(config))) return fail("Не сохранить настройку.");
  if (!write_file_atomically(data_dir, kKeyFile, write_key_file(*local_key))) return fail("Не сохранить ключ.");
  return {};
}

}  // namespace yarvo_client_app::session
