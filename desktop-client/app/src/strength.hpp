#pragma once
// The strength shown by the setup form's meter.

#include <string>
#include <string_view>

namespace yarvo_client_app::session {

struct StrengthView {
  int level = 1;     // 1 to 4
  std::string text;  // "слишком слабый", "приемлемый", "хороший", "надёжный"
};

// The meter's reading of a candidate master secret, with no user words.
StrengthView strength(std::string_view candidate);

}  // namespace yarvo_client_app::session
