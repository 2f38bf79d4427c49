#pragma once
// The shell's own parts behind Application: its state, its windows and its built-in commands.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <atomic>
#include <csignal>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "yarvo_shell/app.hpp"

namespace yarvo_shell {

struct WindowRec;

// The holds on the end of the process. `impl` is read and cleared on the main thread only.
struct ExitHold::Count {
  std::atomic<long> holds = 0;
  Application::Impl* impl = nullptr;
};

struct Application::Impl {
  Context context;
  SetupStep setup;
  CommandHandler handler;
  Application* owner = nullptr;
  WebKitWebContext* web_context = nullptr;
  std::vector<std::unique_ptr<WindowRec>> windows;
  bool started = false;
  bool looping = false;
  // This run's token: the relay sends it with every call, and the IPC endpoint answers no request without it.
  std::string relay_token;

  // The page's calls in the order they came, handled one at a time: the next one only after the current one
  // has been answered (at once, or later by a handler that kept its responder).
  struct Queued {
    WindowRec* window;
    std::string message;
    std::shared_ptr<Responder> responder;
  };
  std::deque<Queued> queue;
  bool busy = false;     // a call has been handed out and not yet answered
  bool pumping = false;  // pump() is running further up the stack
  bool closing = false;  // going away: nothing more is handed out

  std::shared_ptr<ExitHold::Count> exit_holds = std::make_shared<ExitHold::Count>();
  int held_signal = 0;  // a stopping signal that came while the exit was held
  // The signals that run()'s loop watches, each with the application it stops.
  struct Stop {
    Impl* impl;
    int signum;
  };
  std::array<Stop, 3> stops{{{this, SIGTERM}, {this, SIGINT}, {this, SIGHUP}}};

  ~Impl();
  void enqueue(WindowRec& window, std::string message, std::shared_ptr<Responder> responder);
  void pump();
  void call_finished();
  void dispatch(WindowRec& window, std::string_view message, const std::shared_ptr<Responder>& responder);
  void window_gone();
  bool exit_held() const { return exit_holds->holds.load() > 0; }
  // Hides a window that closes while the exit is held; it goes once the last hold has.
  void close_held(WindowRec& window);
  // The last hold has gone: ends the process by a held signal, or lets the windows closed meanwhile go.
  void exit_released();
  // The window whose web view is `view`, or null.
  WindowRec* window_of(WebKitWebView* view);
};

struct WindowRec {
  Application::Impl* impl = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool closed = false;  // closed while the exit was held: hidden, and destroyed once the last hold goes
  // The address of the page the shell is loading into the window, until that one navigation is admitted.
  std::optional<std::string> awaited_page;
  struct Press {
    bool valid = false;
    guint button = 0;
    double x_root = 0;
    double y_root = 0;
    guint32 time = 0;
  } press;
};

// A built-in command of one of the shell's plug-ins, run for the window whose page called it.
using Builtin = void (*)(WindowRec&, Invoke&);
const std::map<std::string, Builtin, std::less<>>& builtins();

}  // namespace yarvo_shell
