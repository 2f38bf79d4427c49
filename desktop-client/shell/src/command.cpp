/*
 * Builds the answers to the page's command calls and reads the calls and their arguments.
 * parse_call turns a call's JSON text into a name and arguments. text_arg and int64_arg take
 * single arguments from an Invoke; when they cannot, they return the refusal text a handler passes
 * to Responder::reject. A Responder sends exactly one answer through its sink, as a two-element
 * array whose first element is 0 for a result and 1 for an error.
 */
#include "yarvo_shell/command.hpp"

#include "yarvo_core/json_int64.hpp"

namespace yarvo_shell {
namespace {

std::string in_quotes(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Arguments that are not an object, such as an array or null, have no members, so every key reads
// as missing.
const nlohmann::json* member(const Invoke& call, std::string_view key) {
  if (!call.args.is_object()) return nullptr;
  auto it = call.args.find(key);
  return it == call.args.end() ? nullptr : &*it;
}

std::string missing(const Invoke& call, std::string_view key) {
  return "command " + in_quotes(call.name) + ": argument " + in_quotes(key) + " is missing";
}

std::string mistyped(const Invoke& call, std::string_view key, std::string_view type) {
  return "command " + in_quotes(call.name) + ": argument " + in_quotes(key) + " must be " + std::string(type);
}

}  // namespace

Responder::Responder(Sink sink, std::string command) : sink_(std::move(sink)), command_(std::move(command)) {}

Responder::~Responder() {
  // A responder destroyed without answering still answers, so the page is never left waiting.
  if (sink_) reject("command " + in_quotes(command_) + " gave no answer");
}

void Responder::resolve(std::string_view json_text) {
  if (!sink_) return;
  // The sink is taken out and cleared before it runs, so any later resolve or reject finds no sink
  // and does nothing; clearing is explicit because a moved-from std::function is not promised to
  // be empty.
  auto sink = std::move(sink_);
  sink_ = nullptr;
  // json_text is inserted as it stands, so the caller must pass text that is already serialised
  // JSON.
  sink("[0," + std::string(json_text) + "]");
}

void Responder::reject(std::string_view message) {
  if (!sink_) return;
  auto sink = std::move(sink_);
  sink_ = nullptr;
  sink("[1," + nlohmann::json(std::string(message)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
       "]");
}

std::expected<CallText, std::string> parse_call(std::string_view message) {
  // Parsing without exceptions yields a discarded value for bad text, including invalid UTF-8; the
  // next line refuses it with the same message as a call of the wrong shape.
  nlohmann::json call = nlohmann::json::parse(message, nullptr, false);
  if (call.is_discarded() || !call.is_object()) return std::unexpected("malformed command call");
  auto cmd = call.find("cmd");
  if (cmd == call.end() || !cmd->is_string()) return std::unexpected("malformed command call");
  CallText out{cmd->get<std::string>(), nlohmann::json::object()};
  // Absent args stays an empty object; args that are present are moved in with whatever JSON type
  // they have.
  if (auto args = call.find("args"); args != call.end()) out.args = std::move(*args);
  return out;
}

std::expected<std::string, std::string> text_arg(const Invoke& call, std::string_view key) {
  const nlohmann::json* value = member(call, key);
  if (value == nullptr) return std::unexpected(missing(call, key));
  if (!value->is_string()) return std::unexpected(mistyped(call, key, "a text"));
  return value->get<std::string>();
}

std::expected<std::int64_t, std::string> int64_arg(const Invoke& call, std::string_view key) {
  const nlohmann::json* value = member(call, key);
  if (value == nullptr) return std::unexpected(missing(call, key));
  if (auto n = yarvo_core::json_int64(*value)) return *n;
  return std::unexpected(mistyped(call, key, "a signed 64-bit integer"));
}

std::string unknown_command_message(std::string_view command) {
  return "command " + in_quotes(command) + " is not known";
}

std::string not_allowed_message(std::string_view command) {
  return "command " + in_quotes(command) + " is not allowed";
}

std::string foreign_page_message(std::string_view command) {
  return "command " + in_quotes(command) + " is not allowed from this page";
}

}  // namespace yarvo_shell
