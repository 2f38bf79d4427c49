#pragma once
// The application state that every window command shares: the data folder and the entry list of an unlocked
// vault.

#include <exception>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "entry_view.hpp"
#include "yarvo_core/fatal.hpp"

namespace yarvo_shell {
class Application;
}

namespace yarvo_client_app {

using EntryList = std::optional<std::vector<EntryView>>;

// The optional entry list under the application's one mutex: absent while locked. Whoever reads or changes it
// does so inside with(), which holds the mutex for that and nothing more. A holder that fails while holding
// it leaves the list damaged, and whoever takes the mutex after that stops the program.
class GuardedEntries {
 public:
  template <class F>
  decltype(auto) with(F&& f) const {
    std::lock_guard lock(mutex_);
    if (poisoned_) yarvo_core::fatal("the entry list's lock is poisoned: an earlier holder failed while holding it");
    struct Poison {
      const GuardedEntries& self;
      int uncaught = std::uncaught_exceptions();
      ~Poison() {
        if (std::uncaught_exceptions() > uncaught) self.poisoned_ = true;
      }
    } poison{*this};
    return std::forward<F>(f)(list_);
  }

 private:
  mutable std::mutex mutex_;
  mutable bool poisoned_ = false;
  mutable EntryList list_;
};

struct AppState {
  explicit AppState(std::filesystem::path folder) : data_dir(std::move(folder)) {}

  const std::filesystem::path data_dir;  // fixed at start-up, read without the lock
  GuardedEntries entries;                // absent at start-up
};

// The setup step: registers one AppState whose data folder is the per-user roaming data folder joined with
// the identifier, or "." when that cannot be resolved. It creates nothing and always succeeds.
[[nodiscard]] std::expected<void, std::string> init_state(yarvo_shell::Application& app);

}  // namespace yarvo_client_app
