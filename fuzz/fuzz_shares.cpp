// Combining recovery shares from arbitrary bytes: the input is cut into
// shares at the lengths its first bytes give; combining never crashes.
#include <cstdint>
#include <cstdlib>

#include "yarvo_core/recovery.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<yarvo_core::recovery::Share> shares;
  std::size_t at = 0;
  while (at < size && shares.size() < 300) {
    const std::size_t len = std::min<std::size_t>(data[at], size - at - 1);
    ++at;
    shares.emplace_back(data + at, data + at + len);
    at += len;
  }
  (void)yarvo_core::recovery::combine(shares);
  return 0;
}
