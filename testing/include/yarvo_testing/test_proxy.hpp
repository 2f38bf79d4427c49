#pragma once
// An HTTP proxy on 127.0.0.1 for the tests, and the proxy variables of the environment held for one test.
//
// The proxy takes what a client sends to its proxy: an absolute-form request ("GET http://host:port/path
// HTTP/1.1"), which it passes on to that host in origin form with "connection: close" (one request a connection),
// and a CONNECT request, which it answers with 200 and then tunnels byte for byte (TLS included) to the host named.
// A host it cannot reach gets the client a 502; a connection that does not begin with a request (a TLS handshake
// made to it as to an HTTPS proxy) is closed unanswered. Every request line it took is recorded, with the number
// of bytes that came back from the host through it. One thread a connection.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace yarvo_testing {

struct Forwarded {
  std::string request_line;    // as the client sent it, without the line break
  std::size_t bytes_back = 0;  // from the host to the client, counted before the client has them
};

class TestProxy {
 public:
  TestProxy();
  ~TestProxy();  // closes every connection, waits for every thread
  TestProxy(const TestProxy&) = delete;
  TestProxy& operator=(const TestProxy&) = delete;

  int port() const noexcept;
  std::string url() const;  // "http://127.0.0.1:<port>"

  std::vector<Forwarded> forwarded() const;
  std::vector<std::string> request_lines() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The eight proxy variables (ALL_PROXY, HTTPS_PROXY, HTTP_PROXY, NO_PROXY, each in upper and lower case) unset
// while the holder lives, so that the machine's own cannot reach a test; set() gives one a value for the test.
// Every variable gets back its earlier value, or its absence, when the holder goes.
class ProxyEnvironment {
 public:
  static constexpr const char* kNames[] = {"ALL_PROXY",  "all_proxy",  "HTTPS_PROXY", "https_proxy",
                                           "HTTP_PROXY", "http_proxy", "NO_PROXY",    "no_proxy"};

  ProxyEnvironment();
  ~ProxyEnvironment();
  ProxyEnvironment(const ProxyEnvironment&) = delete;
  ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

  void set(const char* name, const std::string& value);
  void unset(const char* name);
  void clear();  // every one of the eight unset again

 private:
  std::vector<std::optional<std::string>> saved_;
};

}  // namespace yarvo_testing
