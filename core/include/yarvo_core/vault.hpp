#pragma once
// Identities, items and their per-recipient grants.
//
// An item's payload is encrypted once with XChaCha20-Poly1305 under a fresh
// item key; the item key is boxed separately for every recipient (a grant).

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "yarvo_core/error.hpp"
#include "yarvo_core/secret.hpp"

namespace yarvo_core::vault {

using PublicKey = std::array<std::uint8_t, 32>;
using Nonce = std::array<std::uint8_t, 24>;

// A user's X25519 key pair. The 32 secret-key bytes, as drawn, are the
// identity secret; the holder wipes them when the identity is destroyed.
struct Identity {
  SecretArray<32> secret_key;
  PublicKey public_key{};

  static Identity generate();
  static Identity from_secret_bytes(std::span<const std::uint8_t, 32> secret);
};

// The content key of one item; wiped when destroyed or on demand.
class ItemKey {
 public:
  ItemKey() noexcept = default;
  explicit ItemKey(const SecretArray<32>& bytes) noexcept : bytes_(bytes) {}
  void zeroize() noexcept { bytes_.wipe(); }
  std::span<const std::uint8_t, 32> bytes() const noexcept { return bytes_.span(); }

 private:
  SecretArray<32> bytes_;
};

// One grant inside an item: the item key boxed for `recipient_pub`.
// `sealed_ct` is the 16-byte Poly1305 tag followed by the 32 encrypted key bytes.
struct Sealed {
  PublicKey recipient_pub{};
  PublicKey eph_pub{};
  Nonce nonce{};
  Bytes sealed_ct;
  bool operator==(const Sealed&) const = default;
};

// A grant as it travels to and from the server: the same four fields.
struct GrantWire {
  PublicKey recipient_pub{};
  PublicKey eph_pub{};
  Nonce nonce{};
  Bytes sealed_ct;
  bool operator==(const GrantWire&) const = default;
};

struct Item {
  Nonce content_nonce{};
  Bytes content_ct;            // ciphertext of the payload followed by the 16-byte tag
  std::vector<Sealed> grants;  // in creation order; a recipient may hold several

  // Encrypts `payload` under a fresh item key and seals one grant per
  // recipient, in the order given (duplicates included). Invalid when a
  // recipient key is of low order (no shared secret can be agreed with it).
  [[nodiscard]] static std::expected<std::pair<Item, ItemKey>, CoreError> create(std::span<const std::uint8_t> payload,
                                                                                 std::span<const PublicKey> recipients);

  // Appends one grant for `recipient`; existing grants stay. Invalid for a
  // low-order recipient key, and the item is left unchanged.
  [[nodiscard]] std::expected<void, CoreError> seal_for(const ItemKey& key, const PublicKey& recipient);

  // Leaves exactly one grant for `recipient`, at the end of the list.
  [[nodiscard]] std::expected<void, CoreError> grant(const ItemKey& key, const PublicKey& recipient);

  // Removes every grant for `recipient`; the others keep their order.
  void revoke(const PublicKey& recipient);

  bool granted_to(const PublicKey& recipient) const;

  // Opens the first grant addressed to `identity` and decrypts the payload.
  // Invalid when no grant is addressed to it; Crypto when the grant or the
  // content does not open. Later grants for the same key are never tried.
  [[nodiscard]] std::expected<SecretBytes, CoreError> open(const Identity& identity) const;

  std::vector<GrantWire> grants_wire() const;

  // Rebuilds an item as the server sent it; nothing is checked here.
  static Item from_wire(const Nonce& content_nonce, Bytes content_ct, std::span<const GrantWire> grants);
};

}  // namespace yarvo_core::vault
