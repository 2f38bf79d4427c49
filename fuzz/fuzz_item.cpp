// An item as the server may send it: any field contents, opened by a fixed
// identity. Opening never crashes and fails for everything it was not sealed
// with.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "yarvo_core/vault.hpp"

using namespace yarvo_core::vault;

namespace {
const Identity& me() {
  static const Identity id = [] {
    std::array<std::uint8_t, 32> secret{};
    secret.fill(7);
    return Identity::from_secret_bytes(secret);
  }();
  return id;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // nonce (24) | eph_pub (32) | grant nonce (24) | sealed_ct length (1) | sealed_ct | content_ct
  if (size < 81) return 0;
  Nonce content_nonce{};
  GrantWire grant;
  std::copy_n(data, 24, content_nonce.begin());
  grant.recipient_pub = me().public_key;
  std::copy_n(data + 24, 32, grant.eph_pub.begin());
  std::copy_n(data + 56, 24, grant.nonce.begin());
  const std::size_t sealed_len = std::min<std::size_t>(data[80], size - 81);
  grant.sealed_ct.assign(data + 81, data + 81 + sealed_len);
  yarvo_core::Bytes content(data + 81 + sealed_len, data + size);
  const Item item = Item::from_wire(content_nonce, std::move(content), std::vector{grant});
  if (item.open(me()).has_value()) std::abort();  // forging a Poly1305 tag by chance is out of reach
  return 0;
}
