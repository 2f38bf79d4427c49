/*
 * Helpers that let a test drive a GTK/WebKit window from inside its own process by turning the
 * default GLib main context by hand. run_js, wait_for_page and run_tool all wait through
 * pump_until, so script answers, child-exit watches and socket events are served only while a test
 * waits in one of these calls. The async callbacks get a heap copy of a shared_ptr, so one that
 * arrives after a timeout still writes into live memory. Listener binds a free loopback port and
 * counts the connections the loop delivers.
 */
#include "window_harness.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <signal.h>

#include <filesystem>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

namespace yarvo_testing {

void pump_for(std::chrono::milliseconds time) {
  auto end = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < end) {
    // A non-blocking iteration returns FALSE when nothing was dispatched; the 2 ms sleep keeps an
    // idle wait from spinning a core.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    // done is checked before the deadline, so a condition that already holds gives true even with
    // a zero timeout.
    if (std::chrono::steady_clock::now() >= end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

namespace {

struct JsResult {
  std::optional<std::string> text;
};

// The callback owns one share of the result, so that a call given up on still
// has somewhere to write when it ends.
void on_js_done(GObject* source, GAsyncResult* result, gpointer data) {
  // Deleting the heap shared_ptr on every return path drops the callback's share of the result.
  const std::unique_ptr<std::shared_ptr<JsResult>> share(static_cast<std::shared_ptr<JsResult>*>(data));
  JsResult* out = share->get();
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    out->text = std::string("error: ") + (error != nullptr ? error->message : "unknown");
    if (error != nullptr) g_error_free(error);
    return;
  }
  char* s = jsc_value_to_string(value);
  out->text = s;
  g_free(s);
  g_object_unref(value);
}

}  // namespace

std::string run_js(WebKitWebView* view, std::string_view body, const char* world) {
  // Example: body "return 1 + 1;" runs as an async arrow whose awaited 2 is stringified, giving
  // "2". The newline keeps a trailing line comment in body from swallowing the closing brace.
  std::string wrapped = "return JSON.stringify(await (async () => {" + std::string(body) + "\n})());";
  auto result = std::make_shared<JsResult>();
  webkit_web_view_call_async_javascript_function(view, wrapped.c_str(), -1, nullptr, world, nullptr, nullptr,
                                                 on_js_done, new std::shared_ptr<JsResult>(result));
  // On timeout the call may still finish later; the callback's share keeps result alive until
  // then.
  if (!pump_until([&] { return result->text.has_value(); })) return "error: timed out";
  return *result->text;
}

std::string invoke_from_page(WebKitWebView* view, std::string_view name, std::string_view args) {
  // The name is JSON-encoded so it becomes a valid script string literal; args is pasted in raw as
  // an expression.
  return run_js(view, "try { return {ok: await window.__YARVO_BRIDGE__.invoke(" + nlohmann::json(name).dump() + ", " +
                          std::string(args) + ")}; } catch (e) { return {refused: e}; }");
}

bool wait_for_page(WebKitWebView* view, std::string_view ready_expression) {
  return pump_until([&] {
    if (webkit_web_view_is_loading(view)) return false;
    // Each poll runs its own nested run_js; the page counts as ready only when the stringified
    // result is exactly "true".
    return run_js(view, "return " + std::string(ready_expression) + ";") == "true";
  });
}

std::string run_tool(const std::string& command_line) {
  gchar** argv = nullptr;
  if (!g_shell_parse_argv(command_line.c_str(), nullptr, &argv, nullptr)) return {};
  GPid pid = 0;
  gint out_fd = -1;
  // DO_NOT_REAP_CHILD leaves the exit to the child watch below; stderr is discarded.
  gboolean started = g_spawn_async_with_pipes(
      nullptr, argv, nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL),
      nullptr, nullptr, &pid, nullptr, &out_fd, nullptr, nullptr);
  g_strfreev(argv);
  if (!started) return {};
  // The watch owns one share of the flag: it may fire after a tool given up on.
  auto exited = std::make_shared<bool>(false);
  // The destroy notify deletes the heap share whenever the watch source is removed.
  g_child_watch_add_full(
      G_PRIORITY_DEFAULT, pid,
      [](GPid child, gint, gpointer data) {
        **static_cast<std::shared_ptr<bool>*>(data) = true;
        g_spawn_close_pid(child);
      },
      new std::shared_ptr<bool>(exited), [](gpointer data) { delete static_cast<std::shared_ptr<bool>*>(data); });
  std::string output;
  GIOChannel* channel = g_io_channel_unix_new(out_fd);
  // Non-blocking, so a drain with no data pending returns at once instead of stalling the loop.
  g_io_channel_set_flags(channel, G_IO_FLAG_NONBLOCK, nullptr);
  auto drain = [&] {
    gchar buffer[4096];
    gsize got = 0;
    while (g_io_channel_read_chars(channel, buffer, sizeof buffer, &got, nullptr) == G_IO_STATUS_NORMAL && got > 0)
      output.append(buffer, got);
  };
  // Reading while waiting keeps a tool with a lot of output from blocking on a full pipe before it
  // can exit.
  if (!pump_until([&] {
        drain();
        return *exited;
      })) {
    kill(pid, SIGKILL);
  }
  // Picks up output written between the last read and the exit.
  drain();
  g_io_channel_shutdown(channel, FALSE, nullptr);
  g_io_channel_unref(channel);
  return output;
}

Rect view_on_screen(WebKitWebView* view) {
  Rect r;
  GtkWidget* widget = GTK_WIDGET(view);
  // The origin stays at 0,0 while the widget has no GdkWindow.
  if (GdkWindow* g = gtk_widget_get_window(widget)) gdk_window_get_origin(g, &r.x, &r.y);
  GtkAllocation a;
  gtk_widget_get_allocation(widget, &a);
  r.width = a.width;
  r.height = a.height;
  return r;
}

bool is_maximized(GtkWindow* window) { return gtk_window_is_maximized(window); }

bool save_screenshot(const std::string& file) {
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (shot == nullptr) return false;
  gboolean saved = gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(shot);
  return saved;
}

Listener::Listener() : service_(g_socket_service_new()) {
  // A new service is already active; it takes a second address only while stopped.
  g_socket_service_stop(service_);
  GInetAddress* v4 = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* wanted = g_inet_socket_address_new(v4, 0);
  GSocketAddress* bound = nullptr;
  // Port 0 lets the system pick a free port; the bound address reports the real one. On failure
  // port_ stays 0.
  if (g_socket_listener_add_address(G_SOCKET_LISTENER(service_), wanted, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP,
                                    nullptr, &bound, nullptr)) {
    port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
  }
  g_object_unref(wanted);
  g_object_unref(v4);
  // ::1 is added only once IPv4 has a port, and a failure there is ignored, so port() reflects
  // IPv4 alone.
  if (port_ != 0) {
    GInetAddress* v6 = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV6);
    GSocketAddress* same = g_inet_socket_address_new(v6, static_cast<guint16>(port_));
    g_socket_listener_add_address(G_SOCKET_LISTENER(service_), same, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP,
                                  nullptr, nullptr, nullptr);
    g_object_unref(same);
    g_object_unref(v6);
  }
  g_signal_connect(service_, "incoming", G_CALLBACK(+[](GSocketService*, GSocketConnection*, GObject*, gpointer data) {
                     // The counter is reached through a pointer into this object, which is why the
                     // Listener cannot be copied.
                     ++*static_cast<int*>(data);
                     return FALSE;
                   }),
                   &connections_);
  g_socket_service_start(service_);
}

Listener::~Listener() {
  // Stopping and closing before the unref keeps the handler from firing into a destroyed counter.
  g_socket_service_stop(service_);
  g_socket_listener_close(G_SOCKET_LISTENER(service_));
  g_object_unref(service_);
}

}  // namespace yarvo_testing
