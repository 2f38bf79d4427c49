#pragma once
// The application: a builder that takes a setup step and a command handler, and the running application that
// owns the configured window, its web view, the managed state and the event loop.

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>

#include "yarvo_shell/command.hpp"
#include "yarvo_shell/context.hpp"

extern "C" {
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
}

namespace yarvo_shell {

class Application;

// Holds off the end of the process while it exists, for work that must not be cut short (a command's worker
// that writes files, say). While a hold exists, a window that is closed is hidden at once instead of going,
// and a SIGTERM, SIGINT or SIGHUP that reaches run()'s loop hides every window instead of ending the process;
// no further call of a window so closed is handed to the handler. Once the last hold has gone, the windows so
// closed go (the last one ends the process, as a close does) and a signal so held ends the process as that
// signal does. Each hold counts on its own, copies included. A hold may be taken and released on any thread;
// what its release brings about happens on the main thread, from the event loop.
class ExitHold {
 public:
  struct Count;
  ExitHold(const ExitHold& other);
  ExitHold(ExitHold&& other) noexcept = default;  // the moved-from value holds nothing
  ExitHold& operator=(const ExitHold&) = delete;
  ExitHold& operator=(ExitHold&&) = delete;
  ~ExitHold();

 private:
  friend class Application;
  explicit ExitHold(std::shared_ptr<Count> count);
  std::shared_ptr<Count> count_;
};

using SetupStep = std::function<std::expected<void, std::string>(Application&)>;

class Builder {
 public:
  Builder& setup(SetupStep step);
  Builder& invoke_handler(CommandHandler handler);
  // Fails with an error, before any window exists, or gives the application.
  [[nodiscard]] std::expected<std::unique_ptr<Application>, std::string> build(Context context);

 private:
  SetupStep setup_;
  CommandHandler handler_;
};

class Application {
 public:
  struct Impl;
  explicit Application(std::unique_ptr<Impl> impl);
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;
  ~Application();

  // Runs the event loop on the calling thread: opens the configured windows, runs the setup step once, then
  // handles the page's calls. The process ends when the window closes, at once and with status 0: threads
  // still working (a command's worker, a sleeping clipboard clearing) end with it, and nothing runs at exit.
  // SIGTERM, SIGINT and SIGHUP end it as their default action does (one that the process was started ignoring
  // stays ignored). While an ExitHold exists, both wait for the last hold to go.
  [[noreturn]] void run();

  // The first part of run() without the loop, for code that drives the loop itself (the tests).
  [[nodiscard]] std::expected<void, std::string> start();

  // Managed state: one value per type, kept until the application goes away, reachable by its type. Whether
  // this call stored it: a later call for a type already stored keeps the first value.
  template <class T, class... Args>
  [[nodiscard]] bool manage(Args&&... args) {
    auto [it, inserted] = states_.try_emplace(std::type_index(typeid(T)));
    if (inserted) it->second = std::make_shared<T>(std::forward<Args>(args)...);
    return inserted;
  }
  template <class T>
  const T* state() const {
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<const T*>(it->second.get());
  }

  // A hold on the end of the process (ExitHold), counted until it and its copies have gone: one left unkept
  // ends at once.
  [[nodiscard]] ExitHold hold_exit();

  const Context& context() const;
  // The per-user roaming data folder (the XDG config home) joined with the identifier.
  [[nodiscard]] std::optional<std::filesystem::path> app_data_dir() const;
  // The per-user local data folder (the XDG data home) joined with the identifier: the web view's profile.
  [[nodiscard]] std::optional<std::filesystem::path> app_local_data_dir() const;

  // The native window and web view of a window label, once start() has opened them; null otherwise.
  GtkWindow* native_window(std::string_view label) const;
  WebKitWebView* native_web_view(std::string_view label) const;

 private:
  std::unique_ptr<Impl> impl_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

// Runs `job` on the main thread from its event loop, soon after the call; callable from any thread. A job
// queued after the event loop has ended never runs.
void run_on_main_thread(std::function<void()> job);

// True for the names of the shell's own built-in commands.
bool is_builtin_command(std::string_view name);

}  // namespace yarvo_shell
