#pragma once
// The window's six commands: routing, argument taking and answering, and the command bodies.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "state.hpp"
#include "yarvo_shell/app.hpp"
#include "yarvo_shell/command.hpp"

namespace yarvo_client_app {

// Handles exactly is_enrolled, enroll, unlock, lock, copy_password and secret_strength, each answered once;
// any other name is left unanswered and reported as not handled.
bool handle_command(yarvo_shell::Invoke& call);

namespace commands {
// A command's outcome: its result as compact JSON text, or the message the page receives as the refusal.
using Answer = std::expected<std::string, std::string>;
}  // namespace commands

// Runs a slow command body on a worker thread of its own and answers the call with its outcome from the main
// loop, so the window keeps repainting meanwhile; the shell holds the page's later calls until this one is
// answered. With `hold`, the process does not end (the window closed, a stopping signal) before the answer
// has been given. An exception that leaves `body` stops the program: "a command failed on its worker thread"
// and the command's name.
void answer_later(yarvo_shell::Invoke& call, std::function<commands::Answer()> body,
                  std::optional<yarvo_shell::ExitHold> hold = std::nullopt);

// The body of a clearing thread: sleeps for `delay`, then replaces the clipboard's text by the empty text if it
// still holds exactly `password`; leaves it alone otherwise, and when it cannot be read or cleared.
void clear_clipboard_later(std::string password, std::chrono::milliseconds delay);

namespace commands {

[[nodiscard]] Answer is_enrolled(const AppState& state);
[[nodiscard]] Answer enroll(const AppState& state, const std::string& server, const std::string& login,
                            const std::string& account_password, const std::string& secret);
[[nodiscard]] Answer unlock(const AppState& state, const std::string& secret);
[[nodiscard]] Answer lock(const AppState& state);
// How long a copied password stays on the clipboard.
inline constexpr std::chrono::seconds clipboard_clear_delay{30};

// Puts the password of the first entry view with `item_id` on the clipboard and starts one detached thread that
// clears it after `clear_after` (clear_clipboard_later). The entry list is held only for the lookup.
[[nodiscard]] Answer copy_password(const AppState& state, std::int64_t item_id,
                                   std::chrono::milliseconds clear_after = clipboard_clear_delay);
[[nodiscard]] Answer secret_strength(const std::string& secret);

}  // namespace commands
}  // namespace yarvo_client_app
