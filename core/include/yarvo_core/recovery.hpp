#pragma once
// Shamir secret sharing of a 32-byte secret over GF(2^8) (reduction
// polynomial 0x11B), one byte of the secret at a time.
//
// A share is 33 bytes: its identifier x (1 to n), then f_j(x) for every
// secret byte j, where f_j has the secret byte as its constant term and
// t - 1 random coefficients.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "yarvo_core/error.hpp"
#include "yarvo_core/secret.hpp"

namespace yarvo_core::recovery {

using Share = SecretBytes;

// n shares ordered by identifier 1 to n, of which any `threshold` give the
// secret back. Invalid when threshold < 2 or count < threshold. Stops the
// program with "csprng" when the random source fails.
[[nodiscard]] std::expected<std::vector<Share>, CoreError> split(std::span<const std::uint8_t, 32> secret,
                                                                 std::uint8_t threshold, std::uint8_t count);

// The secret interpolated from every given share, in any order. Crypto for
// fewer than 2 shares, a first share under 2 bytes, unequal lengths, an
// identifier 0, a repeated identifier, or shares that are not 33 bytes.
// The threshold is not known here: too few shares, or shares of different
// splits, give 32 wrong bytes and no error.
[[nodiscard]] std::expected<SecretArray<32>, CoreError> combine(std::span<const Share> shares);

}  // namespace yarvo_core::recovery
