#pragma once
// The desktop session: the application state that every window command shares, the data folder with its two
// files, the strength shown by the setup form's meter, enrollment and unlock.
//
// The data folder holds config.json (the server address and login, exactly as given at enrollment) and
// key.json (the wrapped identity secret); the account password lives in the credential store under service
// "yarvo", account "yarvo-account-password", and the device secret under the account label
// login + "@" + server (the stored texts, unaltered). The folder is the user's alone: created with mode
// 0700, its files 0600, and each file replaced by writing a temporary file beside it, flushing it and renaming
// it over the old one, so a failed write leaves the earlier file whole.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "yarvo_client/api.hpp"
#include "yarvo_client/flow.hpp"
#include "yarvo_core/fatal.hpp"
#include "yarvo_core/keywrap.hpp"
#include "yarvo_core/vault.hpp"

namespace yarvo_shell {
class Application;
}

namespace yarvo_client_app {

// One entry as the window sees it.
struct EntryView {
  std::int64_t item_id = 0;
  std::string service;
  std::string login;
  std::string password;

  bool operator==(const EntryView&) const = default;
};

using EntryList = std::optional<std::vector<EntryView>>;

// The optional entry list under the application's one mutex: absent while locked. Whoever reads or changes it
// does so inside with(), which holds the mutex for that and nothing more. A holder that fails while holding
// it leaves the list damaged, and whoever takes the mutex after that stops the program.
class GuardedEntries {
 public:
  template <class F>
  decltype(auto) with(F&& f) const {
    std::lock_guard lock(mutex_);
    if (poisoned_) yarvo_core::fatal("the entry list's lock is poisoned: an earlier holder failed while holding it");
    struct Poison {
      const GuardedEntries& self;
      int uncaught = std::uncaught_exceptions();
      ~Poison() {
        if (std::uncaught_exceptions() > uncaught) self.poisoned_ = true;
      }
    } poison{*this};
    return std::forward<F>(f)(list_);
  }

 private:
  mutable std::mutex mutex_;
  mutable bool poisoned_ = false;
  mutable EntryList list_;
};

struct AppState {
  explicit AppState(std::filesystem::path folder) : data_dir(std::move(folder)) {}

  const std::filesystem::path data_dir;  // fixed at start-up, read without the lock
  GuardedEntries entries;                // absent at start-up
};

// The setup step: registers one AppState whose data folder is the per-user roaming data folder joined with
// the identifier, or "." when that cannot be resolved. It creates nothing and always succeeds.
std::expected<void, std::string> init_state(yarvo_shell::Application& app);

namespace session {

using yarvo_core::keywrap::KdfParams;

// The costs of every enrollment and unlock of the program. A key file wrapped under others does not open.
inline constexpr KdfParams kDeviceKdf{262144, 4, 2};

inline constexpr const char* kCredentialService = "yarvo";
inline constexpr const char* kAccountPasswordAccount = "yarvo-account-password";

// Whether the data folder holds both config.json and key.json, entries of any kind (a folder counts). Only
// their metadata is asked for; an error of any kind counts as a missing file. config.json is asked first and
// key.json only when it exists.
bool is_enrolled(const std::filesystem::path& data_dir);

// ---- config.json ----

// The settings of an enrolled device, exactly as given at enrollment (not trimmed, a trailing "/" kept).
struct Config {
  std::string server;
  std::string login;

  bool operator==(const Config&) const = default;
};

// The text of config.json: {"server":…,"login":…} with no whitespace and no final line break. In the strings
// '"' and '\' are escaped, U+0008/09/0A/0C/0D written \b \t \n \f \r, other characters below U+0020 as
// \u00 and two lower-case hex digits, everything else (non-ASCII included) as its own bytes.
std::string write_config(const Config& config);

// Accepts, with JSON whitespace around it and nothing after it, either
//   an object with the members "server" and "login" once each, strings, in any order, any other member
//   skipped whatever its value as long as it is well-formed JSON (nested to any depth, its strings not
//   checked for UTF-8); the names compared after their escapes are decoded; or
//   an array of exactly two strings, server then login.
// The member names of the object and the two texts must be valid UTF-8. Refuses everything else.
std::optional<Config> read_config(std::string_view text);

// ---- key.json ----

// The compact text of LocalKey::to_json (members in name order: ct, nonce, salt).
std::string write_key_file(const yarvo_client::flow::LocalKey& key);

// One JSON value with whitespace around it, nesting no deeper than 128 levels, UTF-8; a repeated name keeps
// its last value. What the value must hold is for LocalKey::from_json to decide.
std::optional<yarvo_client::api::Json> read_key_file(std::string_view text);

// ---- the files of the data folder ----

// The whole content of a regular file; none for a file that is missing, not a regular file or unreadable.
std::optional<std::string> read_file(const std::filesystem::path& file);

// Creates `folder` and every missing parent with mode 0700 whatever the umask (a folder that exists is
// accepted as it is); false when a component cannot be created or exists as something else.
bool create_private_folder(const std::filesystem::path& folder);

// Replaces folder/name with `content`: written to a new temporary file of mode 0600 in the same folder
// ("." + name + "." and six letters or digits), flushed to stable storage, renamed over the old file, the
// folder flushed. On failure the temporary file is removed and the earlier file, if any, is left whole. The
// temporary files of `name` that an earlier write cut short left behind are removed first; one that another
// write is filling at the same time goes too, and that write fails instead of renaming it.
bool write_file_atomically(const std::filesystem::path& folder, std::string_view name, std::string_view content);

// ---- strength ----

struct StrengthView {
  int level = 1;     // 1 to 4
  std::string text;  // "слишком слабый", "приемлемый", "хороший", "надёжный"
};

// The meter's reading of a candidate master secret, with no user words.
StrengthView strength(std::string_view candidate);

// ---- enrollment and unlock ----

// Sets this device up for `login` on `server`: the master secret is checked against the policy (the login as
// a user word), the account proved by logging in, the account label checked against the credential store's
// limits, the data folder created and the account password stored, and only then a new identity published and
// wrapped; config.json is written, then key.json last. The device counts as enrolled only once key.json is
// written, and nothing is published before every local step that can fail ahead of it has succeeded. On
// failure gives the message of the step, undoing nothing:
//   "Мастер-секрет слишком слабый. Сделайте длиннее и не используйте очевидное."
//   "Не удалось войти: проверьте сервер, логин и пароль."
//   "Не удалось настроить устройство."   a label the store cannot keep (nothing stored), or the new identity
//                                        not published or wrapped
//   "Нет доступа к каталогу данных."
//   "Не сохранить учётные данные в хранилище ОС."
//   "Не сохранить настройку."
//   "Не сохранить ключ."
// The program always passes kDeviceKdf; tests pass cheaper costs.
std::expected<void, std::string> enroll(const std::filesystem::path& data_dir, std::string_view server,
                                        std::string_view login, std::string_view account_password,
                                        std::string_view master_secret, const KdfParams& params = kDeviceKdf);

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
std::expected<Unlocked, std::string> unlock(const std::filesystem::path& data_dir, std::string_view master_secret,
                                            const KdfParams& params = kDeviceKdf);

// One opened item as a view. The payload is read as one JSON value: an object gives each of "service",
// "login", "password" when that member is a string (the last of a repeated name), else the empty text; any
// other JSON value gives three empty texts; a payload that is not JSON becomes the password, read as UTF-8
// with each maximal ill-formed subsequence replaced by one U+FFFD, with empty service and login. The entry is
// destroyed (its payload wiped) before this returns.
EntryView to_entry_view(yarvo_client::flow::Entry entry);

// The compact JSON of a view, members item_id, service, login, password in this order, and of a list of
// them as an array.
std::string entry_view_json(const EntryView& view);
std::string entry_list_json(const std::vector<EntryView>& views);

}  // namespace session
}  // namespace yarvo_client_app
