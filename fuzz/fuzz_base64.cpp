// Standard base64: decoding never reads out of bounds, and is canonical: a
// text that decodes is exactly the encoding of what it decodes to.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "yarvo_client/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto decoded = yarvo_client::api::base64_decode(text)) {
    if (yarvo_client::api::base64_encode(*decoded) != text) std::abort();
  }
  const auto again = yarvo_client::api::base64_decode(yarvo_client::api::base64_encode({data, size}));
  if (!again || *again != yarvo_core::Bytes(data, data + size)) std::abort();
  return 0;
}
