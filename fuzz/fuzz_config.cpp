// config.json as the session reads it: any bytes give a Config or none, and a Config written out reads back
// the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace session = yarvo_client_app::session;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto config = session::read_config(text);
  if (!config) return 0;
  const auto again = session::read_config(session::write_config(*config));
  if (!again || !(*again == *config)) std::abort();
  return 0;
}
