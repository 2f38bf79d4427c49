#pragma once
// What the shell's two schemes answer: the embedded file table (decompression, content types and the page's
// content security policy) and the IPC endpoint that carries the command bridge (which requests it takes).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "yarvo_shell/context.hpp"

namespace yarvo_shell {

// The whole content of one stored file, or nothing when the stored bytes are not complete brotli data.
[[nodiscard]] std::optional<std::string> decompress(std::span<const std::uint8_t> brotli);

// The Content-Type header value for a key of the file table, chosen by its extension.
std::string_view content_type_of(std::string_view key);

// Makes the policy sent with one page: the configured policy, with 'self', the page's nonce sources and the
// script hashes (the table's list and the page's own) added to script-src, and likewise for style-src.
// Every nonce placeholder in `html` is replaced by a fresh value from `next_nonce`, written in decimal.
std::string page_policy(std::string_view configured, const FileTable& table, std::string_view key, std::string& html,
                        const std::function<std::uint64_t()>& next_nonce);

struct Served {
  int status = 200;
  std::string content_type;
  std::string body;
  std::string policy;          // the Content-Security-Policy header, sent with every answer
  std::string allowed_origin;  // the Access-Control-Allow-Origin header, sent when not empty
};

// Answers a request for `key` ("/" followed by the path) from the context's file table. Every answer, an error
// included, carries the policy that page_policy makes for `key`; only pages (HTML) have their nonce
// placeholders replaced.
Served serve(const Context& context, std::string_view key);

// True when `uri` is a document of the shell's own origin, i.e. served from the file table.
bool is_local_page(std::string_view uri);

// One answer of the IPC endpoint: `body` (an envelope, or the text of a refusal) as plain text, with the policy
// that serve() sends with a key the table does not hold, and the page's origin as the one allowed to read it.
Served ipc_answer(const Context& context, int status, std::string body);

// What the IPC endpoint looks at in one request; a header that is absent is empty.
struct IpcRequest {
  std::string_view method;
  std::string_view uri;
  std::string_view origin;   // the Origin header
  std::string_view token;    // the header names::ipc_token_header
  bool from_window = false;  // made by the web view of one of the shell's windows
};

// True when `request` is a call of the shell's relay: a POST to the endpoint's own origin, made by one of the
// shell's windows for a document of the local page's origin, that carries `token` (which is never empty). The
// endpoint refuses every other request without reading it further.
bool is_relay_call(const IpcRequest& request, std::string_view token);

// A fresh token for the relay: 32 bytes of the random source, in hex. A failing source ends the process.
std::string relay_token();

}  // namespace yarvo_shell
