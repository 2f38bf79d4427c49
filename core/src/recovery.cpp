/*
 * Shamir secret sharing of a 32-byte secret over GF(2^8), one byte at a time. For each secret
 * byte, split draws a fresh random polynomial of degree threshold - 1 with that byte as its
 * constant term, and evaluates it at x = 1 to count. Each share is its x followed by the 32
 * values. combine interpolates at x = 0 from the shares it is given. It checks only their shape
 * and that the identifiers are distinct and non-zero. No threshold is stored, so too few shares
 * yield other bytes rather than an error.
 */
#include "yarvo_core/recovery.hpp"

#include <array>
#include <cstddef>

#include "yarvo_core/fatal.hpp"

namespace yarvo_core::recovery {
namespace {

constexpr std::size_t secret_size = 32;

// Multiplication in GF(2^8) mod x^8 + x^4 + x^3 + x + 1, with masks in place
// of branches and tables so that its timing does not depend on the operands.
std::uint8_t gf_mul(std::uint8_t a, std::uint8_t b) noexcept {
  std::uint8_t product = 0;
  for (int bit = 0; bit < 8; ++bit) {
    // Adds a to the product where b's low bit is set, then doubles a, reducing by 0x1B when bit 7
    // carries out. For example, a = 0x80 and b = 0x02 give 0x1B.
    product ^= static_cast<std::uint8_t>(a & -(b & 1));
    b = static_cast<std::uint8_t>(b >> 1);
    const auto carry = static_cast<std::uint8_t>(-(a >> 7));
    a = static_cast<std::uint8_t>((a << 1) ^ (0x1B & carry));
  }
  return product;
}

// a^254, the inverse of a non-zero element.
std::uint8_t gf_inv(std::uint8_t a) noexcept {
  std::uint8_t result = 1;
  std::uint8_t power = a;
  // Uses square-and-multiply. The non-zero elements form a group of order 255, so a^254 · a = 1.
  // The input 0 maps to 0.
  for (int e = 254; e > 0; e >>= 1) {
    if (e & 1) result = gf_mul(result, power);
    power = gf_mul(power, power);
  }
  return result;
}

}  // namespace

std::expected<std::vector<Share>, CoreError> split(std::span<const std::uint8_t, 32> secret, std::uint8_t threshold,
                                                   std::uint8_t count) {
  if (threshold < 2 || count < threshold) return std::unexpected(CoreError::Invalid);

  std::vector<Share> shares(count);
  for (std::size_t k = 0; k < count; ++k) {
    shares[k].reserve(1 + secret_size);
    shares[k].push_back(static_cast<std::uint8_t>(k + 1));
  }

  // coefficients[0] is the secret byte, the rest are drawn for this byte alone.
  SecretBytes coefficients(threshold);
  for (std::size_t j = 0; j < secret_size; ++j) {
    coefficients[0] = secret[j];
    random_or_stop(std::span<std::uint8_t>(coefficients).subspan(1));
    for (std::size_t k = 0; k < count; ++k) {
      const auto x = static_cast<std::uint8_t>(k + 1);
      std::uint8_t y = 0;
      // Evaluates by Horner's rule from the top coefficient. With threshold 2, coefficients {s, r}
      // and x = 1, this gives y = r ^ s.
      for (std::size_t c = threshold; c-- > 0;) y = static_cast<std::uint8_t>(gf_mul(y, x) ^ coefficients[c]);
      shares[k].push_back(y);
    }
  }
  return shares;
}

std::expected<SecretArray<32>, CoreError> combine(std::span<const Share> shares) {
  if (shares.size() < 2 || shares[0].size() < 2) return std::unexpected(CoreError::Crypto);
  const std::size_t length = shares[0].size();
  std::array<bool, 256> seen{};
  for (const Share& share : shares) {
    if (share.size() != length) return std::unexpected(CoreError::Crypto);
    const std::uint8_t x = share[0];
    // Identifier 0 is the point that holds the secret itself, and a repeated identifier would make
    // a denominator zero.
    if (x == 0 || seen[x]) return std::unexpected(CoreError::Crypto);
    seen[x] = true;
  }
  if (length != 1 + secret_size) return std::unexpected(CoreError::Crypto);

  // The Lagrange basis at 0 depends only on the public identifiers.
  std::vector<std::uint8_t> basis(shares.size());
  for (std::size_t i = 0; i < shares.size(); ++i) {
    std::uint8_t numerator = 1;
    std::uint8_t denominator = 1;
    for (std::size_t m = 0; m < shares.size(); ++m) {
      if (m == i) continue;
      numerator = gf_mul(numerator, shares[m][0]);
      // Subtraction in GF(2^8) is XOR. Distinct identifiers keep every factor non-zero, and so the
      // denominator too.
      denominator = gf_mul(denominator, static_cast<std::uint8_t>(shares[m][0] ^ shares[i][0]));
    }
    basis[i] = gf_mul(numerator, gf_inv(denominator));
  }

  SecretArray<32> secret;
  for (std::size_t p = 1; p < length; ++p) {
    std::uint8_t value = 0;
    for (std::size_t i = 0; i < shares.size(); ++i) value ^= gf_mul(shares[i][p], basis[i]);
    secret[p - 1] = value;
  }
  return secret;
}

}  // namespace yarvo_core::recovery
