// Known answers from the standards, so that a wrong primitive cannot pass.

#include <gtest/gtest.h>
#include <sodium.h>

#include "hex.hpp"
#include "yarvo_core/hkdf.hpp"
#include "yarvo_core/vault.hpp"

using namespace yarvo_core;
using yarvo_testing::hex;
using yarvo_testing::hex_array;
using yarvo_testing::to_hex;

TEST(KnownAnswer, X25519Rfc7748) {
  // Section 5.2, first vector: scalar multiplication of an arbitrary point.
  const auto scalar = hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
  const auto point = hex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c");
  std::array<std::uint8_t, 32> out{};
  // libsodium's crypto_scalarmult returns 0 unless the result is all zero, so this assert also
  // rejects a degenerate output.
  ASSERT_EQ(crypto_scalarmult(out.data(), scalar.data(), point.data()), 0);
  EXPECT_EQ(to_hex(out), "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");

  // Section 6.1: both public keys and the shared secret, through Identity.
  const auto alice = vault::Identity::from_secret_bytes(
      hex_array<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  const auto bob = vault::Identity::from_secret_bytes(
      hex_array<32>("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
  EXPECT_EQ(to_hex(alice.public_key), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(to_hex(bob.public_key), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  // Alice's stored secret_key with Bob's public key must give the listed shared secret. This ties
  // Identity's secret_key field to the bytes it was built from.
  ASSERT_EQ(crypto_scalarmult(out.data(), alice.secret_key.data(), bob.public_key.data()), 0);
  EXPECT_EQ(to_hex(out), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
}

TEST(KnownAnswer, XChaCha20Poly1305Draft) {
  // draft-irtf-cfrg-xchacha, A.3.1.
  const std::string plain =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.";
  const auto aad = hex("50515253c0c1c2c3c4c5c6c7");
  const auto key = hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  const auto nonce = hex("404142434445464748494a4b4c4d4e4f5051525354555657");
  // libsodium writes the ciphertext with the 16-byte tag appended, so the buffer and the expected
  // hex are the plaintext length plus 16. The nullptr argument is the unused secret nonce.
  std::vector<std::uint8_t> ct(plain.size() + 16);
  unsigned long long len = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(ct.data(), &len, reinterpret_cast<const std::uint8_t*>(plain.data()),
                                             plain.size(), aad.data(), aad.size(), nullptr, nonce.data(), key.data());
  EXPECT_EQ(to_hex(ct),
            "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa644"
            "0bf3a82f4eda7e39ae64c6708c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e"
            "3f3fac2bc369488f76b2383565d3fff921f9664c97637da9768812f615c68b13b52e"
            "c0875924c1c7987947deafd8780acf49");
}

TEST(KnownAnswer, HkdfSha256Rfc5869) {
  struct Case {
    const char* ikm;
    const char* salt;
    const char* info;
    const char* prk;
    const char* okm;
  };
  const Case cases[] = {
      // Test case 1: basic.
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9",
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      // Test case 3: empty salt and info.
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "",
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const Case& c : cases) {
    // Extract and expand are checked separately. The OKM buffer is sized from the expected hex, 42
    // bytes in both cases, so expand must chain two 32-byte HMAC blocks and truncate the second.
    const auto prk = hkdf::extract(hex(c.salt), hex(c.ikm));
    EXPECT_EQ(to_hex(prk.span()), c.prk);
    std::vector<std::uint8_t> okm(hex(c.okm).size());
    ASSERT_TRUE(hkdf::expand(prk.span(), hex(c.info), okm));
    EXPECT_EQ(to_hex(okm), c.okm);
  }
  // HKDF-SHA-256 yields at most 255 blocks of 32 bytes, 8160 bytes. One byte more must make expand
  // return false instead of filling the buffer.
  std::vector<std::uint8_t> too_long(255 * 32 + 1);
  // Extract with an empty salt and empty input still gives a PRK for expand to refuse.
  EXPECT_FALSE(hkdf::expand(hkdf::extract({}, {}).span(), {}, too_long));
}
