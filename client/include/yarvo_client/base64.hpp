#pragma once
// Base64 as the vault protocol writes keys, nonces and ciphertexts.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "yarvo_core/secret.hpp"

namespace yarvo_client::api {

// Standard base64 (RFC 4648 alphabet, "=" padding).
std::string base64_encode(std::span<const std::uint8_t> bytes);
// Canonical decoding only: exact padding, no character outside the alphabet,
// zero unused bits. The empty text decodes to no bytes.
[[nodiscard]] std::optional<yarvo_core::Bytes> base64_decode(std::string_view text);

}  // namespace yarvo_client::api
