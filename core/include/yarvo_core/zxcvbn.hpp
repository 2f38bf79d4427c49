#pragma once
// A password-strength estimator of the zxcvbn 4.4.2 model: the text is
// matched against ranked word lists (with the user's own words as one more
// list), reversed words, l33t substitutions, keyboard walks, repeats,
// sequences, recent years and dates; every match gets a guess estimate, the
// cheapest cover of the whole text by matches and brute force gives the
// number of guesses, and that number gives a score from 0 to 4.
//
// Texts are UTF-8 and are handled as UTF-16 code units, with the case folding
// of JavaScript's toLowerCase, so that lengths and scores agree with the
// reference implementation.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace yarvo_core::zxcvbn {

// A text is examined whole up to this many UTF-16 code units, with the
// scores of the reference at every length up to there. A longer text gets
// the estimate of its first 4,096 units, exactly as the reference rates that
// prefix: an astral character whose surrogate pair the bound cuts leaves its
// first half, a lone surrogate unit like any other. The bound keeps the cost
// of an estimate, which runs on every keystroke, at tens of milliseconds.
inline constexpr std::size_t max_examined_units = 4096;

struct Estimate {
  double guesses = 1;  // the estimated number of guesses
  int score = 0;       // 0 to 4: under 10^3+5, 10^6+5, 10^8+5, 10^10+5 guesses, or more
};

// Estimates `password` for a user to whom `user_inputs` are easy to guess
// (names, logins). Invalid UTF-8 bytes count as U+FFFD. Thread-safe; the
// word lists and keyboard graphs are constant tables of the library, so the
// first call prepares nothing and costs what any other does.
Estimate estimate(std::string_view password, std::span<const std::string> user_inputs = {});

// The score for a number of guesses.
int score_of(double guesses) noexcept;

}  // namespace yarvo_core::zxcvbn
