/*
 * Maps the secret policy's estimate onto the meter's level and caption.
 */
#include "strength.hpp"

#include <array>
#include <cstddef>

#include "yarvo_core/secret_policy.hpp"

namespace yarvo_client_app::session {

StrengthView strength(std::string_view candidate) {
  static constexpr std::array<const char*, 4> texts{"слишком слабый", "приемлемый", "хороший", "надёжный"};
  auto s = static_cast<std::size_t>(yarvo_core::secret_policy::estimate(candidate));
  // The estimate indexes the captions and the level is one more, so an estimate of 2 gives level
  // 3, "хороший".
  return {static_cast<int>(s) + 1, texts[s]};
}

}  // namespace yarvo_client_app::session
