#pragma once
// HKDF with SHA-256 (RFC 5869) over libsodium's HMAC-SHA-256.

#include <cstdint>
#include <span>

#include "yarvo_core/secret.hpp"

namespace yarvo_core::hkdf {

SecretArray<32> extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm);

// Fills `out` (at most 255 * 32 bytes) from the pseudorandom key and `info`.
// Returns false, writing nothing, when `out` is longer than that.
[[nodiscard]] bool expand(std::span<const std::uint8_t, 32> prk, std::span<const std::uint8_t> info,
                          std::span<std::uint8_t> out);

}  // namespace yarvo_core::hkdf
