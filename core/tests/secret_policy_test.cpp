/*
 * Table test of secret_policy::estimate and check on the same candidates. estimate rates strength
 * alone. check applies its rules in order: blank after whitespace, then length in characters, then
 * strength. A refusal names the failing rule and still carries the estimated strength. User words
 * such as a login lower the rating of secrets that contain them.
 */
#include "yarvo_core/secret_policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using yarvo_core::secret_policy::check;
using yarvo_core::secret_policy::estimate;
using yarvo_core::secret_policy::PolicyError;
using yarvo_core::secret_policy::Strength;
using Kind = PolicyError::Kind;

// estimated is what estimate must return. checked is check's full result: the strength when
// accepted, or the PolicyError when refused.
struct Case {
  const char* what;
  std::string candidate;
  std::vector<std::string> user_words;
  Strength estimated;
  std::expected<Strength, PolicyError> checked;
};

// Builds the error side of check's result. The strength defaults to TooWeak, which most refused
// cases carry.
std::unexpected<PolicyError> refused(Kind kind, Strength strength = Strength::TooWeak) {
  return std::unexpected(PolicyError{kind, strength});
}

TEST(SecretPolicy, RulesInOrder) {
  // Twelve mixed whitespace characters make a strong estimate but an empty secret.
  const std::string blank_but_strong = "\t \n\u3000\r\u00a0\u2003 \n\t\u00a0\r";
  std::string monkeys_37;
  // 37 copies of a 7-letter word give 259 units, all of them repeated.
  for (int k = 0; k < 37; ++k) monkeys_37 += "monkeys";
  // Both tails reach past unit 256 (274 and 262 units long), so a rating cut at 256 units would
  // miss what makes them strong.
  const std::string a_256_strong_tail = std::string(256, 'a') + "Xq7#mP2vL9wK4tR8zB";
  const std::string a_250_strong_tail = std::string(250, 'a') + "Xq7#mP2vL9wK";
  // The cases show these rules. Non-ASCII spaces count as whitespace. Length counts characters,
  // not bytes: five euro signs are 15 UTF-8 bytes and still too short, while six Cyrillic letters
  // pass the length rule. Spaces count toward length once other characters are present. Acceptable
  // strength passes check.
  const Case cases[] = {
      {"empty", "", {}, Strength::TooWeak, refused(Kind::Empty)},
      {"spaces, tabs, line breaks", " \t\r\n ", {}, Strength::TooWeak, refused(Kind::Empty)},
      {"whitespace is estimated but empty", blank_but_strong, {}, Strength::Strong, refused(Kind::Empty)},
      {"6 Cyrillic letters pass the length rule", "жзщфыэ", {}, Strength::TooWeak, refused(Kind::TooWeak)},
      {"common Russian word", "пароль", {}, Strength::TooWeak, refused(Kind::TooWeak)},
      {"5 characters of 15 bytes", "€€€€€", {}, Strength::TooWeak, refused(Kind::TooShort)},
      {"5 characters keep their strength", "😀🎉🔑🌲🚀", {}, Strength::Good, refused(Kind::TooShort, Strength::Good)},
      {"spaces around letters count", "  abcd ", {}, Strength::Acceptable, Strength::Acceptable},
      {"a leading space counts, 5 in all", " abcd", {}, Strength::TooWeak, refused(Kind::TooShort)},
      {"passphrase", "correcthorsebatterystaple", {}, Strength::Strong, Strength::Strong},
      {"without the login", "ivanov.petr1987", {}, Strength::Strong, Strength::Strong},
      {"the login as a user word", "ivanov.petr1987", {"ivanov.petr"}, Strength::TooWeak, refused(Kind::TooWeak)},
      // Long secrets are rated whole, not by their first 256 units.
      {"a word 37 times, 259 units", monkeys_37, {}, Strength::TooWeak, refused(Kind::TooWeak)},
      {"one letter 256 times, then a strong tail", a_256_strong_tail, {}, Strength::Strong, Strength::Strong},
      {"strong only after unit 256, good before", a_250_strong_tail, {}, Strength::Strong, Strength::Strong},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(estimate(c.candidate, c.user_words), c.estimated) << c.what;
    EXPECT_EQ(check(c.candidate, c.user_words), c.checked) << c.what;
  }
}

}  // namespace
