#pragma once
// Names that the page, the shell's page-side scripts (js/bridge.js, js/relay.js) and the native side share.
// Each of them is spelled once here and once in those scripts; nothing else spells them.

#include <string_view>

namespace yarvo_shell::names {

// The global object through which a page calls native commands: invoke(name, args) -> promise.
inline constexpr std::string_view bridge_object = "__YARVO_BRIDGE__";
// The attribute (empty value) that marks a page element as the window's drag region.
inline constexpr std::string_view drag_region_attribute = "data-yarvo-drag-region";

// The scheme and origin under which the embedded file table is served; a page is local only under this origin.
inline constexpr std::string_view page_scheme = "yarvo";
inline constexpr std::string_view page_host = "localhost";
inline constexpr std::string_view page_origin = "yarvo://localhost";
// The shell's IPC endpoint, which carries the command bridge: each call is a POST of its text from the relay to
// this origin, and the shell's handler of the scheme answers it with the envelope text. The content security
// policy names the origin.
inline constexpr std::string_view ipc_scheme = "yarvo-ipc";
inline constexpr std::string_view ipc_origin = "yarvo-ipc://localhost";
// The request header in which the relay sends this run's token, and the placeholder in the relay's script that
// the shell replaces by the token as it starts.
inline constexpr std::string_view ipc_token_header = "Yarvo-Bridge-Token";
inline constexpr std::string_view relay_token_placeholder = "__YARVO_RELAY_TOKEN__";

// The isolated script world that holds the relay.
inline constexpr std::string_view relay_world = "yarvo-bridge";

// Placeholders a page may carry; each occurrence is replaced by a fresh nonce when the page is served.
inline constexpr std::string_view script_nonce_placeholder = "__YARVO_SCRIPT_NONCE__";
inline constexpr std::string_view style_nonce_placeholder = "__YARVO_STYLE_NONCE__";

}  // namespace yarvo_shell::names
