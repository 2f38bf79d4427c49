#pragma once
// The texts of the data folder's two files: config.json, the settings of an enrolled device, and key.json,
// its wrapped identity secret.

#include <optional>
#include <string>
#include <string_view>

#include "yarvo_client/api.hpp"
#include "yarvo_client/flow.hpp"

namespace yarvo_client_app::session {

// ---- config.json ----

// The settings of an enrolled device, exactly as given at enrollment (not trimmed, a trailing "/" kept).
struct Config {
  std::string server;
  std::string login;

  bool operator==(const Config&) const = default;
};

// The text of config.json: {"server":…,"login":…} with no whitespace and no final line break. In the strings
// '"' and '\' are escaped, U+0008/09/0A/0C/0D written \b \t \n \f \r, other characters below U+0020 as
// \u00 and two lower-case hex digits, everything else (non-ASCII included) as its own bytes.
std::string write_config(const Config& config);

// Accepts, with JSON whitespace around it and nothing after it, either
//   an object with the members "server" and "login" once each, strings, in any order, any other member
//   skipped whatever its value as long as it is well-formed JSON (nested to any depth, its strings not
//   checked for UTF-8); the names compared after their escapes are decoded; or
//   an array of exactly two strings, server then login.
// The member names of the object and the two texts must be valid UTF-8. Refuses everything else.
[[nodiscard]] std::optional<Config> read_config(std::string_view text);

// ---- key.json ----

// The compact text of LocalKey::to_json (members in name order: ct, nonce, salt).
std::string write_key_file(const yarvo_client::flow::LocalKey& key);

// One JSON value with whitespace around it, nesting no deeper than 128 levels, UTF-8; a repeated name keeps
// its last value. What the value must hold is for LocalKey::from_json to decide.
[[nodiscard]] std::optional<yarvo_client::api::Json> read_key_file(std::string_view text);

}  // namespace yarvo_client_app::session
