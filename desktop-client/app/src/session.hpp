#pragma once
// What enrollment and unlock share: the costs of the device's key derivation and where the credential store
// keeps the device's secrets.
//
// The account password lives in the credential store under service "yarvo", account "yarvo-account-password",
// and the device secret under the account label login + "@" + server (the stored texts, unaltered).

#include <expected>
#include <string>
#include <string_view>

#include "yarvo_core/keywrap.hpp"

namespace yarvo_client_app::session {

using yarvo_core::keywrap::KdfParams;

// The costs of every enrollment and unlock of the program. A key file wrapped under others does not open.
inline constexpr KdfParams kDeviceKdf{262144, 4, 2};

inline constexpr const char* kCredentialService = "yarvo";
inline constexpr const char* kAccountPasswordAccount = "yarvo-account-password";

// The account label of the device secret: login + "@" + server, both texts as they stand.
std::string account_label(std::string_view login, std::string_view server);

// A failed enrollment or unlock: the message the window shows for the step that failed.
inline std::unexpected<std::string> fail(const char* message) { return std::unexpected(std::string(message)); }

}  // namespace yarvo_client_app::session
