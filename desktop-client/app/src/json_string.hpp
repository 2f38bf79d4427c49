#pragma once
// JSON strings as the session writes them into its files and its answers to the window.

#include <string>
#include <string_view>

namespace yarvo_client_app::json_string {

// Appends `value` as a compact JSON string: '"' and '\' escaped, U+0008, U+0009, U+000A, U+000C, U+000D as
// \b \t \n \f \r, other characters below U+0020 as \u00 and two lower-case hexadecimal digits, every other
// byte as it stands.
void append(std::string& out, std::string_view value);

}  // namespace yarvo_client_app::json_string
