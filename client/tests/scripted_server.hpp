#pragma once
// An in-process HTTP server on 127.0.0.1 whose answer each test scripts,
// recording every request it receives.

#include <httplib.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace yarvo_testing {

struct Seen {
  std::string method;
  std::string path;    // decoded
  std::string target;  // as sent
  std::string body;
  httplib::Headers headers;
};

class ScriptedServer {
 public:
  using Handler = httplib::Server::Handler;

  // Plain HTTP by default; pass an httplib::SSLServer for HTTPS.
  explicit ScriptedServer(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>(),
                          std::string scheme = "http")
      : http_(std::move(server)), scheme_(std::move(scheme)) {
    auto dispatch = [this](const httplib::Request& req, httplib::Response& res) {
      Handler handler;
      {
        std::lock_guard lock(mutex_);
        seen_.push_back({req.method, req.path, req.target, req.body, req.headers});
        handler = handler_;
      }
      if (handler) {
        handler(req, res);
      } else {
        res.status = 500;
      }
    };
    http_->set_tcp_nodelay(true);
    http_->Get(".*", dispatch);
    http_->Post(".*", dispatch);
    port_ = http_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { http_->listen_after_bind(); });
    // stop() is lost on a server that has not started its loop yet.
    while (!http_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ScriptedServer() {
    http_->stop();
    thread_.join();
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // Answers every method and path with `handler`.
  void answer(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  // Answers every request with a fixed status and raw body.
  void answer(int status, std::string body, std::string type = "application/json") {
    answer([status, body = std::move(body), type = std::move(type)](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, type);
    });
  }

  std::string url() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }

  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::unique_ptr<httplib::Server> http_;
  std::string scheme_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<Seen> seen_;
};

}  // namespace yarvo_testing
