#pragma once
// Enrollment: setting this device up for an account.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "session.hpp"

namespace yarvo_client_app::session {

// Sets this device up for `login` on `server`: the master secret is checked against the policy (the login as
// a user word), the account proved by logging in, the account label checked against the credential store's
// limits, the data folder made the user's alone (created, or an existing one of the user's set to 0700; one of
// another user refused) and the account password stored, and only then a new identity published and wrapped;
// config.json and key.json are then written together, key.json renamed into place last. The device counts as
// enrolled only once key.json is written, and nothing is published before every local step that can fail ahead
// of it has succeeded. A step that fails after the account password was stored puts the earlier
// account-password entry back (or removes the new one where there was none), and leaves the earlier config.json
// and key.json as they were, so that a device enrolled before for another account stays as it was (for the
// same account the server holds the new public key); the new device secret stays stored. When the earlier files cannot
// be put back (a file system that cannot exchange two names, a disk failing under the renames), the new account
// password stays with the new config.json. On failure gives the message of the step:
//   "Мастер-секрет слишком слабый. Сделайте длиннее и не используйте очевидное."
//   "Не удалось войти: проверьте сервер, логин и пароль."
//   "Не удалось настроить устройство."   a label the store cannot keep (nothing stored), or the new identity
//                                        not published or wrapped
//   "Нет доступа к каталогу данных."     the folder cannot be created, is another user's or cannot be set
//   "Не сохранить учётные данные в хранилище ОС."   the entry cannot be read, created or written
//   "Не сохранить настройку."
//   "Не сохранить ключ."                 also when the folder cannot be flushed after the renames
// The program always passes kDeviceKdf; tests pass cheaper costs.
[[nodiscard]] std::expected<void, std::string> enroll(const std::filesystem::path& data_dir, std::string_view server,
                                                      std::string_view login, std::string_view account_password,
                                                      std::string_view master_secret,
                                                      const KdfParams& params = kDeviceKdf);

}  // namespace yarvo_client_app::session
