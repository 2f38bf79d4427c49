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

  // The account password is stored before the key is published, and the earlier entry is put back when a later
  // step fails (or the new one removed where there was none): the password goes to the server that config.json
  // names, so the entry stays with the earlier config.json and key.json. An earlier entry that cannot be read
  // could not be put back: the store counts as one that cannot keep the password.
  auto entry = credential_store::Entry::open(kCredentialService, kAccountPasswordAccount);
  if (!entry) return fail("Не сохранить учётные данные в хранилище ОС.");
  auto earlier = entry->read();
  if (!earlier && earlier.error().kind != credential_store::Error::Kind::Missing)
    return fail("Не сохранить учётные данные в хранилище ОС.");
  if (!entry->write(account_password)) return fail("Не сохранить учётные данные в хранилище ОС.");
  // A failure to put it back leaves the new password, as no undo would; the step's message stands.
  auto undo = [&](const char* message) {
    if (earlier) (void)entry->write(*earlier);
    else (void)entry->remove();
    return fail(message);
  };

  std::optional<flow::LocalKey> local_key;
  {
    auto enrolled = flow::enroll_device(client, label, yarvo_core::bytes_of(master_secret), keyring, params);
    if (!enrolled) return undo("Не удалось настроить устройство.");
    local_key = std::move(enrolled->local_key);
  }  // the new identity is wiped here

  // Both files are written before either replaces its earlier one, config.json renamed first and key.json
  // last: until key.json is there the device does not count as enrolled, and a process ended between the two
  // renames leaves the new config.json beside the new account password, which then goes to the server it
  // belongs to. When a failure puts the earlier files back, the earlier password goes back with them; when it
  // cannot, the new password stays with the new config.json.
  const std::string config_text = write_config(config);
  const std::string key_text = write_key_file(*local_key);
  auto written = write_files_atomically(data_dir, {kConfigFile, config_text}, {kKeyFile, key_text});
  if (!written) {
    const char* message = written.error().file == 0 ? "Не сохранить настройку." : "Не сохранить ключ.";
    return written.error().earlier_kept ? undo(message) : fail(message);
  }
  return {};
}

}  // namespace yarvo_client_app::session
