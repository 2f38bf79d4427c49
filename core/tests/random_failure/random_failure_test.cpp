// What the core does when the operating system's random source fails. This
// executable supplies its own random source, which fails on request; it
// replaces the platform's at link time.

#include <gtest/gtest.h>

#include <atomic>

#include "yarvo_core/fatal.hpp"
#include "yarvo_core/keywrap.hpp"
#include "yarvo_core/vault.hpp"
#include "yarvo_platform/random.hpp"

namespace {
// Calls left before the source fails; negative: never fails.
std::atomic<int> calls_before_failure{-1};
}  // namespace

namespace yarvo_platform {
bool random_bytes(std::span<std::uint8_t> out) noexcept {
  if (calls_before_failure.load() == 0) return false;
  if (calls_before_failure.load() > 0) --calls_before_failure;
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 37 + 11);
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
}

TEST(FatalDeathTest, MessageDetailAndStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(fatal("хранилище ОС недоступно", "no bus"), testing::ExitedWithCode(101),
              "^хранилище ОС недоступно: no bus\n$");
  EXPECT_EXIT(fatal("failed to spawn thread"), testing::ExitedWithCode(101), "^failed to spawn thread\n$");
}
