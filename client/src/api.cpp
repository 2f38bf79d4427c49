#include "yarvo_client/api.hpp"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <type_traits>
#include <utility>

#include "yarvo_client/json.hpp"

namespace yarvo_client::api {
namespace {

constexpr std::string_view kDefaultMessage = "ошибка";

// libcurl, and the TLS, SSH and directory libraries under it, are loaded
// when the first Client is made, not when the program starts: a window that
// waits on its unlock or setup screen carries none of their pages (about
// 4 MiB of a process). The library's soname is its ABI, stable since 2006.
constexpr const char* kCurlLibrary = "libcurl.so.4";

struct Curl {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_reset) easy_reset = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  decltype(&curl_url) url = nullptr;
  decltype(&curl_url_set) url_set = nullptr;
  decltype(&curl_url_cleanup) url_cleanup = nullptr;
};

// The loaded and initialised library, or null when it cannot be loaded (then
// every request fails). Loaded once, whichever thread asks first; never
// unloaded.
const Curl* curl() {
  static const Curl* const loaded = []() -> const Curl* {
    void* library = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    static Curl c;
    bool found = true;
    auto take = [&](auto& function, const char* name) {
      void* symbol = dlsym(library, name);
      found = found && symbol != nullptr;
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(symbol);
    };
    take(c.global_init, "curl_global_init");
    take(c.easy_init, "curl_easy_init");
    take(c.easy_cleanup, "curl_easy_cleanup");
    take(c.easy_reset, "curl_easy_reset");
    take(c.easy_setopt, "curl_easy_setopt");
    take(c.easy_perform, "curl_easy_perform");
    take(c.easy_getinfo, "curl_easy_getinfo");
    take(c.slist_append, "curl_slist_append");
    take(c.slist_free_all, "curl_slist_free_all");
    take(c.url, "curl_url");
    take(c.url_set, "curl_url_set");
    take(c.url_cleanup, "curl_url_cleanup");
    if (!found || c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    return &c;
  }();
  return loaded;
}

// A URL or header value with a control character is refused before libcurl
// sees it, so that nothing can be added to the request line or the headers.
bool has_control(std::string_view text) noexcept {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

// libcurl takes an address without a scheme for plain HTTP; the scheme of
// the address must decide between HTTP and TLS, so such a URL is refused.
bool names_its_scheme(const Curl& c, const std::string& url) noexcept {
  CURLU* parsed = c.url();
  if (parsed == nullptr) return false;
  const bool ok = c.url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  c.url_cleanup(parsed);
  return ok;
}

// The proxy is read from the environment here, not by libcurl, whose own reading takes HTTP_PROXY in lower case
// only and for http addresses only, and HTTPS_PROXY for https ones only. The first variable set to a non-empty
// value names the proxy of every request, whatever the scheme of its address; of the two exclusion lists, the
// upper-case one is taken first in the same way.
constexpr std::initializer_list<const char*> kProxyVariables = {"ALL_PROXY",   "all_proxy",  "HTTPS_PROXY",
                                                                "https_proxy", "HTTP_PROXY", "http_proxy"};
constexpr std::initializer_list<const char*> kNoProxyVariables = {"NO_PROXY", "no_proxy"};

// The value of the first of `names` that is set and not empty, or "".
const char* first_set(std::initializer_list<const char*> names) noexcept {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

struct Reply {
  std::string body;
  bool too_large = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* reply = static_cast<Reply*>(user);
  const std::size_t n = size * count;
  if (n >= kMaxReplyBytes - reply->body.size()) {
    reply->too_large = true;
    return 0;  // aborts the transfer: nothing more is read
  }
  try {
    reply->body.append(data, n);
  } catch (...) {
    return 0;
  }
  return n;
}

struct SList {
  const Curl& c;
  curl_slist* list = nullptr;
  ~SList() { c.slist_free_all(list); }
  bool add(const std::string& line) {
    curl_slist* next = c.slist_append(list, line.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

}  // namespace

struct Client::Agent {
  const Curl* curl = nullptr;
  CURL* easy = nullptr;
  ~Agent() {
    if (easy != nullptr) curl->easy_cleanup(easy);
  }
};

Client::Client(std::string_view base_url) : base_url_(base_url), agent_(std::make_unique<Agent>()) {
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
  // Either stays null only when libcurl cannot be loaded or memory ran out:
  // every request then fails.
  agent_->curl = curl();
  if (agent_->curl != nullptr) agent_->easy = agent_->curl->easy_init();
}

Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

std::string Client::url(std::string_view path) const {
  std::string out = base_url_;
  out += "/api/v1";
  out += path;
  return out;
}

void Client::set_token(std::string token) { token_ = std::move(token); }

Result<Json> Client::get(std::string_view path) const { return request(false, path, nullptr); }

Result<Json> Client::post(std::string_view path, Json body) const { return request(true, path, &body); }

Result<Json> Client::request(bool post, std::string_view path, const Json* body) const {
  CURL* easy = agent_ ? agent_->easy : nullptr;
  if (easy == nullptr) return std::unexpected(ApiError::failed());
  const Curl& c = *agent_->curl;

  const std::string target = url(path);
  if (has_control(target) || !names_its_scheme(c, target)) return std::unexpected(ApiError::failed());

  SList headers{c};
  if (token_) {
    if (has_control(*token_)) return std::unexpected(ApiError::failed());
    if (!headers.add("authorization: Bearer " + *token_)) return std::unexpected(ApiError::failed());
  }

  std::string payload;
  if (post) {
    try {
      // Pretty form, two spaces; a text that is not UTF-8 cannot be written.
      payload = body->dump(2);
    } catch (...) {
      return std::unexpected(ApiError::failed());
    }
    if (!headers.add("content-type: application/json; charset=utf-8")) {
      return std::unexpected(ApiError::failed());
    }
  }
  // libcurl adds "Expect: 100-continue" to larger bodies; the server need not know it.
  if (post && !headers.add("expect:")) return std::unexpected(ApiError::failed());

  // A proxy that libcurl cannot use (malformed, of an unknown scheme, unreachable) fails the request; it never
  // goes out directly instead.
  const char* proxy = first_set(kProxyVariables);
  if (has_control(proxy)) return std::unexpected(ApiError::failed());
  const char* no_proxy = first_set(kNoProxyVariables);

  Reply reply;
  c.easy_reset(easy);
  bool ok = c.easy_setopt(easy, CURLOPT_URL, target.c_str()) == CURLE_OK;
  // The URL goes out as it was formed: libcurl would otherwise drop "." and
  // ".." segments and send the request to another path.
  ok = ok && c.easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L) == CURLE_OK;
  ok = ok && c.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok = ok && c.easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
  // An empty proxy is none, and an empty list excludes no host: libcurl's own reading of the environment is
  // overridden either way. The list is checked for each connection, so for each host that a redirect leads to.
  ok = ok && c.easy_setopt(easy, CURLOPT_PROXY, proxy) == CURLE_OK;
  ok = ok && c.easy_setopt(easy, CURLOPT_NOPROXY, no_proxy) == CURLE_OK;
  ok = ok && c.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
  ok = ok && c.easy_setopt(easy, CURLOPT_MAXREDIRS, 10L) == CURLE_OK;
  ok = ok && c.easy_setopt(easy, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2) == CURLE_OK;
  ok = ok && c.easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && c.easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  ok = ok && c.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds) == CURLE_OK;
  ok = ok && c.easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK;
  ok = ok && c.easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, kStallSeconds) == CURLE_OK;
  ok = ok && c.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && c.easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReplyBytes - 1)) == CURLE_OK;
  ok = ok && c.easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect) == CURLE_OK;
  ok = ok && c.easy_setopt(easy, CURLOPT_WRITEDATA, &reply) == CURLE_OK;
  ok = ok && c.easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list) == CURLE_OK;
  if (post) {
    ok = ok && c.easy_setopt(easy, CURLOPT_POST, 1L) == CURLE_OK;
    ok = ok && c.easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size())) == CURLE_OK;
    ok = ok && c.easy_setopt(easy, CURLOPT_POSTFIELDS, payload.data()) == CURLE_OK;
  } else {
    ok = ok && c.easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  }
  if (!ok) return std::unexpected(ApiError::failed());

  if (c.easy_perform(easy) != CURLE_OK || reply.too_large) {
    return std::unexpected(ApiError::failed());
  }
  long status = 0;
  if (c.easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status < 0 || status > 0xffff) {
    return std::unexpected(ApiError::failed());
  }

  // The body is judged before the status: a reply that is not JSON fails
  // whatever its status.
  std::optional<Json> value = parse_json(reply.body);
  if (!value) return std::unexpected(ApiError::failed());
  return check(static_cast<std::uint16_t>(status), std::move(*value));
}

Result<Json> Client::check(std::uint16_t status, Json reply) {
  if (status >= 200 && status <= 299) return reply;
  std::string message(kDefaultMessage);
  if (reply.is_object()) {
    if (auto it = reply.find("error"); it != reply.end() && it->is_string()) {
      message = it->get<std::string>();
    }
  }
  return std::unexpected(ApiError::server(status, std::move(message)));
}

}  // namespace yarvo_client::api
