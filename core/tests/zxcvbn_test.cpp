#include "yarvo_core/zxcvbn.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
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

// Texts at the bound are rated whole, with the reference's guesses (computed
// by zxcvbn 4.4.2 on the text, or on its first 4,096 units for a longer one).
// The comparison with the npm package covers many kinds of long text up to
// 400 units, where the reference takes a second or two; at 4,096 it takes
// minutes a text, so these few stand for it.
TEST(Zxcvbn, LongTextIsRatedWholeUpToTheBound) {
  const auto repeated = [](std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t k = 0; k < times; ++k) out += piece;
    return out;
  };
  const std::string tail96 =
      "qXvTbWkRmZpLsYdHgJfNcVhBtQwErUiOpAsDfGzXcVbNmLkJhGfDsAqWeRtYuIoPzXcVbNmQwErTyUiOpLkJhGfDsAzXcVbN";
  struct Case {
    const char* what;
    std::string password;
    int score;
    double guesses;
  };
  const Case cases[] = {
      {"4,000 of one letter, then 96 strong units", std::string(4000, 'a') + tail96, 4, 5.99966234864872e+76},
      {"4,200 units: the first 4,096, cut mid-word", repeated("monkeys", 600), 2, 20434690},
      {"a surrogate pair across the bound leaves its first half", std::string(4095, 'a') + "🔑xyz", 2, 1091080},
  };
  for (const Case& c : cases) {
    const auto result = estimate(c.password);
    EXPECT_EQ(result.score, c.score) << c.what;
    EXPECT_DOUBLE_EQ(result.guesses, c.guesses) << c.what;
  }
}

TEST(Zxcvbn, TextBeyondTheBoundGetsTheEstimateOfItsPrefix) {
  // Many distinct l33t characters: the reference tries hundreds of
  // substitutions here; ours must finish quickly and look at the prefix only.
  std::string text;
  while (text.size() < max_examined_units + 1000) text += "p4$$w0rd!|1l7+3(6)8%2<{[";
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
