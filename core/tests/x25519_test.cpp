// X25519 of one scalar with many points against libsodium's crypto_scalarmult,
// in every form this machine can run.

#include "x25519.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "hex.hpp"

namespace yarvo_core::vault {

void PrintTo(X25519Form form, std::ostream* out) {
  *out << (form == X25519Form::Ifma ? "Ifma" : form == X25519Form::Sodium ? "Sodium" : "Best");
}

}  // namespace yarvo_core::vault

using namespace yarvo_core;
using namespace yarvo_core::vault;

namespace {

PublicKey key_of(std::string_view text) {
  const auto bytes = yarvo_test::hex(text);
  PublicKey out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

// Points libsodium refuses or that give all zeros, and points at or above
// the prime, which are taken as they are.
std::vector<PublicKey> awkward_points() {
  std::vector<PublicKey> out;
  for (const char* text : {
           "0000000000000000000000000000000000000000000000000000000000000000",  // 0
           "0100000000000000000000000000000000000000000000000000000000000000",  // 1
           "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",  // order 8
           "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",  // order 8
           "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p - 1
           "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p
           "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p + 1
           "efffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p + 2
           "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // 2^255 - 1
           "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",  // and the top bit
           "0900000000000000000000000000000000000000000000000000000000000080",  // 9, top bit set
       }) {
    out.push_back(key_of(text));
  }
  return out;
}

// Every form in turn: the portable reference for each point alone, then ours.
class X25519Forms : public ::testing::TestWithParam<X25519Form> {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    if (!available(GetParam())) GTEST_SKIP() << "this processor lacks the instructions";
  }

  // Compares one call over all `points` with crypto_scalarmult on each.
  void expect_as_sodium(const SecretArray<32>& scalar, const std::vector<PublicKey>& points) {
    std::vector<SecretArray<32>> shared(points.size());
    const auto ok_storage = std::make_unique<bool[]>(points.size());
    const std::span<bool> ok(ok_storage.get(), points.size());
    ASSERT_TRUE(x25519_each(GetParam(), scalar.span(), points, shared, ok));
    for (std::size_t i = 0; i < points.size(); ++i) {
      std::array<std::uint8_t, 32> expected{};
      const bool expected_ok = crypto_scalarmult(expected.data(), scalar.data(), points[i].data()) == 0;
      if (!expected_ok) expected.fill(0);
      EXPECT_EQ(ok[i], expected_ok) << "point " << i << " of " << points.size();
      EXPECT_EQ(std::vector<std::uint8_t>(shared[i].data(), shared[i].data() + 32),
                std::vector<std::uint8_t>(expected.begin(), expected.end()))
          << "point " << i << " of " << points.size();
    }
  }
};

TEST_P(X25519Forms, GivesTheVectorsOfRfc7748) {
  const auto scalar = yarvo_test::hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
  const PublicKey point = key_of("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c");
  const SecretArray<32> k(std::span<const std::uint8_t, 32>(scalar.data(), 32));
  SecretArray<32> shared[1];
  bool ok[1] = {false};
  ASSERT_TRUE(x25519_each(GetParam(), k.span(), std::span(&point, 1), shared, ok));
  EXPECT_TRUE(ok[0]);
  EXPECT_EQ(std::vector<std::uint8_t>(shared[0].data(), shared[0].data() + 32),
            yarvo_test::hex("c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"));
}

// Random scalars, random points (on the curve and on its twist), with the
// awkward ones mixed in, in groups of every size around the vector width.
TEST_P(X25519Forms, AgreesWithLibsodiumPointForPoint) {
  std::mt19937_64 rng(20261216);
  std::vector<PublicKey> awkward = awkward_points();
  for (std::size_t count : {1, 2, 7, 8, 9, 15, 16, 17, 31, 64, 101, 1000}) {
    SecretArray<32> scalar;
    for (auto& b : scalar.span()) b = static_cast<std::uint8_t>(rng());
    std::vector<PublicKey> points(count);
    for (std::size_t i = 0; i < count; ++i) {
      if (i % 5 == 3) {
        points[i] = awkward[(count + i) % awkward.size()];
      } else {
        for (auto& b : points[i]) b = static_cast<std::uint8_t>(rng());
      }
    }
    expect_as_sodium(scalar, points);
  }
  SecretArray<32> scalar;
  randombytes_buf(scalar.data(), 32);
  expect_as_sodium(scalar, awkward);
}

// Public keys as they are made: every shared secret of a pair agrees from both sides.
TEST_P(X25519Forms, AgreesWithTheOtherSideOfEachPair) {
  SecretArray<32> mine;
  randombytes_buf(mine.data(), 32);
  PublicKey my_pub{};
  ASSERT_EQ(crypto_scalarmult_base(my_pub.data(), mine.data()), 0);
  std::vector<PublicKey> theirs(40);
  std::vector<SecretArray<32>> their_secrets(40);
  for (std::size_t i = 0; i < theirs.size(); ++i) {
    randombytes_buf(their_secrets[i].data(), 32);
    ASSERT_EQ(crypto_scalarmult_base(theirs[i].data(), their_secrets[i].data()), 0);
  }
  std::vector<SecretArray<32>> shared(theirs.size());
  bool ok[40];
  ASSERT_TRUE(x25519_each(GetParam(), mine.span(), theirs, shared, ok));
  for (std::size_t i = 0; i < theirs.size(); ++i) {
    std::array<std::uint8_t, 32> back{};
    ASSERT_EQ(crypto_scalarmult(back.data(), their_secrets[i].data(), my_pub.data()), 0);
    EXPECT_TRUE(ok[i]);
    EXPECT_EQ(0, std::memcmp(back.data(), shared[i].data(), 32)) << i;
  }
}

TEST_P(X25519Forms, RefusesSpansOfDifferentSizes) {
  SecretArray<32> scalar;
  std::vector<PublicKey> points(3);
  std::vector<SecretArray<32>> shared(2);
  bool ok[3];
  EXPECT_FALSE(x25519_each(GetParam(), scalar.span(), points, shared, ok));
  EXPECT_TRUE(x25519_each(GetParam(), scalar.span(), {}, {}, {}));
}

INSTANTIATE_TEST_SUITE_P(EveryForm, X25519Forms,
                         ::testing::Values(X25519Form::Best, X25519Form::Sodium, X25519Form::Ifma));

}  // namespace
