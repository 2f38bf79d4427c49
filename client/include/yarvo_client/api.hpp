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
