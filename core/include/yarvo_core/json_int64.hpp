#pragma once
// The one reading of a signed 64-bit integer from a JSON value.

#include <cstdint>
#include <limits>
#include <optional>

namespace yarvo_core {

// The value when it is a JSON integer within the signed 64-bit range: a
// signed integer, or an unsigned one of at most INT64_MAX. Anything else
// gives none: a number with a fraction or an exponent (1.0, 1e3), which the
// parser keeps as a floating-point number, as it does integers outside the
// 64-bit range, and every value that is not a number. Each caller decides
// what a missing or refused value means.
//
// `Json` is nlohmann::basic_json (or anything with its is_number_unsigned,
// is_number_integer and get), so the core itself needs no JSON library.
template <class Json>
[[nodiscard]] std::optional<std::int64_t> json_int64(const Json& value) noexcept {
  if (value.is_number_unsigned()) {
    const auto u = value.template get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.template get<std::int64_t>();
  return std::nullopt;
}

}  // namespace yarvo_core
