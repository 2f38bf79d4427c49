/*
 * Implements HKDF over HMAC-SHA-256 in its two steps. extract hashes the input keying material
 * under the salt into a 32-byte pseudorandom key. expand stretches that key, bound to an info
 * label, into any length up to 8160 bytes. Callers run extract first and pass its result to
 * expand.
 */
#include "yarvo_core/hkdf.hpp"

#include <sodium.h>

#include <algorithm>

namespace yarvo_core::hkdf {
namespace {

// libsodium declares its HMAC inputs non-null even when their length is zero.
const std::uint8_t* nonnull(std::span<const std::uint8_t> bytes) {
  static const std::uint8_t none = 0;
  return bytes.empty() ? &none : bytes.data();
}

}  // namespace

SecretArray<32> extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm) {
  crypto_auth_hmacsha256_state state;
  SecretArray<32> prk;
  crypto_auth_hmacsha256_init(&state, nonnull(salt), salt.size());
  crypto_auth_hmacsha256_update(&state, nonnull(ikm), ikm.size());
  crypto_auth_hmacsha256_final(&state, prk.data());
  sodium_memzero(&state, sizeof state);
  return prk;
}

bool expand(std::span<const std::uint8_t, 32> prk, std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
  // The block counter is one byte, so the output holds at most 255 blocks of 32 bytes and the
  // counter never wraps. An empty out runs no block and returns true.
  if (out.size() > 255 * 32) return false;
  SecretArray<32> block;  // T(i)
  std::size_t done = 0;
  for (std::uint8_t counter = 1; done < out.size(); ++counter) {
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, prk.data(), prk.size());
    // T(1) has no earlier block to hash. From T(2) on, the previous block comes first. For
    // example, 40 bytes take all of T(1) and the first 8 bytes of T(2).
    if (counter > 1) crypto_auth_hmacsha256_update(&state, block.data(), block.size());
    crypto_auth_hmacsha256_update(&state, nonnull(info), info.size());
    crypto_auth_hmacsha256_update(&state, &counter, 1);
    crypto_auth_hmacsha256_final(&state, block.data());
    sodium_memzero(&state, sizeof state);
    const std::size_t take = std::min<std::size_t>(32, out.size() - done);
    std::copy_n(block.data(), take, out.data() + done);
    done += take;
  }
  return true;
}

}  // namespace yarvo_core::hkdf
