#pragma once
// Driving a real window from its own process: the event loop, the page's script, and X input.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

extern "C" {
typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWindow GtkWindow;
typedef struct _GSocketService GSocketService;
}

namespace yarvo_testing {

using namespace std::chrono_literals;

// How long a wait may last before it is taken for a hang. Generous, so that a
// slow, busy machine never fails on it: waits end as soon as their condition
// holds, not at the limit.
inline constexpr std::chrono::milliseconds kHangLimit = 60s;

void pump_for(std::chrono::milliseconds time);
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = kHangLimit);

// Runs `body` as the body of an async function in the page's own world (or in the named isolated world) and
// gives JSON.stringify of what it returns, or "error: " and the message when it throws.
std::string run_js(WebKitWebView* view, std::string_view body, const char* world = nullptr);

// Calls a command through the page's bridge with `args` (a script expression) and gives {"ok":value} or
// {"refused":message} as JSON text.
std::string invoke_from_page(WebKitWebView* view, std::string_view name, std::string_view args = "{}");

// Waits until the page has loaded and its script has set window.__moduleRan (or any page: document complete).
bool wait_for_page(WebKitWebView* view, std::string_view ready_expression = "document.readyState === 'complete'");

// Runs a command line (the X tools), keeping the event loop going meanwhile; gives its standard output.
std::string run_tool(const std::string& command_line);

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};
// Position of the web view's top-left corner on the screen, and the window's size.
Rect view_on_screen(WebKitWebView* view);
bool is_maximized(GtkWindow* window);

// Saves the whole X screen as a PNG file at `file` (its folder created); false when it cannot.
bool save_screenshot(const std::string& file);

// A TCP listener on the loopback address (127.0.0.1, and ::1 on the same port where it can) that counts every
// connection made to it and closes it at once. It is served by the event loop, so connections are seen while
// the test pumps it.
class Listener {
 public:
  Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();
  int port() const { return port_; }
  int connections() const { return connections_; }

 private:
  GSocketService* service_ = nullptr;
  int port_ = 0;
  int connections_ = 0;
};

}  // namespace yarvo_testing
