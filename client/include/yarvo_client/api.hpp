#pragma once
// The connection to the vault server: one client per command, JSON over HTTP
// below "<base address>/api/v1", bearer-token authentication.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "yarvo_client/json.hpp"

namespace yarvo_client::api {

// The single error of every request and every flow.
struct ApiError {
  enum class Kind : std::uint8_t {
    Server,  // the server answered with a JSON reply outside 200-299
    Failed,  // anything else; carries no detail
  };
  Kind kind = Kind::Failed;
  std::uint16_t status = 0;  // Server only
  std::string message;       // Server only

  static ApiError server(std::uint16_t status, std::string message) {
    return {Kind::Server, status, std::move(message)};
  }
  static ApiError failed() { return {}; }
  bool is_server() const noexcept { return kind == Kind::Server; }
  bool is_failed() const noexcept { return kind == Kind::Failed; }
  bool operator==(const ApiError&) const = default;
};

template <class T>
using Result = std::expected<T, ApiError>;

// Largest reply body read; a body of this size or more is refused.
inline constexpr std::size_t kMaxReplyBytes = 10 * 1024 * 1024;

// Time limits of a request: connecting (name resolution and TLS included)
// and a transfer that moves no byte at all for this long.
inline constexpr long kConnectTimeoutSeconds = 10;
inline constexpr long kStallSeconds = 30;

class Client {
 public:
  // Removes every trailing "/" from the address; never fails, sends nothing.
  explicit Client(std::string_view base_url);
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const std::string& base_url() const noexcept { return base_url_; }
  const std::optional<std::string>& token() const noexcept { return token_; }

  // base_url + "/api/v1" + path, without encoding or normalisation.
  std::string url(std::string_view path) const;

  // Every later request carries "authorization: Bearer <token>".
  void set_token(std::string token);

  // A request goes through the proxy that the environment names when it is sent: the first of ALL_PROXY,
  // all_proxy, HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy that is set and not empty, for http and https
  // addresses alike, in libcurl's form ("host:port" is an HTTP proxy; http://, https://, socks4://, socks4a://,
  // socks5://, socks5h:// name the kind). An https address is tunnelled through an HTTP proxy with CONNECT and
  // its certificate verified as without one. NO_PROXY, or else no_proxy (the first that is set and not empty),
  // excludes hosts in libcurl's form: names separated by commas, each a host name, a domain whose subdomains it
  // also covers, an IP address or network ("10.0.0.0/8"), or "*" for every host; each host that a redirect leads
  // to is checked anew. A proxy that is malformed, of an unknown kind, holds a control character or cannot be
  // reached fails the request as an unreachable server does: it is never sent directly instead.
  [[nodiscard]] Result<Json> get(std::string_view path) const;
  [[nodiscard]] Result<Json> post(std::string_view path, Json body) const;

  // A status in 200-299 gives the reply; any other gives Server with the
  // reply's "error" text, or "ошибка" when it has none.
  [[nodiscard]] static Result<Json> check(std::uint16_t status, Json reply);

 private:
  struct Agent;
  Result<Json> request(bool post, std::string_view path, const Json* body) const;

  std::string base_url_;
  std::optional<std::string> token_;
  std::unique_ptr<Agent> agent_;
};

}  // namespace yarvo_client::api
