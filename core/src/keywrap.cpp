/*
 * Seals a 32-byte identity secret under a key that needs three inputs together. The master secret
 * is stretched by Argon2id with a fresh random salt, then joined with a device secret and s_srv by
 * HKDF into one 32-byte key. wrap draws the salt, derives the key and encrypts with
 * XChaCha20-Poly1305 under a random nonce. unwrap derives the key again from the stored salt and
 * relies on the authentication tag to reject any wrong input. The salt and nonce are kept in
 * WrappedKey beside the ciphertext.
 */
#include "yarvo_core/keywrap.hpp"

#include <sodium.h>

#include <limits>

#include "argon2id.hpp"
#include "sodium_ready.hpp"
#include "yarvo_core/fatal.hpp"
#include "yarvo_core/hkdf.hpp"
#include "yarvo_platform/random.hpp"

namespace yarvo_core::keywrap {
namespace {

constexpr std::uint8_t kSaltLabel[] = {'q', 'o', 'l', 'm', 't', '-', 'b', 'r', 'i', 'x', '-', 'c', '7'};
constexpr std::uint8_t kInfoLabel[] = {'s', 'k', '_', 'i', 'd', '-', 'w', 'r', 'a', 'p'};
constexpr std::size_t kTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;

}  // namespace

bool valid(const KdfParams& p) noexcept {
  // These are the bounds Argon2 accepts: 1 to 2^24 - 1 lanes, at least one pass, and memory of at
  // least 8 times the lane count. For example, p_cost 4 needs m_cost 32 or more.
  return p.p_cost >= 1 && p.p_cost <= 0xFFFFFFu && p.t_cost >= 1 && p.m_cost >= 8 &&
         static_cast<std::uint64_t>(p.m_cost) >= 8ull * p.p_cost;
}

std::expected<SecretArray<32>, CoreError> wrapping_key(std::span<const std::uint8_t> master_secret,
                                                       std::span<const std::uint8_t, 16> salt, Secret32 device_secret,
                                                       Secret32 s_srv, const KdfParams& params) {
  if (!valid(params)) return std::unexpected(CoreError::Crypto);
  // Argon2id takes the password length as a 32-bit value, so a longer master secret is refused
  // rather than cut short.
  if (master_secret.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(CoreError::Crypto);
  }
  ensure_sodium();

  // IKM = Argon2id output || device secret || s_srv; Argon2id writes its
  // output in place, so that output exists in this one buffer only.
  SecretArray<96> ikm;
  if (!argon2id(std::span<std::uint8_t>(ikm.data(), 32), master_secret, salt, {}, {}, params)) {
    return std::unexpected(CoreError::Crypto);
  }

  // ikm is laid out as bytes 0 to 31 for the Argon2id output, 32 to 63 for the device secret and
  // 64 to 95 for s_srv.
  std::copy(device_secret.begin(), device_secret.end(), ikm.data() + 32);
  std::copy(s_srv.begin(), s_srv.end(), ikm.data() + 64);
  SecretArray<32> prk = hkdf::extract(kSaltLabel, ikm.span());
  SecretArray<32> okm;
  // expand fails only above 8160 bytes, so for these 32 bytes this branch is not taken.
  if (!hkdf::expand(prk.span(), kInfoLabel, okm.span())) return std::unexpected(CoreError::Crypto);
  return okm;
}

std::expected<WrappedKey, CoreError> wrap(Secret32 identity_secret, std::span<const std::uint8_t> master_secret,
                                          Secret32 device_secret, Secret32 s_srv, const KdfParams& params) {
  WrappedKey wrapped;
  // The salt must be drawn before the key is derived, because the key depends on it. It is stored
  // so that unwrap can derive the same key.
  if (!yarvo_platform::random_bytes(wrapped.salt)) return std::unexpected(CoreError::Crypto);
  auto key = wrapping_key(master_secret, wrapped.salt, device_secret, s_srv, params);
  if (!key) return std::unexpected(key.error());

  random_or_stop(wrapped.nonce);
  // The ciphertext is the plaintext followed by the Poly1305 tag, with no associated data.
  wrapped.ct.resize(identity_secret.size() + kTag);
  unsigned long long ct_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(wrapped.ct.data(), &ct_len, identity_secret.data(),
                                                 identity_secret.size(), nullptr, 0, nullptr, wrapped.nonce.data(),
                                                 key->data()) != 0) {
    fatal("XChaCha20 encrypt", "encryption refused");
  }
  return wrapped;
}

std::expected<SecretArray<32>, CoreError> unwrap(const WrappedKey& wrapped, std::span<const std::uint8_t> master_secret,
                                                 Secret32 device_secret, Secret32 s_srv, const KdfParams& params) {
  auto key = wrapping_key(master_secret, wrapped.salt, device_secret, s_srv, params);
  if (!key) return std::unexpected(key.error());
  // This is checked before the subtraction below, which would wrap around for a shorter
  // ciphertext.
  if (wrapped.ct.size() < kTag) return std::unexpected(CoreError::Invalid);

  SecretBytes plain(wrapped.ct.size() - kTag);
  unsigned long long plain_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plain_len, nullptr, wrapped.ct.data(),
                                                 wrapped.ct.size(), nullptr, 0, wrapped.nonce.data(),
                                                 key->data()) != 0) {
    // A wrong master secret, device secret, s_srv, salt or nonce fails here, and so does altered
    // ciphertext.
    return std::unexpected(CoreError::Invalid);
  }
  // Only a 32-byte plaintext fits the result, so any other length is Invalid even though it
  // authenticated.
  if (plain_len != 32) return std::unexpected(CoreError::Invalid);
  return SecretArray<32>(std::span<const std::uint8_t, 32>(plain.data(), 32));
}

}  // namespace yarvo_core::keywrap
