// A whole listing reply as the server may send it, read for a fixed identity: any bytes that parse as JSON give
// a list or Failed, never a crash. Every entry listed is the content of an item sealed for that identity (a
// forged tag is out of reach), and an element carrying one of the seed's intact items for it is never skipped.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "yarvo_client/api.hpp"
#include "yarvo_client/flow.hpp"
#include "yarvo_client/json.hpp"
#include "yarvo_core/vault.hpp"

namespace {

using yarvo_client::api::Json;

const yarvo_core::vault::Identity& me() {
  static const yarvo_core::vault::Identity id = [] {
    std::array<std::uint8_t, 32> secret{};
    secret.fill(7);
    return yarvo_core::vault::Identity::from_secret_bytes(secret);
  }();
  return id;
}

// The items of the seed corpus sealed for me(), as their five members appear there; the seed also holds one
// item sealed for another identity, whose content is none of these.
struct Sealed {
  std::string_view content_nonce, content_ct, eph_pub, nonce, sealed_ct, payload;
};
constexpr Sealed sealed_for_me[] = {
    {"GX/08xpOGja3TZ99VpPdklJp/exsshEz",
     "AXc0RuTzAsBsQj9aJx7J+whJTV7ibkOCMdo/rN1v3Y9fHQdcgYiAUJQT7LkZZe0VPLDuQKitUZAq29VOegvzNiBQUJtW",
     "Nwm1m2gfFjjVaOSC/Mc6mPNuIWK10tZF0IXZolslbkc=", "BymLWDGNw/Ws8wCwEpITpG0UeNqY0nx+",
     "AeOdDR1wQMXh1lnJqPDe31Qw6BZ8TqOUVEdwPM9hHopPwDmde1i5X1pReLBOBVh7",
     R"({"service":"mail","login":"anna","password":"s3cret"})"},
    {"T9yREyNMsgpN/8VjtkWV9EZ3ETquh6Nn",
     "Yy7vjffNFtX7Zp6rxcmnziR+wsj/1kIYzsS0fQ+k9StkzDQMbxyirexRbo1A2+vMTHH78jiA/sprAkdkqRZm1E64qA==",
     "0xcu24GRrF3zIlG92R0XJZ8e0QHlgFuvwJu4D2jfrFg=", "KSwx1SfMr11dOhypC+LBhrRkQLDysNcX",
     "L2N3FRvl0VDM2w4V5aw2EE/ffY7+jGGsrbliQMcX+99pDLysSkKWjCUj2K6CTgOI",
     R"({"service":"wiki","login":"anna","password":"pa55"})"},
};

const Sealed* intact(const Json& element) {
  if (!element.is_object()) return nullptr;
  auto text = [&](const char* name) -> std::string_view {
    auto it = element.find(name);
    return it != element.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>())
                                                  : std::string_view();
  };
  for (const Sealed& s : sealed_for_me)
    if (text("content_nonce") == s.content_nonce && text("content_ct") == s.content_ct &&
        text("eph_pub") == s.eph_pub && text("nonce") == s.nonce && text("sealed_ct") == s.sealed_ct)
      return &s;
  return nullptr;
}

bool is_sealed_payload(std::string_view text) {
  for (const Sealed& s : sealed_for_me)
    if (text == s.payload) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto reply = yarvo_client::api::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!reply) return 0;
  const auto entries = yarvo_client::flow::read_items(*reply, me());
  if (!entries) {
    if (!(entries.error() == yarvo_client::api::ApiError::failed())) std::abort();
    return 0;
  }
  if (!reply->is_array() || entries->size() > reply->size()) std::abort();
  // Each entry opened for me(); the seed's intact items appear among them in reply order.
  std::size_t next = 0;
  for (const Json& element : *reply) {
    const Sealed* expected = intact(element);
    if (expected == nullptr) continue;
    while (next < entries->size() && std::string_view(reinterpret_cast<const char*>((*entries)[next].plaintext.data()),
                                                      (*entries)[next].plaintext.size()) != expected->payload)
      ++next;
    if (next == entries->size()) std::abort();
    ++next;
  }
  for (const auto& entry : *entries)
    if (!is_sealed_payload(std::string_view(reinterpret_cast<const char*>(entry.plaintext.data()),
                                            entry.plaintext.size())))
      std::abort();
  return 0;
}
