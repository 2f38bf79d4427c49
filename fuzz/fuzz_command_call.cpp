// The text of one command call as a page may send it, read by the shell and its arguments taken under every key
// the window's commands and the shell's own take: any bytes give a call or the one refusal, never a crash. A
// taken argument is the member as sent, a refusal names the command and the key, and every answer the page
// would receive is JSON.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "yarvo_shell/command.hpp"

namespace {

using nlohmann::json;

constexpr std::string_view text_keys[] = {"server", "login", "accountPassword", "secret", "title"};
constexpr std::string_view integer_keys[] = {"itemId", "width", "height", "x", "y"};

// The page's side of one refusal: the envelope [1, message] the responder sends must read back as exactly that.
void check_refusal(const std::string& command, const std::string& message) {
  std::string envelope;
  {
    yarvo_shell::Responder responder([&](std::string e) { envelope = std::move(e); }, command);
    responder.reject(message);
  }
  const json back = json::parse(envelope, nullptr, false);
  if (!back.is_array() || back.size() != 2 || back[0] != 1 || !back[1].is_string() || back[1] != message) std::abort();
}

void check_names(const std::string& message, const std::string& command, std::string_view key) {
  const std::string prefix = "command \"" + command + "\": argument \"" + std::string(key) + "\" ";
  if (!message.starts_with(prefix)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto call = yarvo_shell::parse_call(text);
  if (!call) {
    if (call.error() != "malformed command call") std::abort();
    check_refusal("", call.error());
    return 0;
  }
  const json sent = json::parse(text, nullptr, false);
  if (sent.is_discarded() || !sent.is_object() || sent.at("cmd") != call->name) std::abort();
  const bool has_args = sent.contains("args");
  if (has_args ? call->args != sent.at("args") : call->args != json::object()) std::abort();

  yarvo_shell::Responder responder([](std::string) {}, call->name);
  yarvo_shell::Invoke invoke{call->name, std::move(call->args), responder, nullptr, nullptr};
  const json* args = invoke.args.is_object() ? &invoke.args : nullptr;
  auto member = [&](std::string_view key) -> const json* {
    if (args == nullptr) return nullptr;
    auto it = args->find(key);
    return it == args->end() ? nullptr : &*it;
  };
  for (std::string_view key : text_keys) {
    auto taken = yarvo_shell::text_arg(invoke, key);
    const json* value = member(key);
    if (taken) {
      if (value == nullptr || !value->is_string() || *value != *taken) std::abort();
    } else {
      if (value != nullptr && value->is_string()) std::abort();
      check_names(taken.error(), invoke.name, key);
      check_refusal(invoke.name, taken.error());
    }
  }
  for (std::string_view key : integer_keys) {
    auto taken = yarvo_shell::int64_arg(invoke, key);
    const json* value = member(key);
    if (taken) {
      if (value == nullptr || !value->is_number_integer() || value->dump() != std::to_string(*taken)) std::abort();
    } else {
      // Refused: absent, not an integer, or an unsigned one past the signed range.
      if (value != nullptr && value->is_number_integer() &&
          !(value->is_number_unsigned() && value->get<std::uint64_t>() > INT64_MAX))
        std::abort();
      check_names(taken.error(), invoke.name, key);
      check_refusal(invoke.name, taken.error());
    }
  }
  for (const std::string& message :
       {yarvo_shell::unknown_command_message(invoke.name), yarvo_shell::not_allowed_message(invoke.name),
        yarvo_shell::foreign_page_message(invoke.name)})
    check_refusal(invoke.name, message);
  return 0;
}
