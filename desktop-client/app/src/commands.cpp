#include "commands.hpp"

#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "data_folder.hpp"
#include "enroll.hpp"
#include "entry_view.hpp"
#include "strength.hpp"
#include "unlock.hpp"
#include "yarvo_shell/app.hpp"

namespace yarvo_client_app {

namespace commands {

Answer is_enrolled(const AppState& state) { return session::is_enrolled(state.data_dir) ? "true" : "false"; }

Answer enroll(const AppState& state, const std::string& server, const std::string& login,
              const std::string& account_password, const std::string& secret) {
  auto enrolled = session::enroll(state.data_dir, server, login, account_password, secret);
  if (!enrolled) return std::unexpected(enrolled.error());
  return "null";
}

Answer unlock(const AppState& state, const std::string& secret) {
  auto unlocked = session::unlock(state.data_dir, secret);
  if (!unlocked) return std::unexpected(unlocked.error());
  session::Unlocked opened = std::move(*unlocked);
  std::vector<EntryView> copy = opened.entries;
  state.entries.with([&](EntryList& list) { list = std::move(copy); });
  {
    // The client and the identity go before the answer; the identity's secret key wipes itself.
    yarvo_client::api::Client client = std::move(opened.client);
    yarvo_core::vault::Identity identity = std::move(opened.identity);
  }
  return session::entry_list_json(opened.entries);
}

Answer lock(const AppState& state) {
  state.entries.with([](EntryList& list) { list.reset(); });
  return "null";
}

Answer secret_strength(const std::string& secret) {
  session::StrengthView view = session::strength(secret);
  return nlohmann::json{{"level", view.level}, {"text", view.text}}.dump();
}

}  // namespace commands

namespace {

using yarvo_shell::Invoke;

void answer(yarvo_shell::Responder& responder, const commands::Answer& outcome) {
  if (outcome) responder.resolve(*outcome);
  else responder.reject(outcome.error());
}

void answer(Invoke& call, const commands::Answer& outcome) { answer(call.responder, outcome); }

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

void answer_later(Invoke& call, std::function<commands::Answer()> body, std::optional<yarvo_shell::ExitHold> hold) {
  std::shared_ptr<yarvo_shell::Responder> responder = call.kept;
  try {
    std::thread([name = call.name, responder = std::move(responder), body = std::move(body),
                 hold = std::move(hold)]() mutable {
      try {
        commands::Answer outcome = body();
        body = nullptr;
        // The hold goes with the answer, on the main thread, once the page has it.
        yarvo_shell::run_on_main_thread([responder = std::move(responder), outcome = std::move(outcome),
                                         hold = std::move(hold)] { answer(*responder, outcome); });
      } catch (...) {
        yarvo_core::fatal("a command failed on its worker thread", name);
      }
    }).detach();
  } catch (const std::system_error& e) {
    yarvo_core::fatal("failed to spawn thread", e.what());
  }
}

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
    // An enrollment runs to its end whatever would end the program meanwhile: it publishes a key and only then
    // writes what opens it. An unlock may be cut short: it writes no file, and at most a new device secret in
    // place of a missing one, which a cut leaves stored whole or not at all (the next unlock makes it then).
    yarvo_shell::ExitHold hold = call.app->hold_exit();
    answer_later(
        call,
        [state, server = std::move(*server), login = std::move(*login), account_password = std::move(*account_password),
         secret = std::move(*secret)] { return commands::enroll(*state, server, login, account_password, secret); },
        std::move(hold));
    return true;
  }
  if (name == "unlock") {
    const AppState* state = state_of(call);
    if (state == nullptr) return true;
    auto secret = yarvo_shell::text_arg(call, "secret");
    if (take(call, secret))
      answer_later(call, [state, secret = std::move(*secret)] { return commands::unlock(*state, secret); });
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
