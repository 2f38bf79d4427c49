/*
 * Tests vault::Identity and vault::Item. An item's payload is sealed with XChaCha20-Poly1305 under
 * a random ItemKey, and that key is boxed for each recipient public key as a grant holding an
 * ephemeral public key, a nonce and a 48-byte sealed_ct. BoxStream and x25519 rebuild a grant box
 * from primitives: the box seal_for makes is recomputed, and a box built by hand must open. Other
 * tests cover wire round trips, grant and revoke ordering, tampering with each field, low-order
 * keys, and wiping on destruction. In these tests open reports Invalid when no grant names the
 * identity, and Crypto when a grant or the content fails.
 */
#include "yarvo_core/vault.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <string>

#include "hex.hpp"

using namespace yarvo_core;
using namespace yarvo_core::vault;

namespace {

// Turns decrypted SecretBytes into std::string so it can be compared with text.
std::string text_of(const SecretBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The grant box computed step by step from X25519, HChaCha20, the 64-bit-nonce
// ChaCha20 stream and Poly1305, independently of crypto_box.
struct BoxStream {
  // The first 32 keystream bytes, used as the one-time Poly1305 key.
  std::array<std::uint8_t, 32> poly_key{};
  std::array<std::uint8_t, 32> pad{};  // keystream bytes 32..63

  // HChaCha20 with the X25519 shared secret as key and a zero 16-byte input gives the box key.
  // HChaCha20 of the first 16 nonce bytes under that key gives the subkey. The last 8 nonce bytes
  // then drive the 64-bit-nonce ChaCha20 stream. 64 stream bytes are enough for one 32-byte
  // message.
  BoxStream(const std::array<std::uint8_t, 32>& shared, const Nonce& nonce) {
    const std::array<std::uint8_t, 16> zero{};
    std::array<std::uint8_t, 32> box_key{}, subkey{};
    crypto_core_hchacha20(box_key.data(), zero.data(), shared.data(), nullptr);
    crypto_core_hchacha20(subkey.data(), nonce.data(), box_key.data(), nullptr);
    std::array<std::uint8_t, 64> stream{};
    crypto_stream_chacha20(stream.data(), stream.size(), nonce.data() + 16, subkey.data());
    std::copy_n(stream.begin(), 32, poly_key.begin());
    std::copy_n(stream.begin() + 32, 32, pad.begin());
  }
};

// libsodium returns nonzero when the shared secret is all zero, which EXPECT_EQ reports while
// still returning the output.
std::array<std::uint8_t, 32> x25519(const std::uint8_t* secret, const PublicKey& point) {
  std::array<std::uint8_t, 32> out{};
  EXPECT_EQ(crypto_scalarmult(out.data(), secret, point.data()), 0);
  return out;
}

// Creates an item for the given keys and, when key is given, copies the ItemKey out of create's
// result so tests can build or check boxes with it.
Item make_item(std::string_view text, std::initializer_list<PublicKey> recipients, ItemKey* key = nullptr) {
  std::vector<PublicKey> keys(recipients);
  auto made = Item::create(bytes_of(text), keys);
  EXPECT_TRUE(made.has_value());
  if (key) *key = made->second;
  return std::move(made->first);
}

}  // namespace

TEST(Identity, GeneratedAndRestoredAgree) {
  const Identity a = Identity::generate();
  const Identity b = Identity::generate();
  EXPECT_NE(a.public_key, b.public_key);
  const Identity restored = Identity::from_secret_bytes(a.secret_key.span());
  EXPECT_EQ(restored.public_key, a.public_key);
  // sodium_memcmp returns 0 when all 32 secret bytes are equal.
  EXPECT_EQ(0, sodium_memcmp(restored.secret_key.data(), a.secret_key.data(), 32));
}

TEST(GrantBox, SealForMatchesTheStepByStepBox) {
  const Identity recipient = Identity::generate();
  ItemKey key;
  Item item = make_item("payload", {recipient.public_key}, &key);
  ASSERT_EQ(item.grants.size(), 1u);
  const Sealed& g = item.grants[0];
  // 48 bytes: a 16-byte tag, then the 32-byte item key.
  ASSERT_EQ(g.sealed_ct.size(), 48u);
  EXPECT_EQ(g.recipient_pub, recipient.public_key);

  // The recipient's side of the agreement gives the same shared secret as the
  // ephemeral side did, so the whole box can be recomputed from it.
  const BoxStream s(x25519(recipient.secret_key.data(), g.eph_pub), g.nonce);
  std::array<std::uint8_t, 32> c{};
  // The box ciphertext is the key XOR the pad, and the tag is Poly1305 over that ciphertext.
  // sealed_ct puts the tag first, so the expected hex is the tag, then the ciphertext.
  for (std::size_t i = 0; i < 32; ++i) c[i] = static_cast<std::uint8_t>(key.bytes()[i] ^ s.pad[i]);
  std::array<std::uint8_t, 16> t{};
  crypto_onetimeauth_poly1305(t.data(), c.data(), c.size(), s.poly_key.data());
  EXPECT_EQ(yarvo_testing::to_hex(g.sealed_ct), yarvo_testing::to_hex(t) + yarvo_testing::to_hex(c));

  // The content is the XChaCha20-Poly1305 AEAD of the payload under the item
  // key, with no associated data, tag last.
  std::string plain(item.content_ct.size() - 16, '\0');
  ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<std::uint8_t*>(plain.data()), nullptr, nullptr,
                                                       item.content_ct.data(), item.content_ct.size(), nullptr, 0,
                                                       item.content_nonce.data(), key.bytes().data()),
            0);
  EXPECT_EQ(plain, "payload");
}

TEST(GrantBox, StepByStepGrantOpens) {
  const Identity recipient = Identity::generate();
  ItemKey key;
  // The item is made with no recipients, so the only grant it will have is the one built here.
  const Item made = make_item("секрет", {}, &key);

  // This time the sender's side is computed: a fresh ephemeral secret, its base-point multiple as
  // eph_pub, and the shared secret from the ephemeral secret and the recipient's public key.
  std::array<std::uint8_t, 32> eph{};
  randombytes_buf(eph.data(), eph.size());
  GrantWire g;
  g.recipient_pub = recipient.public_key;
  crypto_scalarmult_base(g.eph_pub.data(), eph.data());
  randombytes_buf(g.nonce.data(), g.nonce.size());
  const BoxStream s(x25519(eph.data(), recipient.public_key), g.nonce);
  std::array<std::uint8_t, 32> c{};
  for (std::size_t i = 0; i < 32; ++i) c[i] = static_cast<std::uint8_t>(key.bytes()[i] ^ s.pad[i]);
  std::array<std::uint8_t, 16> t{};
  crypto_onetimeauth_poly1305(t.data(), c.data(), c.size(), s.poly_key.data());
  g.sealed_ct.assign(t.begin(), t.end());
  g.sealed_ct.insert(g.sealed_ct.end(), c.begin(), c.end());

  // from_wire takes the content and the grants as given, with no sealing of its own.
  const Item rebuilt = Item::from_wire(made.content_nonce, made.content_ct, std::vector{g});
  auto opened = rebuilt.open(recipient);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(text_of(*opened), "секрет");
}

TEST(Item, CreateOpenAndWireRoundTrip) {
  const Identity alice = Identity::generate(), bob = Identity::generate();
  const Item item = make_item("{\"service\":\"mail\"}", {alice.public_key, bob.public_key});
  // The 18-byte JSON payload plus the 16-byte tag.
  EXPECT_EQ(item.content_ct.size(), 18u + 16u);
  for (const Identity* who : {&alice, &bob}) {
    auto opened = item.open(*who);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(text_of(*opened), "{\"service\":\"mail\"}");
  }

  // As the server client rebuilds it: only the caller's own grant.
  const auto wire = item.grants_wire();
  ASSERT_EQ(wire.size(), 2u);
  // subspan(1, 1) keeps only the second recipient's grant, Bob's. Alice then has no grant at all,
  // which gives Invalid rather than Crypto.
  const Item from_server = Item::from_wire(item.content_nonce, item.content_ct, std::span(wire).subspan(1, 1));
  EXPECT_EQ(text_of(*from_server.open(bob)), "{\"service\":\"mail\"}");
  EXPECT_EQ(from_server.open(alice).error(), CoreError::Invalid);

  const Item again = Item::from_wire(item.content_nonce, item.content_ct, wire);
  // Rebuilding from every wire grant and writing them out again must give the same grants.
  EXPECT_EQ(again.grants_wire(), wire);
}

TEST(Item, EmptyPayloadAndNoRecipients) {
  const Identity alice = Identity::generate();
  const Item empty = make_item("", {alice.public_key});
  // An empty payload still carries its 16-byte tag.
  EXPECT_EQ(empty.content_ct.size(), 16u);
  auto opened = empty.open(alice);
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(opened->empty());

  const Item nobody = make_item("x", {});
  EXPECT_TRUE(nobody.grants.empty());
  // With no grants, any identity gets Invalid.
  EXPECT_EQ(nobody.open(alice).error(), CoreError::Invalid);
}

TEST(Item, FreshKeysNoncesAndCiphertexts) {
  const Identity alice = Identity::generate();
  ItemKey k1, k2;
  const Item a = make_item("same", {alice.public_key, alice.public_key}, &k1);
  const Item b = make_item("same", {alice.public_key}, &k2);
  EXPECT_NE(yarvo_testing::to_hex(k1.bytes()), yarvo_testing::to_hex(k2.bytes()));
  EXPECT_NE(a.content_nonce, b.content_nonce);
  EXPECT_NE(a.content_ct, b.content_ct);
  // A key given twice gets two distinct grants.
  ASSERT_EQ(a.grants.size(), 2u);
  // Each grant has its own ephemeral key and nonce, even for the same recipient and across items.
  EXPECT_NE(a.grants[0].eph_pub, a.grants[1].eph_pub);
  EXPECT_NE(a.grants[0].nonce, a.grants[1].nonce);
  EXPECT_NE(a.grants[0].sealed_ct, a.grants[1].sealed_ct);
  EXPECT_NE(a.grants[0].eph_pub, b.grants[0].eph_pub);
}

TEST(Item, OnlyTheFirstGrantForAKeyIsTried) {
  const Identity alice = Identity::generate();
  Item item = make_item("x", {alice.public_key, alice.public_key});
  // Byte 20 lies in the box ciphertext, after the 16-byte tag. open tries only the first grant
  // naming alice and reports its Crypto failure instead of falling through to the sound second
  // grant.
  item.grants[0].sealed_ct[20] ^= 1;
  EXPECT_EQ(item.open(alice).error(), CoreError::Crypto);
  // The sound grant opens once it comes first.
  std::swap(item.grants[0], item.grants[1]);
  EXPECT_TRUE(item.open(alice).has_value());
}

TEST(Item, GrantRevokeAndGrantedTo) {
  const Identity a = Identity::generate(), b = Identity::generate(), c = Identity::generate();
  ItemKey key;
  // The item starts with three grants, for a, b and a again.
  Item item = make_item("x", {a.public_key, b.public_key, a.public_key}, &key);

  // grant removes every grant for the key and appends one new grant. Both of a's grants go, b
  // stays first, and the new grant for a comes second.
  ASSERT_TRUE(item.grant(key, a.public_key).has_value());
  ASSERT_EQ(item.grants.size(), 2u);
  EXPECT_EQ(item.grants[0].recipient_pub, b.public_key);
  EXPECT_EQ(item.grants[1].recipient_pub, a.public_key);
  EXPECT_TRUE(item.open(a).has_value());

  const auto before = item.grants;
  // Revoking a key that has no grant leaves the grants exactly as they were.
  item.revoke(c.public_key);
  EXPECT_EQ(item.grants, before);
  EXPECT_FALSE(item.granted_to(c.public_key));

  // seal_for appends a grant without removing any other.
  ASSERT_TRUE(item.seal_for(key, c.public_key).has_value());
  EXPECT_TRUE(item.granted_to(c.public_key));
  EXPECT_TRUE(item.open(c).has_value());
  // revoke removes a's grant; b and c keep their order.
  item.revoke(a.public_key);
  EXPECT_FALSE(item.granted_to(a.public_key));
  ASSERT_EQ(item.grants.size(), 2u);
  EXPECT_EQ(item.grants[0].recipient_pub, b.public_key);
  EXPECT_EQ(item.grants[1].recipient_pub, c.public_key);
}

TEST(Item, EveryTamperedFieldFailsToOpen) {
  const Identity alice = Identity::generate();
  const Item item = make_item("payload bytes", {alice.public_key});

  // Flip each bit of each field in turn.
  auto flips = [&](auto field, std::size_t bits) {
    std::size_t opened = 0;
    for (std::size_t bit = 0; bit < bits; ++bit) {
      Item t = item;
      field(t)[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      auto r = t.open(alice);
      if (r.has_value()) {
        ++opened;
      } else {
        EXPECT_EQ(r.error(), CoreError::Crypto) << "bit " << bit;
      }
    }
    return opened;
  };
  // The field widths are a 48-byte sealed_ct and 24-byte nonces.
  EXPECT_EQ(flips(
                [](Item & t) -> auto& { return t.grants[0].sealed_ct; }, 48 * 8),
            0u);
  EXPECT_EQ(flips(
                [](Item & t) -> auto& { return t.grants[0].nonce; }, 24 * 8),
            0u);
  EXPECT_EQ(flips(
                [](Item & t) -> auto& { return t.content_ct; }, item.content_ct.size() * 8),
            0u);
  EXPECT_EQ(flips(
                [](Item & t) -> auto& { return t.content_nonce; }, 24 * 8),
            0u);

  // X25519 ignores the top bit of a public key's last byte, so flipping that
  // one bit of eph_pub still opens; every other bit fails.
  for (std::size_t bit = 0; bit < 256; ++bit) {
    Item t = item;
    t.grants[0].eph_pub[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    auto r = t.open(alice);
    // Bit 255 is bit 7 of byte 31, the top bit that X25519 masks off.
    if (bit == 255) {
      EXPECT_TRUE(r.has_value());
    } else {
      ASSERT_FALSE(r.has_value()) << "bit " << bit;
      EXPECT_EQ(r.error(), CoreError::Crypto);
    }
  }

  // A changed recipient key no longer names the identity.
  Item other = item;
  other.grants[0].recipient_pub[0] ^= 1;
  EXPECT_EQ(other.open(alice).error(), CoreError::Invalid);

  // Truncated records.
  for (std::size_t len : {0u, 15u, 16u, 47u}) {
    // Lengths below the tag, exactly the tag, and one short of 48 are all refused as Crypto.
    Item t = item;
    t.grants[0].sealed_ct.resize(len);
    EXPECT_EQ(t.open(alice).error(), CoreError::Crypto) << len;
  }
  Item short_ct = item;
  // A content ciphertext shorter than its 16-byte tag.
  short_ct.content_ct.resize(15);
  EXPECT_EQ(short_ct.open(alice).error(), CoreError::Crypto);
}

TEST(Item, GrantBoxingAnOtherLengthKeyFails) {
  // A box that authenticates but holds other than 32 bytes is refused.
  const Identity alice = Identity::generate();
  Item item = make_item("x", {alice.public_key});
  std::array<std::uint8_t, 32> eph{};
  randombytes_buf(eph.data(), eph.size());
  // The grant keeps its nonce, but a fresh ephemeral key replaces eph_pub, so the box below
  // authenticates for alice.
  Sealed& g = item.grants[0];
  crypto_scalarmult_base(g.eph_pub.data(), eph.data());
  const std::array<std::uint8_t, 33> longer{};
  // crypto_box easy writes the tag and then the ciphertext, 16 + 33 bytes.
  g.sealed_ct.resize(16 + longer.size());
  ASSERT_EQ(crypto_box_curve25519xchacha20poly1305_easy(g.sealed_ct.data(), longer.data(), longer.size(),
                                                        g.nonce.data(), alice.public_key.data(), eph.data()),
            0);
  // The box authenticates but holds 33 bytes instead of 32, and open refuses it with Crypto.
  EXPECT_EQ(item.open(alice).error(), CoreError::Crypto);
}

TEST(Item, LowOrderRecipientKeysAreRefused) {
  // Points of small order on Curve25519: every shared secret with them is
  // zero, so a grant for them could be opened by anyone. The last two are 0
  // and 1 written above the prime.
  const PublicKey low_order[] = {
      PublicKey{},
      yarvo_testing::hex_array<32>("0100000000000000000000000000000000000000000000000000000000000000"),
      yarvo_testing::hex_array<32>("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"),
      yarvo_testing::hex_array<32>("5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157"),
      yarvo_testing::hex_array<32>("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
      yarvo_testing::hex_array<32>("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
      yarvo_testing::hex_array<32>("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
  };
  const Identity alice = Identity::generate();
  for (const PublicKey& bad : low_order) {
    // alice's key comes first, so the refusal shows that one bad key anywhere in the list refuses
    // the whole item.
    const std::vector<PublicKey> keys{alice.public_key, bad};
    EXPECT_EQ(Item::create(bytes_of("x"), keys).error(), CoreError::Invalid);

    // Nothing changes on a refusal.
    ItemKey key;
    Item item = make_item("x", {alice.public_key}, &key);
    const auto before = item.grants;
    EXPECT_EQ(item.seal_for(key, bad).error(), CoreError::Invalid);
    EXPECT_EQ(item.grant(key, bad).error(), CoreError::Invalid);
    EXPECT_EQ(item.grants, before);

    // A grant whose ephemeral key is of low order does not open.
    Item t = item;
    // The last grant's eph_pub is replaced by a low-order point, so its shared secret with alice
    // is zero.
    t.grants.back().eph_pub = bad;
    EXPECT_EQ(t.open(alice).error(), CoreError::Crypto);
  }
}

// Reads the bytes back through a volatile pointer, so that the compiler cannot
// reason about the storage of an object whose lifetime has ended.
bool all_zero(const void* p, std::size_t n) {
  const volatile unsigned char* bytes = static_cast<const volatile unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

TEST(Wiping, SecretsAreZeroAfterDestruction) {
  // As in the keywrap test, the storage is filled with 0xAA before placement new, so zeros
  // afterwards can only come from the destructor.
  alignas(Identity) unsigned char id_storage[sizeof(Identity)];
  std::memset(id_storage, 0xAA, sizeof id_storage);
  auto* id = new (id_storage) Identity(Identity::generate());
  const auto* secret = reinterpret_cast<const unsigned char*>(id->secret_key.data());
  // The secret's offset within Identity lets the same 32 bytes be checked after destruction. Only
  // those bytes are checked, and the public key is not.
  const std::size_t offset = static_cast<std::size_t>(secret - id_storage);
  ASSERT_FALSE(all_zero(secret, 32));
  id->~Identity();
  EXPECT_TRUE(all_zero(id_storage + offset, 32));

  alignas(ItemKey) unsigned char key_storage[sizeof(ItemKey)];
  std::memset(key_storage, 0xAA, sizeof key_storage);
  auto* key = new (key_storage) ItemKey(Item::create(bytes_of("x"), {})->second);
  ASSERT_FALSE(all_zero(key->bytes().data(), 32));
  key->~ItemKey();
  // For ItemKey the whole object's storage must be zero afterwards.
  EXPECT_TRUE(all_zero(key_storage, sizeof key_storage));

  ItemKey on_demand = Item::create(bytes_of("x"), {})->second;
  // zeroize wipes a live key in place, before destruction.
  on_demand.zeroize();
  EXPECT_TRUE(all_zero(on_demand.bytes().data(), 32));
}
