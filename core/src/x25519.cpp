/*
 * Computes X25519 of one scalar with many points, either through libsodium one point at a time or
 * through the eight-lane IFMA ladder. The choice follows X25519Form, and for Best it depends on
 * the processor at run time. x25519_each checks availability and span sizes before it writes
 * anything.
 */
#include "x25519.hpp"

#include <sodium.h>

#include <algorithm>

#include "sodium_ready.hpp"

namespace yarvo_core::vault {
namespace {

bool has_ifma() noexcept {
#if defined(__x86_64__)
  // Both extensions must be present, because the ladder uses IFMA's 52-bit multiply-add
  // instructions on 512-bit registers.
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma");
#else
  return false;
#endif
}

bool use_ifma(X25519Form form) noexcept {
  return form == X25519Form::Ifma || (form == X25519Form::Best && has_ifma());
}

void each_by_sodium(std::span<const std::uint8_t, 32> scalar, std::span<const PublicKey> points,
                    std::span<SecretArray<32>> shared, std::span<bool> ok) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    ok[i] = crypto_scalarmult(shared[i].data(), scalar.data(), points[i].data()) == 0;
    if (!ok[i]) shared[i].wipe();
  }
}

#if defined(__x86_64__)
void each_by_ifma(std::span<const std::uint8_t, 32> scalar, std::span<const PublicKey> points,
                  std::span<SecretArray<32>> shared, std::span<bool> ok) {
  SecretArray<32> clamped(scalar);
  // Clamps the scalar as crypto_scalarmult does internally, because x25519_ifma8 takes it already
  // clamped. The low three bits and bit 255 are cleared and bit 254 is set. For example, a last
  // byte of 0xFF becomes 0x7F, and 0x00 becomes 0x40.
  clamped[0] &= 248;
  clamped[31] &= 127;
  clamped[31] |= 64;
  std::uint8_t in[kIfmaLanes][32];
  std::uint8_t out[kIfmaLanes][32];
  for (std::size_t at = 0; at < points.size(); at += kIfmaLanes) {
    const std::size_t n = std::min(kIfmaLanes, points.size() - at);
    // A short last group fills its idle lanes with the base point.
    for (std::size_t i = 0; i < kIfmaLanes; ++i) {
      if (i < n) {
        std::copy(points[at + i].begin(), points[at + i].end(), in[i]);
      } else {
        std::fill(std::begin(in[i]), std::end(in[i]), 0);
        // Sets u = 9, the base point. The results of these idle lanes are never copied out.
        in[i][0] = 9;
      }
    }
    x25519_ifma8(clamped.data(), in, out);
    for (std::size_t i = 0; i < n; ++i) {
      std::copy(std::begin(out[i]), std::end(out[i]), shared[at + i].data());
      // An all-zero result counts as a failure, as libsodium reports it, and those zeros are still
      // copied into shared.
      ok[at + i] = sodium_is_zero(out[i], 32) == 0;
    }
  }
  sodium_memzero(out, sizeof out);
}
#endif

}  // namespace

bool available(X25519Form form) noexcept { return form != X25519Form::Ifma || has_ifma(); }

bool x25519_each(X25519Form form, std::span<const std::uint8_t, 32> scalar,
                 std::span<const PublicKey> points, std::span<SecretArray<32>> shared,
                 std::span<bool> ok) {
  if (!available(form) || shared.size() != points.size() || ok.size() != points.size()) return false;
  ensure_sodium();
#if defined(__x86_64__)
  if (use_ifma(form)) {
    each_by_ifma(scalar, points, shared, ok);
    return true;
  }
#endif
  each_by_sodium(scalar, points, shared, ok);
  return true;
}

}  // namespace yarvo_core::vault
