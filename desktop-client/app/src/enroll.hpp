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
[[nodiscard]] std::expected<void, std::string> enroll(const std::filesystem::path& data_dir, std::string_view server,
                                                      std::string_view login, std::string_view account_password,
                                                      std::string_view master_secret,
                                                      const KdfParams& params = kDeviceKdf);

}  // namespace yarvo_client_app::session
