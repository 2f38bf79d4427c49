#include "commands.hpp"

#include "yarvo_shell/app.hpp"

namespace yarvo_client_app {
namespace commands {

Answer is_enrolled(const AppState&) { return std::unexpected(not_ready); }

Answer enroll(const AppState&, const std::string&, const std::string&, const std::string&, const std::string&) {
  return std::unexpected(not_ready);
}

Answer unlock(const AppState&, const std::string&) { return std::unexpected(not_ready); }

Answer lock(const AppState& state) {
  state.entries.with([](EntryList& list) { list.reset(); });
  return "null";
}

Answer secret_strength(const std::string&) { return std::unexpected(not_ready); }

}  // namespace commands

namespace {

using yarvo_shell::Invoke;

void answer(Invoke& call, const commands::Answer& outcome) {
  if (outcome) call.responder.resolve(*outcome);
  else call.responder.reject(outcome.error());
}

// The shared state, or the shell's refusal when it is not registered (the setup step registers it before the
// first call, so this does not happen in the program).
const AppState* state_of(Invoke& call) {
  const AppState* state = call.app != nullptr ? call.app->state<AppState>() : nullptr;
  if (state == nullptr) call.responder.reject("command \"" + call.name + "\": the application state is not registered");
  return state;
}

// An argument taken from the call: the first one that is missing or mistyped refuses the call.
template <class Taken>
bool take(Invoke& call, const Taken& taken) {
  if (!taken) call.responder.reject(taken.error());
  return taken.has_value();
}

}  // namespace

bool handle_command(Invoke& call) {
  const std::string& name = call.name;
  if (name == "is_enrolled") {
    if (const AppState* state = state_of(call)) answer(call, commands::is_enrolled(*state));
    return true;
  }
  if (name == "enroll") {
    const AppState* state = state_of(call);
    if (state == nullptr) return true;
    auto server = yarvo_shell::text_arg(call, "server");
    if (!take(call, server)) return true;
    auto login = yarvo_shell::text_arg(call, "login");
    if (!take(call, login)) return true;
    auto account_password = yarvo_shell::text_arg(call, "accountPassword");
    if (!take(call, account_password)) return true;
    auto secret = yarvo_shell::text_arg(call, "secret");
    if (!take(call, secret)) return true;
    answer(call, commands::enroll(*state, *server, *login, *account_password, *secret));
    return true;
  }
  if (name == "unlock") {
    const AppState* state = state_of(call);
    if (state == nullptr) return true;
    auto secret = yarvo_shell::text_arg(call, "secret");
    if (take(call, secret)) answer(call, commands::unlock(*state, *secret));
    return true;
  }
  if (name == "lock") {
    if (const AppState* state = state_of(call)) answer(call, commands::lock(*state));
    return true;
  }
  if (name == "copy_password") {
    const AppState* state = state_of(call);
    if (state == nullptr) return true;
    auto item_id = yarvo_shell::int64_arg(call, "itemId");
    if (take(call, item_id)) answer(call, commands::copy_password(*state, *item_id));
    return true;
  }
  if (name == "secret_strength") {
    auto secret = yarvo_shell::text_arg(call, "secret");
    if (take(call, secret)) answer(call, commands::secret_strength(*secret));
    return true;
  }
  return false;
}

}  // namespace yarvo_client_app
