#include "yarvo_testing/test_proxy.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

namespace yarvo_testing {
namespace {

// The size test runs before each read, so a head can overshoot this by up to one 4096-byte buffer
// before the connection is dropped.
constexpr std::size_t kMaxHead = 64 * 1024;

// Loops over partial sends. MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; a
// send of zero bytes or any error other than EINTR gives false.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A TCP connection to host:port (any of its addresses), or -1.
int connect_to(std::string host, const std::string& port) {
  // Strips the brackets of an IPv6 literal for getaddrinfo, e.g. "[::1]" becomes "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  // Addresses are tried in resolver order, and the first one that connects is kept.
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

// "host:port" split at its last colon; the port alone is "80" when none is given.
std::pair<std::string, std::string> host_and_port(std::string_view authority, std::string_view default_port) {
  const auto colon = authority.rfind(':');
  // "[::1]:8080" splits into "[::1]" and "8080". For "[::1]" the last colon sits inside the
  // brackets, so the whole text is kept with the default port; "a.test" also gets the default.
  if (colon == std::string_view::npos || authority.find(']', colon) != std::string_view::npos) {
    return {std::string(authority), std::string(default_port)};
  }
  return {std::string(authority.substr(0, colon)), std::string(authority.substr(colon + 1))};
}

}  // namespace

struct TestProxy::State {
  int listener = -1;
  int port = 0;
  std::thread acceptor;
  // Mutable so the const forwarded() can lock it.
  mutable std::mutex mutex;
  bool stopping = false;
  std::vector<Forwarded> forwarded;
  std::set<int> open;  // every socket of a connection, so that stopping can end them
  std::vector<std::thread> connections;

  void track(int fd) {
    std::lock_guard lock(mutex);
    open.insert(fd);
  }
  void close_tracked(int fd) {
    if (fd < 0) return;
    std::lock_guard lock(mutex);
    open.erase(fd);
    ::close(fd);
  }
  // The returned index stays valid because entries are only appended; relay() later updates the
  // entry through it, under the lock.
  std::size_t record(std::string line) {
    std::lock_guard lock(mutex);
    forwarded.push_back({std::move(line), 0});
    return forwarded.size() - 1;
  }

  // Bytes both ways until either side ends; what comes back is counted before it is passed on.
  void relay(int client, int upstream, std::size_t index) {
    // One recv per ready side per wakeup. A zero or failing recv on either socket ends both
    // directions, and so does a failing send.
    pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    char buffer[16384];
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      for (int side = 0; side < 2; ++side) {
        if (fds[side].revents == 0) continue;
        const ssize_t n = ::recv(fds[side].fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        if (side == 1) {
          std::lock_guard lock(mutex);
          // Counts every upstream byte, response head included. The lock is needed because
          // forwarded() may be copying the log at the same time.
          forwarded[index].bytes_back += static_cast<std::size_t>(n);
        }
        if (!send_all(fds[1 - side].fd, std::string_view(buffer, static_cast<std::size_t>(n)))) return;
      }
    }
  }

  void serve(int client) {
    std::string head;
    std::size_t end = std::string::npos;
    char buffer[4096];
    while ((end = head.find("\r\n\r\n")) == std::string::npos && head.size() < kMaxHead) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      head.append(buffer, static_cast<std::size_t>(n));
      // A request begins with its method; anything else (a TLS handshake, say) gets no answer but the close.
      if (!std::isupper(static_cast<unsigned char>(head[0]))) return;
    }
    // Reached only when the size cap stopped the loop without a blank line.
    if (end == std::string::npos) return;
    const std::string rest = head.substr(end + 4);  // the start of a body, when one was sent at once
    // Keeps the CRLF after the last header, so the header loop finds an end for every line. For
    // "GET / HTTP/1.1\r\nHost: a\r\n\r\n", head ends at "Host: a\r\n".
    head.resize(end + 2);

    const std::string line = head.substr(0, head.find("\r\n"));
    // Recorded before any validation, so malformed or refused requests also appear in the log,
    // with bytes_back 0.
    const std::size_t index = record(line);
    const auto first_space = line.find(' ');
    const auto last_space = line.rfind(' ');
    // Needs method, target and version, i.e. at least two distinct spaces.
    if (first_space == std::string::npos || last_space == first_space) return;
    const std::string method = line.substr(0, first_space);
    const std::string target = line.substr(first_space + 1, last_space - first_space - 1);
    const std::string version = line.substr(last_space + 1);

    // CONNECT names host:port and is answered before the tunnel opens; any other request names an http:// URL and
    // goes on in origin form, its own connection headers replaced by one that ends the connection with the reply.
    const bool tunnel = method == "CONNECT";
    std::string authority = target;
    std::string request;
    if (!tunnel) {
      constexpr std::string_view kScheme = "http://";
      if (target.compare(0, kScheme.size(), kScheme) != 0) return;
      const auto slash = target.find('/', kScheme.size());
      authority = target.substr(kScheme.size(), slash - kScheme.size());
      request = method + " " + (slash == std::string::npos ? "/" : target.substr(slash)) + " " + version + "\r\n";
      // Starts after the request line.
      std::size_t at = head.find("\r\n") + 2;
      while (at < head.size()) {
        const std::size_t next = head.find("\r\n", at);
        const std::string header = head.substr(at, next - at);
        at = next + 2;
        std::string name = header.substr(0, header.find(':'));
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Header names are compared in lower case, so "Proxy-Connection" is dropped too.
        if (name == "connection" || name == "proxy-connection" || name == "keep-alive") continue;
        request += header + "\r\n";
      }
      request += "connection: close\r\n\r\n";
    }
    // A CONNECT target without a port defaults to 443; other requests default to 80.
    const auto [host, service] = host_and_port(authority, tunnel ? "443" : "80");
    const int upstream = connect_to(host, service);
    if (upstream < 0) {
      send_all(client, "HTTP/1.1 502 Bad Gateway\r\ncontent-length: 0\r\nconnection: close\r\n\r\n");
      return;
    }
    // Registered so the destructor can shut it down and wake relay().
    track(upstream);
    // Any bytes the client sent right after the head, such as the start of a TLS handshake, go
    // upstream only after the 200 reply.
    const bool sent = tunnel
                          ? send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n") && send_all(upstream, rest)
                          : send_all(upstream, request + rest);
    if (sent) relay(client, upstream, index);
    close_tracked(upstream);
  }

  void accept_all() {
    for (;;) {
      const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0 && errno == EINTR) continue;
      // Checking stopping and adding the thread under one lock means the destructor either sees
      // this client's socket and thread or this loop returns.
      std::lock_guard lock(mutex);
      if (client < 0 || stopping) {
        if (client >= 0) ::close(client);
        return;
      }
      open.insert(client);
      // The client socket closes only after serve() returns, and through close_tracked, so it
      // leaves the open set first.
      connections.emplace_back([this, client] {
        serve(client);
        close_tracked(client);
      });
    }
  }
};

TestProxy::TestProxy() : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Binding port 0 lets the kernel choose the port; getsockname then reads it back into address.
  if (s.listener < 0 || ::bind(s.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(s.listener, 64) != 0 || ::getsockname(s.listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::abort();  // no loopback socket: no test of this process can run
  }
  s.port = ntohs(address.sin_port);
  // Captures State by reference; it stays at one heap address for the TestProxy's life.
  s.acceptor = std::thread([&s] { s.accept_all(); });
}

TestProxy::~TestProxy() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    // Set before the listener shutdown, so an accept that returns afterwards sees it.
    s.stopping = true;
  }
  ::shutdown(s.listener, SHUT_RDWR);  // ends the accept() that waits
  s.acceptor.join();
  {
    std::lock_guard lock(s.mutex);
    // Shutting down, rather than closing, wakes blocked recv and poll calls while each thread
    // still closes its own descriptors.
    for (const int fd : s.open) ::shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& t : s.connections) t.join();
  ::close(s.listener);
}

int TestProxy::port() const noexcept { return state_->port; }

std::string TestProxy::url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

std::vector<Forwarded> TestProxy::forwarded() const {
  std::lock_guard lock(state_->mutex);
  // Returns a copy taken under the lock, so callers never see an entry half updated.
  return state_->forwarded;
}

std::vector<std::string> TestProxy::request_lines() const {
  std::vector<std::string> lines;
  for (const Forwarded& f : forwarded()) lines.push_back(f.request_line);
  return lines;
}

ProxyEnvironment::ProxyEnvironment() {
  for (const char* name : kNames) {
    const char* value = std::getenv(name);
    // A variable that was unset is saved as nullopt, so the destructor unsets it again instead of
    // setting it empty.
    saved_.push_back(value == nullptr ? std::nullopt : std::optional<std::string>(value));
  }
  // Each test starts with none of the proxy variables set.
  clear();
}

ProxyEnvironment::~ProxyEnvironment() {
  for (std::size_t i = 0; i < saved_.size(); ++i) {
    if (saved_[i]) {
      ::setenv(kNames[i], saved_[i]->c_str(), 1);
    } else {
      ::unsetenv(kNames[i]);
    }
  }
}

void ProxyEnvironment::set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

void ProxyEnvironment::unset(const char* name) { ::unsetenv(name); }

void ProxyEnvironment::clear() {
  for (const char* name : kNames) ::unsetenv(name);
}

}  // namespace yarvo_testing
