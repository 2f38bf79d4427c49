#pragma once
// X25519 (RFC 7748) of one secret scalar with many public points, exactly as
// libsodium's crypto_scalarmult computes it: the scalar clamped, the top bit
// of each point ignored, a point at or above the prime taken as it is, and a
// result of all zeros (the point is of small order) counted as a failure.
//
// Every point meets the same scalar, so the ladders of several points take
// the same steps and run side by side, one point to each lane of a vector:
// eight at a time where the processor has AVX-512 IFMA. Elsewhere each point
// goes through libsodium. Every form gives the same bytes.

#include <cstddef>
#include <cstdint>
#include <span>

#include "yarvo_core/secret.hpp"
#include "yarvo_core/vault.hpp"

namespace yarvo_core::vault {

// `Best` is the one the vault uses: IFMA where the processor has it,
// libsodium one point after the other elsewhere.
enum class X25519Form { Best, Sodium, Ifma };

bool available(X25519Form form) noexcept;

// shared[i] = X25519(scalar, points[i]) and ok[i] whether it is not all
// zeros (where it is, shared[i] holds the zeros). The three spans must have
// one size. False, with nothing written, when the form is not available here.
// The clamped scalar and every intermediate value the code keeps in memory
// are wiped before the call returns.
bool x25519_each(X25519Form form, std::span<const std::uint8_t, 32> scalar,
                 std::span<const PublicKey> points, std::span<SecretArray<32>> shared,
                 std::span<bool> ok);

#if defined(__x86_64__)
constexpr std::size_t kIfmaLanes = 8;

// The eight-lane ladder; only where the processor supports AVX-512F and IFMA.
// `clamped` is the scalar already clamped; out[i] = X25519(clamped, points[i]).
void x25519_ifma8(const std::uint8_t clamped[32], const std::uint8_t points[kIfmaLanes][32],
                  std::uint8_t out[kIfmaLanes][32]);
#endif

}  // namespace yarvo_core::vault
