// What the core does when the operating system's random source fails, and
// what it makes of given random bytes. This executable supplies its own
// random source, which fails on request or hands out scripted bytes; it
// replaces the platform's at link time.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <string>

#include "yarvo_core/fatal.hpp"
#include "yarvo_core/keywrap.hpp"
#include "yarvo_core/pwgen.hpp"
#include "yarvo_core/recovery.hpp"
#include "yarvo_core/vault.hpp"
#include "yarvo_platform/random.hpp"

namespace {
// Calls left before the source fails; negative: never fails.
std::atomic<int> calls_before_failure{-1};
// Bytes handed out first, one a byte, before the fixed pattern; the test that
// fills it runs on one thread.
std::deque<std::uint8_t> scripted;
std::size_t largest_request = 0;
}  // namespace

namespace yarvo_platform {
bool random_bytes(std::span<std::uint8_t> out) noexcept {
  if (calls_before_failure.load() == 0) return false;
  if (calls_before_failure.load() > 0) --calls_before_failure;
  largest_request = std::max(largest_request, out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!scripted.empty()) {
      out[i] = scripted.front();
      scripted.pop_front();
    } else {
      out[i] = static_cast<std::uint8_t>(i * 37 + 11);
    }
  }
  return true;
}
}  // namespace yarvo_platform

using namespace yarvo_core;

namespace {
const std::array<std::uint8_t, 32> kSecret{}, kDevice{}, kServer{};
constexpr keywrap::KdfParams kSmall{64, 1, 1};
}  // namespace

TEST(RandomFailure, SaltDrawIsAnError) {
  calls_before_failure = 0;
  EXPECT_EQ(keywrap::wrap(kSecret, bytes_of("m"), kDevice, kServer, kSmall).error(), CoreError::Crypto);
  calls_before_failure = -1;
  EXPECT_TRUE(keywrap::wrap(kSecret, bytes_of("m"), kDevice, kServer, kSmall).has_value());
}

// Every draw of the generator is one byte: the bytes of an incomplete last
// round are rejected, the classes come first in their order, then the fill,
// then the shuffle from the end, which may leave a character where it is.
TEST(ScriptedRandom, PasswordFromGivenBytes) {
  scripted = {
      240, 239,              // lower-case of 24: 240 is rejected, 239 gives 'z'
      255,                   // digit of 8: '9'
      255, 24,  0, 1, 2, 3,  // fill from the 32 characters: '9', '2', 'a', 'b', 'c', 'd'
      0,                     // position 7 swaps with 0
      253, 1,                // position 6, 7 choices: 253 is rejected, then 1
      2,                     // position 5 swaps with 2
      255, 3,                // position 4, 5 choices: 255 is rejected, then 3
      4,                     // position 3 swaps with 4 mod 4 = 0
      1,                     // position 2 swaps with 1
      3,                     // position 1 with 3 mod 2 = 1: stays
  };
  largest_request = 0;
  const auto password = pwgen::generate(3, {false, true, false});
  EXPECT_EQ(std::string(password.begin(), password.end()), "abcd299z");
  EXPECT_TRUE(scripted.empty());
  EXPECT_EQ(largest_request, 1u);
  scripted.clear();
}

TEST(RandomFailureDeathTest, OtherDrawsStopTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The nonce is the second draw of a wrap.
  EXPECT_EXIT(
      {
        calls_before_failure = 1;
        (void)keywrap::wrap(kSecret, bytes_of("m"), kDevice, kServer, kSmall);
      },
      testing::ExitedWithCode(101), "^csprng\n$");
  EXPECT_EXIT(
      {
        calls_before_failure = 0;
        (void)vault::Identity::generate();
      },
      testing::ExitedWithCode(101), "^csprng\n$");
  const auto id = vault::Identity::from_secret_bytes(kSecret);
  const std::vector<vault::PublicKey> to{id.public_key};
  for (int draw : {0, 1, 2, 3}) {  // item key, content nonce, ephemeral key, box nonce
    EXPECT_EXIT(
        {
          calls_before_failure = draw;
          (void)vault::Item::create(bytes_of("x"), to);
        },
        testing::ExitedWithCode(101), "^csprng\n$")
        << draw;
  }
  // A password or a set of shares is never made from fewer random bytes.
  for (int draw : {0, 20}) {
    EXPECT_EXIT(
        {
          calls_before_failure = draw;
          (void)pwgen::generate(16, {true, true, true});
        },
        testing::ExitedWithCode(101), "^csprng\n$")
        << draw;
  }
  for (int draw : {0, 31}) {  // the first and the last byte's coefficients
    EXPECT_EXIT(
        {
          calls_before_failure = draw;
          (void)recovery::split(kSecret, 3, 5);
        },
        testing::ExitedWithCode(101), "^csprng\n$")
        << draw;
  }
}

TEST(FatalDeathTest, MessageDetailAndStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(fatal("хранилище ОС недоступно", "no bus"), testing::ExitedWithCode(101),
              "^хранилище ОС недоступно: no bus\n$");
  EXPECT_EXIT(fatal("failed to spawn thread"), testing::ExitedWithCode(101), "^failed to spawn thread\n$");
}
