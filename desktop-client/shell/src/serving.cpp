/*
 * Serves the embedded, Brotli-compressed files to the web view and builds the content security
 * policy that goes with every answer. serve looks a key up in the file table and decompresses the
 * file. For pages, it fills the nonce placeholders, and page_policy adds those nonces and the
 * table's inline hashes to the configured policy. The endpoint side holds the per-run relay token,
 * the check that a request comes from the relay with that token, and the answer the endpoint
 * returns.
 */
#include "yarvo_shell/serving.hpp"

#include <brotli/decode.h>
#include <sodium.h>

#include <array>
#include <vector>

#include "yarvo_core/fatal.hpp"
#include "yarvo_shell/names.hpp"

namespace yarvo_shell {
namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// Splits on ';' and then on space, tab and newline: the first word is the directive's name and the
// rest are its sources; parts with no word are dropped, so "a;;b" gives two directives.
std::vector<Directive> split_policy(std::string_view policy) {
  std::vector<Directive> out;
  std::size_t start = 0;
  // The <= lets the text after the last ';' be read; an empty policy gives one empty part and no
  // directive.
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view part = policy.substr(start, end - start);
    Directive d;
    std::size_t i = 0;
    while (i < part.size()) {
      while (i < part.size() && (part[i] == ' ' || part[i] == '\t' || part[i] == '\n')) ++i;
      std::size_t j = i;
      while (j < part.size() && part[j] != ' ' && part[j] != '\t' && part[j] != '\n') ++j;
      if (j > i) {
        if (d.name.empty()) d.name = std::string(part.substr(i, j - i));
        else d.sources.emplace_back(part.substr(i, j - i));
      }
      i = j;
    }
    if (!d.name.empty()) out.push_back(std::move(d));
    start = end + 1;
  }
  return out;
}

// Writes one "; " between directives and one space before each source, so splitting then joining
// normalises spacing and drops empty parts.
std::string join_policy(const std::vector<Directive>& directives) {
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += ' ' + s;
  }
  return out;
}

// Replaces every occurrence of `placeholder` by a fresh nonce and returns the nonce sources.
std::vector<std::string> replace_nonces(std::string& html, std::string_view placeholder,
                                        const std::function<std::uint64_t()>& next_nonce) {
  std::vector<std::string> sources;
  std::size_t at = 0;
  while ((at = html.find(placeholder, at)) != std::string::npos) {
    std::string nonce = std::to_string(next_nonce());
    html.replace(at, placeholder.size(), nonce);
    // The search resumes after the inserted nonce, so each placeholder is replaced once and gets a
    // value of its own.
    at += nonce.size();
    sources.push_back("'nonce-" + nonce + "'");
  }
  return sources;
}

void extend(std::vector<Directive>& directives, std::string_view name, const std::vector<std::string>& nonces,
            const std::vector<std::string>& hashes) {
  // A directive that would gain nothing is left as configured, and no directive is created for it.
  if (nonces.empty() && hashes.empty()) return;
  auto it = std::find_if(directives.begin(), directives.end(), [&](const Directive& d) { return d.name == name; });
  if (it == directives.end()) {
    directives.push_back(Directive{std::string(name), {}});
    it = std::prev(directives.end());
  }
  if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end()) it->sources.push_back("'self'");
  it->sources.insert(it->sources.end(), nonces.begin(), nonces.end());
  it->sources.insert(it->sources.end(), hashes.begin(), hashes.end());
}

template <std::size_t N>
std::array<std::uint8_t, N> random_array() {
  std::array<std::uint8_t, N> bytes{};
  yarvo_core::random_or_stop(bytes);
  return bytes;
}

std::uint64_t random_nonce() {
  auto bytes = random_array<8>();
  std::uint64_t v = 0;
  // The eight bytes are read big-endian into one unsigned 64-bit value, which replace_nonces
  // writes in decimal.
  for (auto b : bytes) v = (v << 8) | b;
  return v;
}

}  // namespace

std::optional<std::string> decompress(std::span<const std::uint8_t> brotli) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  std::array<std::uint8_t, 16384> chunk{};
  std::size_t available_in = brotli.size();
  const std::uint8_t* next_in = brotli.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Each round decodes up to 16 KiB into the chunk and appends what was written; the loop goes on
  // while the decoder reports more output waiting.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // A stream cut short ends in NEEDS_MORE_INPUT rather than SUCCESS, and bytes left over after a
  // finished stream count as damage too; both give nullopt.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

std::string_view content_type_of(std::string_view key) {
  struct Type {
    std::string_view extension, type;
  };
  static constexpr Type types[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  };
  // The first matching suffix wins, and the match is case-sensitive; ".mjs" already ends with
  // ".js", which gives the same type.
  for (const auto& t : types)
    if (ends_with(key, t.extension)) return t.type;
  return "application/octet-stream";
}

std::string page_policy(std::string_view configured, const FileTable& table, std::string_view key, std::string& html,
                        const std::function<std::uint64_t()>& next_nonce) {
  std::vector<Directive> directives = split_policy(configured);
  // Script hashes of the whole table apply to every page, with the page's own script hashes added;
  // style hashes come from the page alone.
  std::vector<std::string> script_hashes = table.script_hashes;
  std::vector<std::string> style_hashes;
  if (const PageHashes* own = table.hashes_of(key)) {
    for (const auto& h : own->hashes)
      (h.kind == InlineHash::Kind::Script ? script_hashes : style_hashes).push_back(h.source);
  }
  // Script placeholders are filled before style ones, so with a counting nonce source the scripts
  // get the lower values.
  auto script_nonces = replace_nonces(html, names::script_nonce_placeholder, next_nonce);
  extend(directives, "script-src", script_nonces, script_hashes);
  auto style_nonces = replace_nonces(html, names::style_nonce_placeholder, next_nonce);
  extend(directives, "style-src", style_nonces, style_hashes);
  return join_policy(directives);
}

Served serve(const Context& context, std::string_view key) {
  // Every answer carries the policy, not pages alone: any file of the table, or an error text, that WebKit
  // shows as a document (an SVG image, say) runs under the same rules as the page.
  std::string none;
  auto policy = [&](std::string& html) {
    return page_policy(context.content_security_policy, context.files, key, html, random_nonce);
  };
  const EmbeddedFile* file = context.files.find(key);
  // Missing keys, including "/" and keys without the leading slash, take this path.
  if (file == nullptr) return Served{404, "text/plain; charset=utf-8", "not found", policy(none), {}};
  auto body = decompress(file->brotli);
  if (!body) return Served{500, "text/plain; charset=utf-8", "damaged file", policy(none), {}};
  Served served{200, std::string(content_type_of(key)), std::move(*body), {}, {}};
  // Nonce placeholders are replaced in pages only; other files are sent exactly as stored.
  served.policy = ends_with(key, ".html") ? policy(served.body) : policy(none);
  return served;
}

bool is_local_page(std::string_view uri) {
  std::string prefix = std::string(names::page_origin) + "/";
  return uri.size() >= prefix.size() && uri.substr(0, prefix.size()) == prefix;
}

// Built with an empty key and empty text, so the policy carries the table-wide script hashes and
// no nonces; allowed_origin names the page origin as the one that may read the answer.
Served ipc_answer(const Context& context, int status, std::string body) {
  std::string none;
  return Served{status, "text/plain; charset=utf-8", std::move(body),
                page_policy(context.content_security_policy, context.files, "", none, random_nonce),
                std::string(names::page_origin)};
}

bool is_relay_call(const IpcRequest& request, std::string_view token) {
  const std::string endpoint = std::string(names::ipc_origin) + "/";
  // The lengths are compared first because sodium_memcmp compares a fixed count of bytes; an empty
  // token of its own refuses every request.
  return request.from_window && request.method == "POST" && request.uri.starts_with(endpoint) &&
         request.origin == names::page_origin && !token.empty() && request.token.size() == token.size() &&
         sodium_memcmp(request.token.data(), token.data(), token.size()) == 0;  // in a time set by the length alone
}

std::string relay_token() {
  auto bytes = random_array<32>();
  // sodium_bin2hex writes two lowercase hex digits per byte plus a terminating zero, so 32 bytes
  // need a 65-byte buffer.
  std::string out(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes.data(), bytes.size());
  out.pop_back();  // the terminating zero
  return out;
}

}  // namespace yarvo_shell
