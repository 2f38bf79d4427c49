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
// The origin of the shell's IPC endpoint as the content security policy names it. On this backend the bridge
// travels over WebKit script messages, and no request to this origin is ever answered.
inline constexpr std::string_view ipc_origin = "yarvo-ipc://localhost";

// The script message channel and the isolated script world that holds it.
inline constexpr std::string_view message_handler = "yarvoBridge";
inline constexpr std::string_view relay_world = "yarvo-bridge";
// The relay's function, in its isolated world only, that takes an answer given after its call's reply.
inline constexpr std::string_view relay_answer = "__yarvoRelayAnswer";

// Placeholders a page may carry; each occurrence is replaced by a fresh nonce when the page is served.
inline constexpr std::string_view script_nonce_placeholder = "__YARVO_SCRIPT_NONCE__";
inline constexpr std::string_view style_nonce_placeholder = "__YARVO_STYLE_NONCE__";

}  // namespace yarvo_shell::names
