/*
 * Tests Shamir secret sharing of a 32-byte secret over GF(2^8). split gives n shares, each an
 * identifier byte 1..n followed by one byte per secret byte, and combine interpolates the secret
 * back from a set of shares. Round trips cover every 3-of-5 subset, every order of all five, a
 * 255-of-255 split and shares fixed by hand that pin the field. combine does not know the
 * threshold, so too few shares give wrong bytes without an error. split reports its refusals as
 * Invalid, and combine reports its refusals as Crypto.
 */
#include "yarvo_core/recovery.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <vector>

namespace {

using yarvo_core::CoreError;
using yarvo_core::recovery::combine;
using yarvo_core::recovery::Share;
using yarvo_core::recovery::split;

// Byte i is i*37+5 mod 256. Since 37 is odd, all 32 bytes differ.
std::array<std::uint8_t, 32> sample_secret() {
  std::array<std::uint8_t, 32> secret{};
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(i * 37 + 5);
  return secret;
}

// Copies out of SecretArray so recovered secrets can be compared with EXPECT_EQ.
std::array<std::uint8_t, 32> bytes_of(const yarvo_core::SecretArray<32>& s) {
  std::array<std::uint8_t, 32> out{};
  std::copy(s.span().begin(), s.span().end(), out.begin());
  return out;
}

TEST(Recovery, TwoOfTwo) {
  const auto secret = sample_secret();
  const auto shares = split(secret, 2, 2);
  ASSERT_TRUE(shares);
  ASSERT_EQ(shares->size(), 2u);
  EXPECT_EQ((*shares)[0][0], 1);
  EXPECT_EQ((*shares)[1][0], 2);
  // 33 bytes: the identifier, then the 32 share bytes.
  for (const Share& s : *shares) EXPECT_EQ(s.size(), 33u);
  const auto back = combine(*shares);
  ASSERT_TRUE(back);
  EXPECT_EQ(bytes_of(*back), secret);
}

TEST(Recovery, EveryThreeOfFiveAndAllFiveInAnyOrder) {
  const auto secret = sample_secret();
  const auto shares = split(secret, 3, 5);
  ASSERT_TRUE(shares);
  // 5*4*3 = 60 ordered triples, skipping those that repeat a share. Each must recover the secret.
  for (int a = 0; a < 5; ++a)
    for (int b = 0; b < 5; ++b)
      for (int c = 0; c < 5; ++c) {
        if (a == b || b == c || a == c) continue;
        const std::vector<Share> picked{(*shares)[a], (*shares)[b], (*shares)[c]};
        const auto back = combine(picked);
        ASSERT_TRUE(back);
        EXPECT_EQ(bytes_of(*back), secret) << a << b << c;
      }
  // Then all 120 orders of the five shares: shares beyond the threshold must not disturb the
  // result.
  std::vector<int> order(5);
  std::iota(order.begin(), order.end(), 0);
  do {
    std::vector<Share> all;
    for (int i : order) all.push_back((*shares)[i]);
    const auto back = combine(all);
    ASSERT_TRUE(back);
    EXPECT_EQ(bytes_of(*back), secret);
  } while (std::next_permutation(order.begin(), order.end()));
}

// Shares written by hand for f(x) = s + {57}x over GF(2^8) mod 0x11B, where
// {57}{13} = {fe} (the worked product of the AES field). Splitting and
// combining agree over any field, so only fixed shares show that this one is
// used: any other reduction polynomial gives other bytes here.
TEST(Recovery, CombinesSharesOfTheAesField) {
  const auto secret = sample_secret();
  // Each share starts with its identifier. The bytes at 0x13 are s ^ 0xfe because {57}{13} = {fe},
  // and addition in the field is XOR.
  Share at_1{0x01}, at_13{0x13};
  for (const std::uint8_t s : secret) {
    at_1.push_back(static_cast<std::uint8_t>(s ^ 0x57));
    at_13.push_back(static_cast<std::uint8_t>(s ^ 0xfe));
  }
  for (const std::vector<Share>& shares : {std::vector<Share>{at_1, at_13}, std::vector<Share>{at_13, at_1}}) {
    const auto back = combine(shares);
    ASSERT_TRUE(back);
    EXPECT_EQ(bytes_of(*back), secret);
  }
}

TEST(Recovery, LargestThreshold) {
  const auto secret = sample_secret();
  const auto shares = split(secret, 255, 255);
  ASSERT_TRUE(shares);
  ASSERT_EQ(shares->size(), 255u);
  // Identifiers run from 1 to 255, all nonzero byte values. Identifier 0 would be the secret
  // itself and is refused by combine.
  for (std::size_t k = 0; k < 255; ++k) EXPECT_EQ((*shares)[k][0], k + 1);
  const auto back = combine(*shares);
  ASSERT_TRUE(back);
  EXPECT_EQ(bytes_of(*back), secret);
}

TEST(Recovery, FreshCoefficientsOnEverySplit) {
  const auto secret = sample_secret();
  const auto first = split(secret, 2, 3);
  const auto second = split(secret, 2, 3);
  ASSERT_TRUE(first && second);
  for (std::size_t k = 0; k < 3; ++k) {
    // Identifiers are the same across the two splits while the share bytes differ, so the
    // coefficients are drawn anew on each split.
    EXPECT_EQ((*first)[k][0], (*second)[k][0]);
    EXPECT_NE((*first)[k], (*second)[k]);
  }
}

TEST(Recovery, TooFewSharesGiveWrongBytesWithoutError) {
  const auto secret = sample_secret();
  const auto shares = split(secret, 3, 5);
  ASSERT_TRUE(shares);
  // Two shares of a degree-2 polynomial define a different degree-1 line, whose value at 0 is not
  // the secret.
  const std::vector<Share> two{(*shares)[0], (*shares)[3]};
  const auto back = combine(two);
  ASSERT_TRUE(back);
  EXPECT_NE(bytes_of(*back), secret);
}

TEST(Recovery, SplitRefusals) {
  const auto secret = sample_secret();
  // Refused: threshold 0, threshold 1 (with 1 or 5 shares), threshold above the share count, and
  // zero shares. Together these cases show that thresholds from 2 to n are accepted.
  const std::array<std::pair<int, int>, 5> refused{{{0, 5}, {1, 1}, {1, 5}, {3, 2}, {2, 0}}};
  for (const auto& [t, n] : refused) {
    const auto shares = split(secret, static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(n));
    ASSERT_FALSE(shares) << t << " of " << n;
    EXPECT_EQ(shares.error(), CoreError::Invalid);
  }
}

TEST(Recovery, CombineRefusals) {
  const auto shares = split(sample_secret(), 2, 3);
  ASSERT_TRUE(shares);
  const Share& a = (*shares)[0];
  const Share& b = (*shares)[1];
  Share zero_id = b;
  zero_id[0] = 0;
  Share longer = b;
  longer.push_back(7);
  Share one_byte{1};
  // 17 bytes are an identifier plus 16 secret bytes, so the lengths match but the result would not
  // be 32 bytes.
  Share short_a(a.begin(), a.begin() + 17);
  Share short_b(b.begin(), b.begin() + 17);
  const std::vector<std::vector<Share>> cases{
      {},                 // nothing
      {a},                // a single share
      {a, a},             // the same identifier twice
      {a, zero_id},       // identifier 0
      {a, longer},        // unequal lengths
      {one_byte, b},      // first share under 2 bytes
      {short_a, short_b}  // equal lengths, but 16 bytes of result
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto back = combine(cases[i]);
    ASSERT_FALSE(back) << "case " << i;
    EXPECT_EQ(back.error(), CoreError::Crypto) << "case " << i;
  }
}

}  // namespace
