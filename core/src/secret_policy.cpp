/*
 * Judges a candidate passphrase. estimate maps the zxcvbn score to a Strength. check applies rules
 * ahead of the score: it rejects blank input first, then fewer than six code points, then a score
 * under 2.
 */
#include "yarvo_core/secret_policy.hpp"

#include <cstddef>

#include "yarvo_core/zxcvbn.hpp"
#include "yarvo_platform/utf8.hpp"

namespace yarvo_core::secret_policy {
namespace {

constexpr std::size_t min_characters = 6;

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

Strength strength_of(int score) {
  switch (score) {
    case 2: return Strength::Acceptable;
    case 3: return Strength::Good;
    case 4: return Strength::Strong;
    // Scores 0 and 1, and any value outside 2 to 4, count as too weak.
    default: return Strength::TooWeak;
  }
}

}  // namespace

Strength estimate(std::string_view candidate, const std::vector<std::string>& user_words) {
  if (candidate.empty()) return Strength::TooWeak;
  return strength_of(zxcvbn::estimate(candidate, user_words).score);
}

std::expected<Strength, PolicyError> check(std::string_view candidate, const std::vector<std::string>& user_words) {
  std::size_t characters = 0;
  bool blank = true;
  for (std::size_t at = 0; at < candidate.size();) {
    // Each call moves at past one code point, so characters counts code points rather than bytes.
    // A five-letter word with one accented letter counts 5.
    if (!is_white_space(yarvo_platform::utf8::next_code_point(candidate, at))) blank = false;
    ++characters;
  }
  if (blank) return std::unexpected(PolicyError{PolicyError::Kind::Empty});

  const int score = zxcvbn::estimate(candidate, user_words).score;
  const Strength strength = strength_of(score);
  // The computed strength is returned along with a too-short or too-weak rejection.
  if (characters < min_characters) return std::unexpected(PolicyError{PolicyError::Kind::TooShort, strength});
  if (score < 2) return std::unexpected(PolicyError{PolicyError::Kind::TooWeak, strength});
  return strength;
}

}  // namespace yarvo_core::secret_policy
