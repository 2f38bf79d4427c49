#pragma once
// UTF-8 and JSON string text as the session writes and reads it.

#include <cstdint>
#include <string>
#include <string_view>

namespace yarvo_client_app::text {

// Whether `bytes` is well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view bytes) noexcept;

// `bytes` as UTF-8 with each maximal ill-formed subsequence replaced by one U+FFFD (the Unicode Standard's
// recommended practice); well-formed text comes back unchanged.
std::string repaired_utf8(std::string_view bytes);

// Appends the UTF-8 form of the scalar value `code_point` (not a surrogate, at most U+10FFFF).
void append_utf8(std::string& out, std::uint32_t code_point);

// Appends `value` as a compact JSON string: '"' and '\' escaped, U+0008, U+0009, U+000A, U+000C, U+000D as
// \b \t \n \f \r, other characters below U+0020 as \u00 and two lower-case hexadecimal digits, every other
// byte as it stands.
void append_json_string(std::string& out, std::string_view value);

}  // namespace yarvo_client_app::text
