#pragma once
// Reply readers shared by the employee's and the administrator's flows.

#include <cstddef>
#include <optional>
#include <string_view>

#include "yarvo_client/json.hpp"
#include "yarvo_core/secret.hpp"

namespace yarvo_client::flow::read {

using api::Json;

// The member of an object, or null when the value is not an object or lacks it.
[[nodiscard]] const Json* member(const Json& object, std::string_view name);
// A string member holding canonical base64, of `length` bytes when given.
[[nodiscard]] std::optional<yarvo_core::Bytes> base64_member(const Json& object, std::string_view name,
                                                             std::optional<std::size_t> length = std::nullopt);

}  // namespace yarvo_client::flow::read
