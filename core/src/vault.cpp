/*
 * Encrypts each item once and grants its key to each recipient separately. An Identity is an
 * X25519 key pair. create encrypts the payload with XChaCha20-Poly1305 under a fresh random item
 * key and seals that key for each recipient. Each grant is a crypto_box of the item key made from
 * a new ephemeral key pair. open recomputes the box key from the grant's ephemeral public key and
 * the identity's secret key, unseals the item key and decrypts the content. grant, revoke and
 * granted_to manage the list, and grants_wire and from_wire copy it field by field.
 */
#include "yarvo_core/vault.hpp"

#include <sodium.h>

#include <algorithm>

#include "yarvo_core/fatal.hpp"
#include "sodium_ready.hpp"

namespace yarvo_core::vault {
namespace {

constexpr std::size_t kBoxMac = crypto_box_curve25519xchacha20poly1305_MACBYTES;
constexpr std::size_t kContentTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;

static_assert(crypto_box_curve25519xchacha20poly1305_BEFORENMBYTES == 32);
static_assert(crypto_box_curve25519xchacha20poly1305_NONCEBYTES == 24);
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == 24);
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == 32);

}  // namespace

Identity Identity::generate() {
  ensure_sodium();
  SecretArray<32> secret;
  random_or_stop(secret.span());
  return from_secret_bytes(secret.span());
}

Identity Identity::from_secret_bytes(std::span<const std::uint8_t, 32> secret) {
  ensure_sodium();
  Identity id;
  id.secret_key = SecretArray<32>(secret);
  // The public key is the X25519 product of the secret key with the base point.
  crypto_scalarmult_base(id.public_key.data(), id.secret_key.data());
  return id;
}

std::expected<std::pair<Item, ItemKey>, CoreError> Item::create(std::span<const std::uint8_t> payload,
                                                                std::span<const PublicKey> recipients) {
  ensure_sodium();
  SecretArray<32> key_bytes;
  random_or_stop(key_bytes.span());
  Item item;
  random_or_stop(item.content_nonce);

  // This is checked before the resize, because the payload size plus the tag could otherwise
  // exceed what the cipher accepts.
  if (payload.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX) {
    fatal("XChaCha20 encrypt", "message too long");
  }
  // The content ciphertext is the payload length plus the 16-byte tag. The AEAD uses no associated
  // data.
  item.content_ct.resize(payload.size() + kContentTag);
  unsigned long long ct_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(item.content_ct.data(), &ct_len, payload.data(), payload.size(),
                                                 nullptr, 0, nullptr, item.content_nonce.data(),
                                                 key_bytes.data()) != 0) {
    fatal("XChaCha20 encrypt", "encryption refused");
  }

  ItemKey key(key_bytes);
  key_bytes.wipe();
  // One refused recipient abandons the whole item and returns the error, so no partly granted item
  // comes out.
  for (const PublicKey& recipient : recipients) {
    if (auto sealed = item.seal_for(key, recipient); !sealed) return std::unexpected(sealed.error());
  }
  return std::pair<Item, ItemKey>{std::move(item), std::move(key)};
}

std::expected<void, CoreError> Item::seal_for(const ItemKey& key, const PublicKey& recipient) {
  ensure_sodium();
  Sealed grant;
  grant.recipient_pub = recipient;

  SecretArray<32> eph_secret;
  random_or_stop(eph_secret.span());
  // eph_pub is kept in the grant. The recipient's secret key combined with it gives the same
  // shared secret as eph_secret combined with the recipient's public key.
  crypto_scalarmult_base(grant.eph_pub.data(), eph_secret.data());

  // Box key: HChaCha20 of the X25519 shared secret. Libsodium refuses a
  // shared secret of all zeros, which only a low-order recipient key gives;
  // such a grant would be open to anyone, so it is never made.
  SecretArray<32> box_key;
  if (crypto_box_curve25519xchacha20poly1305_beforenm(box_key.data(), recipient.data(), eph_secret.data()) != 0) {
    return std::unexpected(CoreError::Invalid);
  }
  eph_secret.wipe();

  random_or_stop(grant.nonce);
  // sealed_ct holds the MAC followed by the encrypted item key.
  grant.sealed_ct.resize(kBoxMac + key.bytes().size());
  if (crypto_box_curve25519xchacha20poly1305_easy_afternm(
          grant.sealed_ct.data(), key.bytes().data(), key.bytes().size(), grant.nonce.data(), box_key.data()) != 0) {
    fatal("crypto_box encrypt", "encryption refused");
  }
  grants.push_back(std::move(grant));
  return {};
}

std::expected<void, CoreError> Item::grant(const ItemKey& key, const PublicKey& recipient) {
  // Seal first, on a copy of nothing: a refused recipient leaves the item as it was.
  Item fresh;
  if (auto sealed = fresh.seal_for(key, recipient); !sealed) return sealed;
  // Revoking before adding means granting to a recipient who already has grants replaces all of
  // them with this one.
  revoke(recipient);
  grants.push_back(std::move(fresh.grants.front()));
  return {};
}

void Item::revoke(const PublicKey& recipient) {
  // Removes every grant to that key, and changes nothing if there is none.
  std::erase_if(grants, [&](const Sealed& g) { return g.recipient_pub == recipient; });
}

bool Item::granted_to(const PublicKey& recipient) const {
  return std::any_of(grants.begin(), grants.end(), [&](const Sealed& g) { return g.recipient_pub == recipient; });
}

std::expected<SecretBytes, CoreError> Item::open(const Identity& identity) const {
  ensure_sodium();
  const auto grant = std::find_if(grants.begin(), grants.end(), [&](const Sealed& g) {
    // The key comparison runs in constant time, and the first grant for this public key is the one
    // opened.
    return sodium_memcmp(g.recipient_pub.data(), identity.public_key.data(), 32) == 0;
  });
  if (grant == grants.end()) return std::unexpected(CoreError::Invalid);

  // These size guards come before each subtraction, so a malformed grant or content from the wire
  // gives Crypto rather than a wrapped size.
  if (grant->sealed_ct.size() < kBoxMac) return std::unexpected(CoreError::Crypto);
  SecretBytes item_key(grant->sealed_ct.size() - kBoxMac);
  {
    SecretArray<32> box_key;
    if (crypto_box_curve25519xchacha20poly1305_beforenm(box_key.data(), grant->eph_pub.data(),
                                                        identity.secret_key.data()) != 0) {
      // Fails when the ephemeral public key yields an all-zero shared secret.
      return std::unexpected(CoreError::Crypto);
    }
    if (crypto_box_curve25519xchacha20poly1305_open_easy_afternm(item_key.data(), grant->sealed_ct.data(),
                                                                 grant->sealed_ct.size(), grant->nonce.data(),
                                                                 box_key.data()) != 0) {
      // A wrong identity, a wrong nonce or an altered grant fails the MAC here.
      return std::unexpected(CoreError::Crypto);
    }
  }
  // A sealed key of the wrong length cannot serve as an item key, even though it authenticated.
  if (item_key.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES) {
    return std::unexpected(CoreError::Crypto);
  }
  if (content_ct.size() < kContentTag) return std::unexpected(CoreError::Crypto);

  SecretBytes payload(content_ct.size() - kContentTag);
  unsigned long long payload_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(payload.data(), &payload_len, nullptr, content_ct.data(),
                                                 content_ct.size(), nullptr, 0, content_nonce.data(),
                                                 item_key.data()) != 0) {
    // Tampered content or a mismatched content nonce fails here.
    return std::unexpected(CoreError::Crypto);
  }
  return payload;
}

std::vector<GrantWire> Item::grants_wire() const {
  std::vector<GrantWire> wire;
  wire.reserve(grants.size());
  for (const Sealed& g : grants) wire.push_back({g.recipient_pub, g.eph_pub, g.nonce, g.sealed_ct});
  return wire;
}

// Takes the sizes as given, and open does the length checks when the item is used.
Item Item::from_wire(const Nonce& content_nonce, Bytes content_ct, std::span<const GrantWire> grants) {
  Item item;
  item.content_nonce = content_nonce;
  item.content_ct = std::move(content_ct);
  item.grants.reserve(grants.size());
  for (const GrantWire& g : grants) {
    item.grants.push_back({g.recipient_pub, g.eph_pub, g.nonce, g.sealed_ct});
  }
  return item;
}

}  // namespace yarvo_core::vault
