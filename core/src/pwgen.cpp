/*
 * Builds a random password of 8 to max_length bytes from lower-case letters plus whichever of the
 * upper-case, digit and symbol classes are enabled. The alphabets leave out l, o, I, O, 0 and 1.
 * One character from each class is placed first, and the rest come from the union of the classes.
 * A shuffle then spreads the guaranteed characters over all positions.
 */
#include "yarvo_core/pwgen.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "yarvo_core/fatal.hpp"

namespace yarvo_core::pwgen {
namespace {

constexpr std::string_view lower = "abcdefghijkmnpqrstuvwxyz";
constexpr std::string_view upper = "ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr std::string_view digits = "23456789";
constexpr std::string_view symbols = "!@#$%^&*()-_=+?";

// A uniform index below n (1 <= n <= 256) from single random bytes, by
// rejecting the bytes of the incomplete last round.
std::size_t uniform_index(std::size_t n) {
  // For n = 71, limit is 213, which is 3 × 71. Bytes 213 to 255 are redrawn, so each index is
  // reached by exactly three byte values.
  const std::size_t limit = 256 - (256 % n);
  for (;;) {
    std::uint8_t b = 0;
    random_or_stop(std::span<std::uint8_t>(&b, 1));
    if (b < limit) return b % n;
  }
}

}  // namespace

SecretBytes generate(std::size_t requested_length, PwgenOptions options) {
  const std::size_t target = std::clamp<std::size_t>(requested_length, 8, max_length);

  std::array<std::string_view, 4> classes{};
  std::size_t class_count = 0;
  classes[class_count++] = lower;
  if (options.upper) classes[class_count++] = upper;
  if (options.digits) classes[class_count++] = digits;
  if (options.symbols) classes[class_count++] = symbols;

  SecretBytes pool;
  pool.reserve(71);
  SecretBytes password;
  password.reserve(target);
  for (std::size_t c = 0; c < class_count; ++c) {
    const std::string_view cls = classes[c];
    pool.insert(pool.end(), cls.begin(), cls.end());
    password.push_back(static_cast<std::uint8_t>(cls[uniform_index(cls.size())]));
  }
  while (password.size() < target) password.push_back(pool[uniform_index(pool.size())]);

  // This is a Fisher-Yates shuffle: position i swaps with a uniform j from 0 to i, down to
  // position 1.
  for (std::size_t i = target - 1; i >= 1; --i) {
    const std::size_t j = uniform_index(i + 1);
    std::swap(password[i], password[j]);
  }
  return password;
}

}  // namespace yarvo_core::pwgen
