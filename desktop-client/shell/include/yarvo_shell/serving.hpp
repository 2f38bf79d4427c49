#pragma once
// Serving the embedded file table: decompression, content types and the page's content security policy.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "yarvo_shell/context.hpp"

namespace yarvo_shell {

// The whole content of one stored file, or nothing when the stored bytes are not complete brotli data.
std::optional<std::string> decompress(std::span<const std::uint8_t> brotli);

// The Content-Type header value for a key of the file table, chosen by its extension.
std::string_view content_type_of(std::string_view key);

// Makes the policy sent with one page: the configured policy, with 'self', the page's nonce sources and the
// script hashes (the table's list and the page's own) added to script-src, and likewise for style-src.
// Every nonce placeholder in `html` is replaced by a fresh value from `next_nonce`, written in decimal.
std::string page_policy(std::string_view configured, const FileTable& table, std::string_view key,
                        std::string& html, const std::function<std::uint64_t()>& next_nonce);

struct Served {
  int status = 200;
  std::string content_type;
  std::string body;
  std::string policy;  // the Content-Security-Policy header, sent with every answer
};

// Answers a request for `key` ("/" followed by the path) from the context's file table. Every answer, an error
// included, carries the policy that page_policy makes for `key`; only pages (HTML) have their nonce
// placeholders replaced.
Served serve(const Context& context, std::string_view key);

// True when `uri` is a document of the shell's own origin, i.e. served from the file table.
bool is_local_page(std::string_view uri);

}  // namespace yarvo_shell
