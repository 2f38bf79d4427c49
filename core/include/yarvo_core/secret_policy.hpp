#pragma once
// The master-secret policy: a four-level strength from the zxcvbn estimator
// for the live meter, and the gate that enrollment passes.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace yarvo_core::secret_policy {

// The estimator's score 0 to 4 folded into four levels: 0 and 1 are too weak.
enum class Strength : std::uint8_t {
  TooWeak = 0,
  Acceptable = 1,
  Good = 2,
  Strong = 3,
};

struct PolicyError {
  enum class Kind : std::uint8_t {
    TooShort,  // fewer than 6 characters; `strength` is the candidate's
    Empty,     // nothing but whitespace, or nothing at all
    TooWeak,   // estimator score under 2; `strength` is always TooWeak
  };
  Kind kind;
  Strength strength = Strength::TooWeak;
  bool operator==(const PolicyError&) const = default;
};

// The strength of `candidate` (UTF-8, taken exactly as given) for a user to
// whom `user_words` are easy to guess. The empty text is TooWeak without an
// estimate; whitespace is estimated like any other text.
Strength estimate(std::string_view candidate, const std::vector<std::string>& user_words = {});

// Accepts `candidate` with its strength (Acceptable or better), or refuses
// it: Empty when nothing but Unicode White_Space remains after trimming, then
// TooShort when the whole candidate has fewer than 6 Unicode scalar values,
// then TooWeak.
[[nodiscard]] std::expected<Strength, PolicyError> check(std::string_view candidate,
                                                         const std::vector<std::string>& user_words = {});

}  // namespace yarvo_core::secret_policy
