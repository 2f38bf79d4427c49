#include <sodium.h>

#include "yarvo_client/base64.hpp"

namespace yarvo_client::api {

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};  // libsodium takes no null buffers
  const std::size_t len = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(len, '\0');  // room for the terminating zero that libsodium writes
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(len - 1);
  return out;
}

std::optional<yarvo_core::Bytes> base64_decode(std::string_view text) {
  // Without an end pointer and without characters to ignore, libsodium
  // accepts only the canonical form: exact padding, the standard alphabet
  // and zero unused bits -- except that it reads some bytes above 0x7F as
  // letters, so those are refused here first.
  if (text.empty()) return yarvo_core::Bytes{};
  if (text.size() % 4 != 0) return std::nullopt;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) > 0x7F) return std::nullopt;
  }
  yarvo_core::Bytes out(text.size() / 4 * 3);
  std::size_t written = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(written);
  return out;
}

}  // namespace yarvo_client::api
