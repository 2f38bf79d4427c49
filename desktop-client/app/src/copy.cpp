// copy_password and the threads that take a copied password off the clipboard again.

#include <algorithm>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "commands.hpp"
#include "yarvo_core/fatal.hpp"
#include "yarvo_platform/clipboard.hpp"

namespace yarvo_client_app {

void clear_clipboard_later(std::string password, std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  // Whatever the check found (another text, nothing readable, a failed clearing), there is nothing more to do.
  (void)yarvo_platform::clipboard::clear_if_holds(password);
}

namespace commands {

Answer copy_password(const AppState& state, std::int64_t item_id, std::chrono::milliseconds clear_after) {
  enum class Found { Password, Locked, NoEntry };
  std::string password;
  const Found found = state.entries.with([&](EntryList& list) {
    if (!list) return Found::Locked;
    auto entry = std::ranges::find(*list, item_id, &EntryView::item_id);
    if (entry == list->end()) return Found::NoEntry;
    password = entry->password;
    return Found::Password;
  });
  if (found == Found::Locked) return std::unexpected("Сначала разблокируйте.");
  if (found == Found::NoEntry) return std::unexpected("Запись не найдена.");

  if (!yarvo_platform::clipboard::set_text(password)) return std::unexpected("Не удалось скопировать.");
  try {
    std::thread(clear_clipboard_later, std::move(password), clear_after).detach();
  } catch (const std::system_error& e) {
    yarvo_core::fatal("failed to spawn thread", e.code().message());
  }
  return "null";
}

}  // namespace commands
}  // namespace yarvo_client_app
