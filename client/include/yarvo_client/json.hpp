#pragma once
// The JSON of the vault protocol: the value type, and the reader of reply
// texts.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace yarvo_client::api {

// The dynamic JSON value; objects keep their members in ascending byte order
// of their names, so request bodies are written that way whatever the
// insertion order.
using Json = nlohmann::json;

// Reads exactly one JSON value with white space around it; nesting deeper
// than 128 levels, anything after the value, or text that is not UTF-8 JSON
// gives none. A number beyond the range of a double is read as an infinity
// of its sign: a number, never an integer (written out again as null).
// Reading costs time in proportion to the text's size, such numbers
// included; the copy of the text made to read them is wiped before its
// memory is released, as the text may be decrypted content.
[[nodiscard]] std::optional<Json> parse_json(std::string_view text);

}  // namespace yarvo_client::api
