#pragma once
// One command call of the page, as the shell hands it to a command handler, and the taking of its arguments.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace yarvo_shell {

class Application;

// Answers one call exactly once: with a JSON value (given as its JSON text, so member order stays as written)
// or with a refusal, whose value the page receives as the plain message string. A call left unanswered is
// refused when the responder goes away, so that the page's promise never hangs.
class Responder {
 public:
  using Sink = std::function<void(std::string envelope)>;
  explicit Responder(Sink sink, std::string command);
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(std::string_view json_text);
  void reject(std::string_view message);
  bool answered() const { return !sink_; }
  // Names the command once the call has been read, for the refusal of an unanswered call.
  void name_command(std::string command) { command_ = std::move(command); }

 private:
  Sink sink_;
  std::string command_;
};

struct Invoke {
  std::string name;
  nlohmann::json args;  // the argument object; anything else counts as an object without members
  Responder& responder;
  Application* app;  // the application that the call came to
  // The same responder, for a handler that answers later: it keeps this, returns, and answers through it on
  // the main thread (run_on_main_thread brings a worker's result there). Until the call is answered the
  // shell holds the page's later calls, so calls still run one at a time in the page's order. A responder
  // that nobody keeps refuses its unanswered call as the handler returns.
  std::shared_ptr<Responder> kept;
};

// One call as the page sends it, read from its JSON text {"cmd": name, "args": arguments}.
struct CallText {
  std::string name;
  nlohmann::json args;  // the value of "args" as sent; an object without members when it is absent
};

// Reads the text of one call. Anything but a JSON object whose "cmd" is a string gives the refusal
// "malformed command call"; other members are ignored. Text that is not JSON is a refusal, not an exception,
// and no nested value is copied (a deeply nested "args" costs no stack).
[[nodiscard]] std::expected<CallText, std::string> parse_call(std::string_view message);

// A command handler answers the calls it knows and returns true; for any other name it answers nothing and
// returns false, and the shell refuses the call as unknown.
using CommandHandler = std::function<bool(Invoke&)>;

// The argument `key` of the call as a text, or the shell's refusal naming the key and the command.
[[nodiscard]] std::expected<std::string, std::string> text_arg(const Invoke& call, std::string_view key);
// The argument `key` as a JSON integer within the signed 64-bit range (no fraction, no exponent).
[[nodiscard]] std::expected<std::int64_t, std::string> int64_arg(const Invoke& call, std::string_view key);

// The shell's refusal texts.
std::string unknown_command_message(std::string_view command);
std::string not_allowed_message(std::string_view command);
std::string foreign_page_message(std::string_view command);

}  // namespace yarvo_shell
