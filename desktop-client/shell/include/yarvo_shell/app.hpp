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
using SetupStep = std::function<std::expected<void, std::string>(Application&)>;

class Builder {
 public:
  Builder& setup(SetupStep step);
  Builder& invoke_handler(CommandHandler handler);
  // Fails with an error, before any window exists, or gives the application.
  std::expected<std::unique_ptr<Application>, std::string> build(Context context);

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
  [[noreturn]] void run();

  // The first part of run() without the loop, for code that drives the loop itself (the tests).
  std::expected<void, std::string> start();

  // Managed state: one value per type, kept until the application goes away, reachable by its type.
  template <class T, class... Args>
  bool manage(Args&&... args) {
    auto [it, inserted] = states_.try_emplace(std::type_index(typeid(T)));
    if (inserted) it->second = std::make_shared<T>(std::forward<Args>(args)...);
    return inserted;
  }
  template <class T>
  const T* state() const {
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<const T*>(it->second.get());
  }

  const Context& context() const;
  // The per-user roaming data folder (the XDG config home) joined with the identifier.
  std::optional<std::filesystem::path> app_data_dir() const;
  // The per-user local data folder (the XDG data home) joined with the identifier: the web view's profile.
  std::optional<std::filesystem::path> app_local_data_dir() const;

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
