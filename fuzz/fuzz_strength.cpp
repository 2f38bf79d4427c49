// The strength estimate runs on every keystroke of the setup form: any text,
// valid UTF-8 or not, with a user word cut from the same input, gives a
// strength without crashing.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "yarvo_core/secret_policy.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = size ? data[0] % (size + 1) : 0;
  const std::vector<std::string> words{text.substr(0, cut)};
  (void)yarvo_core::secret_policy::estimate(text.substr(cut), words);
  (void)yarvo_core::secret_policy::check(text, words);
  return 0;
}
