#pragma once
// Wrapping of the identity secret under a key derived from three secrets:
// the master secret (typed by the user), the device secret (kept in the
// credential store) and the server secret s_srv.
//
// The arguments are borrowed: none is changed or wiped. Wiped before their
// memory is released, on every path: the Argon2id output, the 96-byte HKDF
// input, HKDF's intermediate key, the wrapping key, and unwrap's decryption
// buffer over its whole size. wrapping_key and unwrap hand out their result
// in a holder that wipes it when destroyed. The derivation's working memory
// is wiped too, and marked to be left out of core dumps and forked children
// while it exists; the stack the derivation used is cleared before it ends.

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "yarvo_core/error.hpp"
#include "yarvo_core/secret.hpp"

namespace yarvo_core::keywrap {

// Argon2id costs. Valid when 1 <= p_cost <= 2^24-1, t_cost >= 1, m_cost >= 8
// and m_cost >= 8 * p_cost.
struct KdfParams {
  std::uint32_t m_cost = 0;  // memory in KiB
  std::uint32_t t_cost = 0;  // passes
  std::uint32_t p_cost = 0;  // lanes
};

bool valid(const KdfParams& params) noexcept;

// The wrapped identity secret. The costs are not part of it.
struct WrappedKey {
  Bytes ct;                              // 32 encrypted bytes followed by the 16-byte tag
  std::array<std::uint8_t, 16> salt{};   // Argon2id salt
  std::array<std::uint8_t, 24> nonce{};  // XChaCha20-Poly1305 nonce
  bool operator==(const WrappedKey&) const = default;
};

using Secret32 = std::span<const std::uint8_t, 32>;

// Argon2id over the master secret and salt, then HKDF-SHA-256 over the
// Argon2id output, the device secret and s_srv. Deterministic.
[[nodiscard]] std::expected<SecretArray<32>, CoreError> wrapping_key(std::span<const std::uint8_t> master_secret,
                                                                     std::span<const std::uint8_t, 16> salt,
                                                                     Secret32 device_secret, Secret32 s_srv,
                                                                     const KdfParams& params);

[[nodiscard]] std::expected<WrappedKey, CoreError> wrap(Secret32 identity_secret,
                                                        std::span<const std::uint8_t> master_secret,
                                                        Secret32 device_secret, Secret32 s_srv,
                                                        const KdfParams& params);

// Invalid when the record does not authenticate or does not open to 32 bytes.
[[nodiscard]] std::expected<SecretArray<32>, CoreError> unwrap(const WrappedKey& wrapped,
                                                               std::span<const std::uint8_t> master_secret,
                                                               Secret32 device_secret, Secret32 s_srv,
                                                               const KdfParams& params);

}  // namespace yarvo_core::keywrap
