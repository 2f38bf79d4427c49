/*
 * Tests pwgen::generate: the clamped length, the pool of characters that each set of options
 * allows, that every enabled class turns up and is shuffled over all positions, and that letters
 * are drawn without modulo bias. The pools below leave out look-alike characters. Lower-case
 * letters are in every pool, and the three options add upper-case, digits and symbols in that
 * order. Passwords come back as SecretBytes and are turned into std::string for searching.
 */
#include "yarvo_core/pwgen.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace {

using yarvo_core::pwgen::generate;
using yarvo_core::pwgen::PwgenOptions;

// Each letter set has 24 characters after dropping two look-alikes. The digits have 8, without 0
// and 1. There are 15 symbols.
constexpr std::string_view lower = "abcdefghijkmnpqrstuvwxyz";
constexpr std::string_view upper = "ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr std::string_view digits = "23456789";
constexpr std::string_view symbols = "!@#$%^&*()-_=+?";

std::string text(const yarvo_core::SecretBytes& bytes) { return {bytes.begin(), bytes.end()}; }

// Requested lengths below 8 become 8, and lengths above 256 become 256.
TEST(Pwgen, LengthIsAtLeastEightAndAtMost256) {
  const std::array<std::pair<std::size_t, std::size_t>, 14> cases{{
      {0, 8},
      {1, 8},
      {2, 8},
      {3, 8},
      {4, 8},
      {5, 8},
      {6, 8},
      {7, 8},
      {8, 8},
      {9, 9},
      {255, 255},
      {256, 256},
      {257, 256},
      {100000, 256},
  }};
  for (const auto& [requested, expected] : cases) {
    EXPECT_EQ(generate(requested, {true, true, true}).size(), expected) << requested;
  }
}

TEST(Pwgen, UsesExactlyTheEnabledClasses) {
  struct Case {
    PwgenOptions options;
    std::string pool;
  };
  const std::string l(lower), u(upper), d(digits), s(symbols);
  // All options false still gives lower-case letters, so lower is part of every expected pool.
  const Case cases[] = {
      {{false, false, false}, l},    {{true, false, false}, l + u},       {{false, true, false}, l + d},
      {{false, false, true}, l + s}, {{true, true, true}, l + u + d + s},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < 50; ++round) {
      const std::string password = text(generate(64, c.options));
      EXPECT_EQ(password.find_first_not_of(c.pool), std::string::npos) << password;
      // None of the excluded look-alikes may appear, whatever the options.
      EXPECT_EQ(password.find_first_of("loIO01"), std::string::npos) << password;
    }
  }
}

// Before the shuffle the password starts with one character of each class in
// class order; afterwards every class must turn up at every position.
TEST(Pwgen, EveryClassPresentAndShuffledIntoEveryPosition) {
  const std::array<std::string_view, 4> classes{lower, upper, digits, symbols};
  std::array<std::array<int, 8>, 4> seen{};
  for (int round = 0; round < 2000; ++round) {
    // Length 8 with all four classes: a class that the shuffle never moved would leave some
    // class/position counter at zero over 2000 rounds.
    const std::string password = text(generate(8, {true, true, true}));
    for (std::size_t c = 0; c < classes.size(); ++c) {
      EXPECT_NE(password.find_first_of(classes[c]), std::string::npos) << password;
      for (std::size_t pos = 0; pos < 8; ++pos) {
        if (classes[c].find(password[pos]) != std::string_view::npos) ++seen[c][pos];
      }
    }
  }
  for (std::size_t c = 0; c < classes.size(); ++c) {
    for (std::size_t pos = 0; pos < 8; ++pos) EXPECT_GT(seen[c][pos], 0) << c << " at " << pos;
  }
}

// Taking a byte modulo 24 without rejecting 240..255 would favour the first
// 16 letters by 10 %; over 200,000 characters that is a chi-squared far
// above the bound used here (23 degrees of freedom, p about 1e-6).
TEST(Pwgen, LettersAreUniform) {
  std::array<double, 24> counts{};
  double total = 0;
  for (int round = 0; round < 800; ++round) {
    // Empty options give lower case only. 800 rounds of 256 characters make 204800 draws, about
    // 8533 expected per letter.
    for (const std::uint8_t ch : generate(256, {})) {
      ++counts[lower.find(static_cast<char>(ch))];
      ++total;
    }
  }
  const double expected = total / 24;
  double chi2 = 0;
  for (const double c : counts) chi2 += (c - expected) * (c - expected) / expected;
  EXPECT_LT(chi2, 60.0);
}

}  // namespace
