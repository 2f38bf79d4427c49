#pragma once
// The window's six commands: routing, argument taking and answering, and the command bodies.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "session.hpp"
#include "yarvo_shell/command.hpp"

namespace yarvo_client_app {

// Handles exactly is_enrolled, enroll, unlock, lock, copy_password and secret_strength, each answered once;
// any other name is left unanswered and reported as not handled.
bool handle_command(yarvo_shell::Invoke& call);

// The body of a clearing thread: sleeps for `delay`, then replaces the clipboard's text by the empty text if it
// still holds exactly `password`; leaves it alone otherwise, and when it cannot be read or cleared.
void clear_clipboard_later(std::string password, std::chrono::milliseconds delay);

namespace commands {

// A command's outcome: its result as compact JSON text, or the message the page receives as the refusal.
using Answer = std::expected<std::string, std::string>;

// The refusal of a command whose body is not built yet.
inline constexpr const char* not_ready = "Команда пока недоступна.";

Answer is_enrolled(const AppState& state);
Answer enroll(const AppState& state, const std::string& server, const std::string& login,
              const std::string& account_password, const std::string& secret);
Answer unlock(const AppState& state, const std::string& secret);
Answer lock(const AppState& state);
// How long a copied password stays on the clipboard.
inline constexpr std::chrono::seconds clipboard_clear_delay{30};

// Puts the password of the first entry view with `item_id` on the clipboard and starts one detached thread that
// clears it after `clear_after` (clear_clipboard_later). The entry list is held only for the lookup.
Answer copy_password(const AppState& state, std::int64_t item_id,
                     std::chrono::milliseconds clear_after = clipboard_clear_delay);
Answer secret_strength(const std::string& secret);

}  // namespace commands
}  // namespace yarvo_client_app
