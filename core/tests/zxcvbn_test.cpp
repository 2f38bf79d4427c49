#include "yarvo_core/zxcvbn.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using yarvo_core::zxcvbn::estimate;
using yarvo_core::zxcvbn::max_examined_units;

// Guess counts of the reference zxcvbn 4.4.2 for texts that hold no year, so
// that they do not change with the calendar. The full comparison over a
// generated corpus runs as its own test against the npm package.
TEST(Zxcvbn, AgreesWithReferenceOnEveryKindOfMatch) {
  struct Case {
    std::string password;
    std::vector<std::string> user_inputs;
    int score;
    double guesses;
  };
  const Case cases[] = {
      {"password", {}, 0, 3},                                 // ranked word
      {"drowssap", {}, 0, 5},                                 // reversed word
      {"P@ssw0rd", {}, 0, 17},                                // l33t and capital
      {"correcthorsebatterystaple", {}, 4, 273500327700640},  // four words
      {"Tr0ub4dour&3", {}, 2, 19058000},                      // l33t word, brute force
      {"asdfghjkl;", {}, 1, 3889.0000000000005},              // keyboard walk
      {"aaaaaaaa", {}, 0, 97},                                // repeat
      {"abcabcabc", {}, 0, 40},                               // repeat of a sequence
      {"1|1|1|1|", {}, 0, 405},                               // repeat of l33t characters
      {"9876543210", {}, 0, 81},                              // descending sequence
      {"пароль", {}, 1, 1000001},                             // six code units of brute force
      {"ИвановПётр", {"иванов"}, 2, 1010000},                 // user word, case folded
      {"🔑🔑🔑", {}, 0, 304},                                    // astral characters count twice
      {"Hello World", {}, 3, 101161336},
  };
  for (const Case& c : cases) {
    const auto result = estimate(c.password, c.user_inputs);
    EXPECT_EQ(result.score, c.score) << c.password;
    EXPECT_DOUBLE_EQ(result.guesses, c.guesses) << c.password;
  }
}

// User words that begin alike, one given twice in other cases: each keeps its
// own rank (its place among the words; of equal words the later one's), plain,
// in l33t and reversed. A whole text of one word costs its rank plus one.
TEST(Zxcvbn, UserWordsThatBeginAlike) {
  const std::vector<std::string> words{"qzxvb", "qzx", "QZXV", "qzxv"};
  const std::pair<const char*, double> cases[] = {
      {"qzxvb", 2}, {"qzx", 3}, {"qzxv", 5}, {"qz%vb", 3}, {"bvxzq", 3}, {"qzxvbq", 11100},
  };
  for (const auto& [password, guesses] : cases) {
    EXPECT_DOUBLE_EQ(estimate(password, words).guesses, guesses) << password;
  }
}

TEST(Zxcvbn, LongTextIsEstimatedOnItsPrefix) {
  // Many distinct l33t characters: the reference tries hundreds of
  // substitutions here; ours must finish quickly and look at 256 units only.
  std::string text;
  while (text.size() < 400) text += "p4$$w0rd!|1l7+3(6)8%2<{[";
  const auto whole = estimate(text);
  const auto prefix = estimate(text.substr(0, max_examined_units));
  EXPECT_EQ(whole.guesses, prefix.guesses);
  EXPECT_EQ(whole.score, 4);
}

TEST(Zxcvbn, IllFormedUtf8CountsAsReplacementCharacters) {
  EXPECT_EQ(estimate("ab\xff\xfe"
                     "cd")
                .guesses,
            estimate("ab\uFFFD\uFFFD"
                     "cd")
                .guesses);
  EXPECT_EQ(estimate("\xe2\x82").guesses, estimate("\uFFFD\uFFFD").guesses);
}

}  // namespace
