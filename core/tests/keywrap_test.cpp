/*
 * Tests the wrapping of a 32-byte identity secret under a key derived from a master secret, a
 * device secret and a server secret. wrapping_key is checked against an independent recomputation
 * (Argon2id, then HKDF-SHA-256), and wrap and unwrap go through round trips, tampered records,
 * wrong inputs and out-of-range costs. The tests keep two error kinds apart. A derivation refused
 * for its costs gives CoreError::Crypto. A record that fails to open, or opens to other than 32
 * bytes, gives CoreError::Invalid. Secrets are fresh random values per test, so results are
 * compared with each other or with a recomputation.
 */
#include "yarvo_core/keywrap.hpp"

#include <argon2.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>

#include "hex.hpp"
#include "yarvo_core/vault.hpp"

using namespace yarvo_core;
using namespace yarvo_core::keywrap;

namespace {

// The program's costs, and small ones for the many cases that only need a
// derivation to happen.
constexpr KdfParams kApp{262144, 4, 2};
// The fields are in the order m_cost, t_cost, p_cost, as the print in CostLimits and the libargon2
// call show. libargon2 counts memory in KiB, so kApp is 256 MiB, 4 passes and 2 lanes. kSmall is
// 64 KiB, 1 pass and 2 lanes, which is above the 8 KiB-per-lane floor tested in CostLimits.
constexpr KdfParams kSmall{64, 1, 2};

// identity is what gets wrapped; device and server feed the derivation beside the master secret.
struct Secrets {
  std::array<std::uint8_t, 32> identity{}, device{}, server{};
  Secrets() {
    randombytes_buf(identity.data(), 32);
    randombytes_buf(device.data(), 32);
    randombytes_buf(server.data(), 32);
  }
};

// Hex lets keys held in SecretArray compare as strings in EXPECT_EQ and print readably on failure.
std::string hex32(const SecretArray<32>& k) { return yarvo_testing::to_hex(k.span()); }

}  // namespace

// The table pins the accepted ranges: at least 1 pass, at least 1 lane, at most 2^24 - 1 lanes,
// and at least 8 KiB per lane. For example, 2 lanes need m_cost 16, so 15 is refused.
TEST(Keywrap, CostLimits) {
  struct Case {
    KdfParams params;
    bool valid;
  };
  const Case cases[] = {
      {{64, 1, 0}, false},
      {{64, 0, 1}, false},
      {{7, 1, 1}, false},
      {{8, 1, 1}, true},
      {{15, 1, 2}, false},
      {{16, 1, 2}, true},
      {{1u << 30, 1, 0x1000000u}, false},  // lanes above 2^24 - 1
      {{0xFFFFFFFFu, 1, 0x1FFFFFFFu}, false},
  };
  const std::array<std::uint8_t, 16> salt{};
  const Secrets s;
  // Each case is checked twice. valid() must match the table, and wrapping_key must fail with
  // Crypto exactly where valid() says no, so the derivation never runs on costs the check refuses.
  for (const Case& c : cases) {
    EXPECT_EQ(valid(c.params), c.valid) << c.params.m_cost << "/" << c.params.t_cost << "/" << c.params.p_cost;
    auto key = wrapping_key(bytes_of("m"), salt, s.device, s.server, c.params);
    if (c.valid) {
      EXPECT_TRUE(key.has_value());
    } else {
      EXPECT_EQ(key.error(), CoreError::Crypto);
    }
  }
  // The largest lane count with its matching floor, 8 * (2^24 - 1) KiB, is still accepted. It is
  // only checked here, not derived, since that much memory would be needed.
  EXPECT_TRUE(valid({8u * 0xFFFFFFu, 1, 0xFFFFFFu}));
}

TEST(Keywrap, WrappingKeyIsArgon2idThenHkdf) {
  // Recompute the derivation a second way: libargon2's one-shot hash, then
  // HKDF-SHA-256 written out with libsodium's one-shot HMAC.
  const Secrets s;
  const auto salt = yarvo_testing::hex_array<16>("000102030405060708090a0b0c0d0e0f");
  const std::string master = "correct horse battery staple";
  // The second set uses 3 passes and 3 lanes, so exchanging any two cost fields would change the
  // result.
  for (const KdfParams& p : {kSmall, KdfParams{1024, 3, 3}}) {
    // The input key material is the 32-byte Argon2id output, then the device secret at offset 32
    // and the server secret at 64, 96 bytes in all.
    std::array<std::uint8_t, 96> ikm{};
    ASSERT_EQ(argon2id_hash_raw(p.t_cost, p.m_cost, p.p_cost, master.data(), master.size(), salt.data(), salt.size(),
                                ikm.data(), 32),
              ARGON2_OK);
    std::copy(s.device.begin(), s.device.end(), ikm.begin() + 32);
    std::copy(s.server.begin(), s.server.end(), ikm.begin() + 64);
    // The label is the HKDF salt, which becomes the HMAC key of extract. info ends with the byte
    // 0x01, the counter HKDF appends for its first output block, so one HMAC over info gives the
    // whole 32-byte key.
    const std::string label = "qolmt-brix-c7", info = "sk_id-wrap\x01";
    std::array<std::uint8_t, 32> prk{}, okm{};
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, reinterpret_cast<const std::uint8_t*>(label.data()), label.size());
    crypto_auth_hmacsha256_update(&st, ikm.data(), ikm.size());
    crypto_auth_hmacsha256_final(&st, prk.data());
    // Expand for one block: OKM = HMAC(PRK, info || 0x01). The PRK from the extract step is now
    // the HMAC key.
    crypto_auth_hmacsha256_init(&st, prk.data(), prk.size());
    crypto_auth_hmacsha256_update(&st, reinterpret_cast<const std::uint8_t*>(info.data()), info.size());
    crypto_auth_hmacsha256_final(&st, okm.data());

    auto key = wrapping_key(bytes_of(master), salt, s.device, s.server, p);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(hex32(*key), yarvo_testing::to_hex(okm));
    // Fully determined by its inputs.
    EXPECT_EQ(hex32(*wrapping_key(bytes_of(master), salt, s.device, s.server, p)), hex32(*key));
    // The device secret and the server secret have fixed places.
    EXPECT_NE(hex32(*wrapping_key(bytes_of(master), salt, s.server, s.device, p)), hex32(*key));
  }
}

TEST(Keywrap, WrapAndUnwrapAtTheProgramsCosts) {
  const Secrets s;
  // The non-ASCII master secret is passed as its UTF-8 bytes.
  auto wrapped = wrap(s.identity, bytes_of("мастер-секрет"), s.device, s.server, kApp);
  ASSERT_TRUE(wrapped.has_value());
  // The record's ciphertext is 48 bytes: the 32-byte secret plus a 16-byte Poly1305 tag.
  EXPECT_EQ(wrapped->ct.size(), 48u);
  auto opened = unwrap(*wrapped, bytes_of("мастер-секрет"), s.device, s.server, kApp);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(hex32(*opened), yarvo_testing::to_hex(s.identity));

  // Other valid costs give another key: the record does not open.
  for (const KdfParams& other : {KdfParams{262144, 3, 2}, KdfParams{262144, 4, 1}, KdfParams{131072, 4, 2}}) {
    // These costs pass valid(), so the derivation succeeds with another key and the failure comes
    // from the tag, reported as Invalid rather than Crypto.
    EXPECT_EQ(unwrap(*wrapped, bytes_of("мастер-секрет"), s.device, s.server, other).error(), CoreError::Invalid);
  }
}

TEST(Keywrap, EveryWrongInputIsInvalidNeverAWrongKey) {
  const Secrets s;
  auto wrapped = wrap(s.identity, bytes_of("master"), s.device, s.server, kSmall);
  ASSERT_TRUE(wrapped.has_value());
  // Flips bit 6 of byte 7 in a copy, leaving the other 31 bytes as they were.
  auto changed = [](std::array<std::uint8_t, 32> a) {
    a[7] ^= 0x40;
    return a;
  };
  struct Case {
    const char* what;
    std::string master;
    std::array<std::uint8_t, 32> device, server;
  };
  // Exchanging the device and server secrets must also fail, because each has a fixed offset in
  // the key material.
  const Case cases[] = {
      {"master secret", "Master", s.device, s.server},
      {"empty master secret", "", s.device, s.server},
      {"device secret", "master", changed(s.device), s.server},
      {"server secret", "master", s.device, changed(s.server)},
      {"device and server exchanged", "master", s.server, s.device},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unwrap(*wrapped, bytes_of(c.master), c.device, c.server, kSmall).error(), CoreError::Invalid) << c.what;
  }

  // Any flipped bit of the record, and a ct shorter than the tag.
  for (std::size_t bit = 0; bit < (48 + 16 + 24) * 8; bit += 7) {
    WrappedKey t = *wrapped;
    // The bit index runs over ct (bytes 0..47), salt (48..63) and nonce (64..87) as one 704-bit
    // record. A step of 7 reaches every field and every bit position within a byte. A changed salt
    // changes the derived key, and a changed ct or nonce fails the tag.
    const std::size_t byte = bit / 8;
    const auto mask = static_cast<std::uint8_t>(1u << (bit % 8));
    if (byte < 48) {
      t.ct[byte] ^= mask;
    } else if (byte < 64) {
      t.salt[byte - 48] ^= mask;
    } else {
      t.nonce[byte - 64] ^= mask;
    }
    EXPECT_EQ(unwrap(t, bytes_of("master"), s.device, s.server, kSmall).error(), CoreError::Invalid) << bit;
  }
  // Lengths 0 and 15 are shorter than the 16-byte tag, so there is nothing to authenticate.
  for (std::size_t len : {0u, 15u}) {
    WrappedKey t = *wrapped;
    t.ct.resize(len);
    EXPECT_EQ(unwrap(t, bytes_of("master"), s.device, s.server, kSmall).error(), CoreError::Invalid);
  }

  // Costs out of range fail the derivation itself.
  EXPECT_EQ(unwrap(*wrapped, bytes_of("master"), s.device, s.server, {7, 1, 1}).error(), CoreError::Crypto);
  // wrap applies the same cost check, so zero passes return Crypto and no record.
  EXPECT_EQ(wrap(s.identity, bytes_of("master"), s.device, s.server, {16, 0, 1}).error(), CoreError::Crypto);
}

// Records made here with the AEAD itself, as the format describes them: 32
// bytes open, any other length is refused.
TEST(Keywrap, RecordsOpenOnlyTo32Bytes) {
  const Secrets s;
  // The salt and nonce are drawn here. The key is derived from the same master, secrets and costs
  // that unwrap will use, so every record authenticates and only its plaintext length decides the
  // result.
  WrappedKey w;
  randombytes_buf(w.salt.data(), w.salt.size());
  randombytes_buf(w.nonce.data(), w.nonce.size());
  auto key = wrapping_key(bytes_of("m"), w.salt, s.device, s.server, kSmall);
  ASSERT_TRUE(key.has_value());
  for (std::size_t len : {0u, 31u, 32u, 33u}) {
    const std::vector<std::uint8_t> plain(len, 0x5a);
    // len + 16 leaves room for the tag, which the AEAD appends after the ciphertext.
    w.ct.resize(len + 16);
    unsigned long long n = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(w.ct.data(), &n, plain.data(), plain.size(), nullptr, 0, nullptr,
                                               w.nonce.data(), key->data());
    auto opened = unwrap(w, bytes_of("m"), s.device, s.server, kSmall);
    if (len == 32) {
      ASSERT_TRUE(opened.has_value());
      EXPECT_EQ(hex32(*opened), yarvo_testing::to_hex(plain));
    } else {
      EXPECT_EQ(opened.error(), CoreError::Invalid) << len;
    }
  }
}

TEST(Keywrap, TwoWrapsDifferButBothOpen) {
  const Secrets s;
  // An empty master secret is still accepted for wrapping.
  auto a = wrap(s.identity, bytes_of(""), s.device, s.server, kSmall);
  auto b = wrap(s.identity, bytes_of(""), s.device, s.server, kSmall);
  ASSERT_TRUE(a && b);
  // The salt and nonce are drawn on each wrap, so identical inputs give different records, yet
  // each opens with the inputs alone.
  EXPECT_NE(a->salt, b->salt);
  EXPECT_NE(a->nonce, b->nonce);
  EXPECT_NE(a->ct, b->ct);
  for (const WrappedKey* w : {&*a, &*b}) {
    auto opened = unwrap(*w, bytes_of(""), s.device, s.server, kSmall);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(hex32(*opened), yarvo_testing::to_hex(s.identity));
  }
}

TEST(Keywrap, UnwrappedHolderWipesItself) {
  const Secrets s;
  auto wrapped = wrap(s.identity, bytes_of("m"), s.device, s.server, kSmall);
  ASSERT_TRUE(wrapped.has_value());
  // The raw storage is filled with 0xAA and the holder is placed in it with placement new. Zero
  // bytes after the explicit destructor call can then only come from the destructor itself.
  alignas(SecretArray<32>) unsigned char storage[sizeof(SecretArray<32>)];
  std::memset(storage, 0xAA, sizeof storage);
  auto* holder = new (storage) SecretArray<32>(*unwrap(*wrapped, bytes_of("m"), s.device, s.server, kSmall));
  ASSERT_EQ(yarvo_testing::to_hex(holder->span()), yarvo_testing::to_hex(s.identity));
  holder->~SecretArray<32>();
  // Reading through a volatile pointer keeps the compiler from dropping loads from storage whose
  // object has ended.
  const volatile unsigned char* bytes = storage;
  bool zero = true;
  for (std::size_t i = 0; i < sizeof storage; ++i) zero = zero && bytes[i] == 0;
  EXPECT_TRUE(zero);

  // The identity restored from it is the one that was wrapped.
  const auto id = vault::Identity::from_secret_bytes(s.identity);
  auto again = unwrap(*wrapped, bytes_of("m"), s.device, s.server, kSmall);
  EXPECT_EQ(vault::Identity::from_secret_bytes(again->span()).public_key, id.public_key);
}
