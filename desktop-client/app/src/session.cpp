#include "session.hpp"

#include <sys/stat.h>

#include <array>

#include "text.hpp"
#include "yarvo_client/device.hpp"
#include "yarvo_core/secret_policy.hpp"
#include "yarvo_platform/credential_store.hpp"

namespace yarvo_client_app {

namespace session {
namespace {

namespace api = yarvo_client::api;
namespace flow = yarvo_client::flow;
namespace credential_store = yarvo_platform::credential_store;

constexpr const char* kConfigFile = "config.json";
constexpr const char* kKeyFile = "key.json";

std::string account_label(std::string_view login, std::string_view server) {
  std::string label(login);
  label += '@';
  label += server;
  return label;
}

bool has_entry(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::unexpected<std::string> fail(const char* message) { return std::unexpected(std::string(message)); }

}  // namespace

bool is_enrolled(const std::filesystem::path& data_dir) {
  return has_entry(data_dir / kConfigFile) && has_entry(data_dir / kKeyFile);
}

StrengthView strength(std::string_view candidate) {
  static constexpr std::array<const char*, 4> texts{"слишком слабый", "приемлемый", "хороший", "надёжный"};
  auto s = static_cast<std::size_t>(yarvo_core::secret_policy::estimate(candidate));
  return {static_cast<int>(s) + 1, texts[s]};
}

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
    auto read = entry ? entry->read() : std::unexpected(entry.error());
    if (!read) return fail("Не найдены учётные данные устройства.");
    account_password = std::move(*read);
  }

  api::Client client(config->server);
  if (!flow::login(client, config->login, account_password))
    return fail("Сервер недоступен или учётные данные изменились.");

  auto identity = [&]() -> api::Result<yarvo_core::vault::Identity> {
    yarvo_client::device::OsKeyring keyring(kCredentialService);
    const std::string label = account_label(config->login, config->server);
    // A label the store cannot keep (a config.json edited by hand) has no device secret to unwrap with.
    if (!keyring.admits(label)) return std::unexpected(api::ApiError::failed());
    return flow::unlock(client, label, *local_key, yarvo_core::bytes_of(master_secret), keyring, params);
  }();
  if (!identity) return fail("Неверный мастер-секрет.");

  auto items = flow::list_items(client, *identity);
  if (!items) return fail("Не удалось получить записи.");
  std::vector<EntryView> views;
  views.reserve(items->size());
  for (flow::Entry& entry : *items) views.push_back(to_entry_view(std::move(entry)));
  return Unlocked{std::move(client), std::move(*identity), std::move(views)};
}

EntryView to_entry_view(yarvo_client::flow::Entry entry) {
  const flow::Entry owned = std::move(entry);  // wiped as this returns
  EntryView view;
  view.item_id = owned.item_id;
  std::string_view payload(reinterpret_cast<const char*>(owned.plaintext.data()), owned.plaintext.size());
  if (auto value = api::parse_json(payload)) {
    if (value->is_object()) {
      for (auto [name, field] : {std::pair{"service", &view.service}, std::pair{"login", &view.login},
                                 std::pair{"password", &view.password}}) {
        auto it = value->find(name);
        if (it != value->end() && it->is_string()) *field = it->get<std::string>();
      }
    }
  } else {
    view.password = text::repaired_utf8(payload);
  }
  return view;
}

std::string entry_view_json(const EntryView& view) {
  std::string out = "{\"item_id\":" + std::to_string(view.item_id) + ",\"service\":";
  text::append_json_string(out, view.service);
  out += ",\"login\":";
  text::append_json_string(out, view.login);
  out += ",\"password\":";
  text::append_json_string(out, view.password);
  out += '}';
  return out;
}

std::string entry_list_json(const std::vector<EntryView>& views) {
  std::string out = "[";
  for (std::size_t i = 0; i < views.size(); ++i) {
    if (i > 0) out += ',';
    out += entry_view_json(views[i]);
  }
  out += ']';
  return out;
}

}  // namespace session
}  // namespace yarvo_client_app
