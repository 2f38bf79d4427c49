/*
 * Maps command names to handlers that act on a window's GTK widget and answer through the call's
 * responder. Each handler takes the WindowRec whose page made the call and the Invoke that holds
 * its arguments and responder. Queries answer with JSON built from GTK and GDK state, while
 * commands change the window and answer null. Setters read their arguments with text_arg or
 * int64_arg and reject the call with that helper's message when an argument is missing or
 * mistyped. The table is built on the first call of builtins() and is only read after that.
 */
#include "builtins.hpp"

namespace yarvo_shell {
namespace {

// Serialises compactly; invalid UTF-8 in a string, such as a window title, becomes U+FFFD instead
// of making dump throw.
std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

GtkWindow* gtk_of(WindowRec& w) { return GTK_WINDOW(w.window); }

// Before the widget is realized there is no GdkWindow, and the empty state reads as neither
// minimized nor fullscreen.
GdkWindowState gdk_state(WindowRec& w) {
  GdkWindow* g = gtk_widget_get_window(w.window);
  return g != nullptr ? gdk_window_get_state(g) : GdkWindowState{};
}

// Every handler below resolves through here, so all resolved values share this one serialisation.
void answer(Invoke& call, const nlohmann::json& value) { call.responder.resolve(dump(value)); }

nlohmann::json size_json(int width, int height) { return {{"width", width}, {"height", height}}; }
nlohmann::json position_json(int x, int y) { return {{"x", x}, {"y", y}}; }

// Frame extents include the window manager's decorations; an unrealized widget leaves the
// rectangle zeroed, so outer size and position read as 0.
GdkRectangle frame_extents(WindowRec& w) {
  GdkRectangle r{};
  if (GdkWindow* g = gtk_widget_get_window(w.window)) gdk_window_get_frame_extents(g, &r);
  return r;
}

}  // namespace

// std::less<> lets is_builtin_command look names up by string_view without building a std::string;
// the function-local static is initialised once, on first use.
const std::map<std::string, Builtin, std::less<>>& builtins() {
  static const std::map<std::string, Builtin, std::less<>> table = {
      // Moving the window with the pointer, from the press that the drag began with.
      {"window.start_dragging",
       [](WindowRec& w, Invoke& call) {
         // Without a press still held there is nothing to move from; the page does not look at the answer.
         if (!w.press.valid) return answer(call, nullptr);
         // The drag starts from the stored press's button, root coordinates and time, so the
         // window manager treats it as a continuation of that press.
         gtk_window_begin_move_drag(gtk_of(w), static_cast<gint>(w.press.button), static_cast<gint>(w.press.x_root),
                                    static_cast<gint>(w.press.y_root), w.press.time);
         // A press starts one drag only; a second call before a new press answers null and moves
         // nothing.
         w.press.valid = false;
         answer(call, nullptr);
       }},
      {"window.toggle_maximize",
       [](WindowRec& w, Invoke& call) {
         // Chooses by the current state: a maximized window is restored, and any other window is
         // maximized.
         if (gtk_window_is_maximized(gtk_of(w))) gtk_window_unmaximize(gtk_of(w));
         else gtk_window_maximize(gtk_of(w));
         answer(call, nullptr);
       }},
      // Read-only queries.
      {"window.title", [](WindowRec& w, Invoke& call) { answer(call, gtk_window_get_title(gtk_of(w))); }},
      {"window.inner_size",
       [](WindowRec& w, Invoke& call) {
         int width = 0, height = 0;
         // The client-area size, without decorations; compare window.outer_size, which includes
         // the frame.
         gtk_window_get_size(gtk_of(w), &width, &height);
         answer(call, size_json(width, height));
       }},
      {"window.outer_size",
       [](WindowRec& w, Invoke& call) {
         GdkRectangle r = frame_extents(w);
         answer(call, size_json(r.width, r.height));
       }},
      {"window.inner_position",
       [](WindowRec& w, Invoke& call) {
         int x = 0, y = 0;
         // The client area's origin on the root window; it stays 0,0 while the widget is
         // unrealized.
         if (GdkWindow* g = gtk_widget_get_window(w.window)) gdk_window_get_origin(g, &x, &y);
         answer(call, position_json(x, y));
       }},
      {"window.outer_position",
       [](WindowRec& w, Invoke& call) {
         GdkRectangle r = frame_extents(w);
         answer(call, position_json(r.x, r.y));
       }},
      {"window.scale_factor", [](WindowRec& w, Invoke& call) { answer(call, gtk_widget_get_scale_factor(w.window)); }},
      {"window.is_maximized",
       [](WindowRec& w, Invoke& call) { answer(call, static_cast<bool>(gtk_window_is_maximized(gtk_of(w)))); }},
      {"window.is_minimized",
       [](WindowRec& w, Invoke& call) { answer(call, (gdk_state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0); }},
      {"window.is_fullscreen",
       [](WindowRec& w, Invoke& call) { answer(call, (gdk_state(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0); }},
      {"window.is_focused",
       [](WindowRec& w, Invoke& call) { answer(call, static_cast<bool>(gtk_window_is_active(gtk_of(w)))); }},
      {"window.is_visible",
       [](WindowRec& w, Invoke& call) { answer(call, static_cast<bool>(gtk_widget_is_visible(w.window))); }},
      {"window.is_decorated",
       [](WindowRec& w, Invoke& call) { answer(call, static_cast<bool>(gtk_window_get_decorated(gtk_of(w)))); }},
      {"window.is_resizable",
       [](WindowRec& w, Invoke& call) { answer(call, static_cast<bool>(gtk_window_get_resizable(gtk_of(w)))); }},
      // Commands that change the window.
      {"window.set_title",
       [](WindowRec& w, Invoke& call) {
         auto title = text_arg(call, "title");
         // Rejecting returns at once, so a bad argument leaves the title unchanged.
         if (!title) return call.responder.reject(title.error());
         gtk_window_set_title(gtk_of(w), title->c_str());
         answer(call, nullptr);
       }},
      {"window.set_size",
       [](WindowRec& w, Invoke& call) {
         auto width = int64_arg(call, "width");
         if (!width) return call.responder.reject(width.error());
         // Both arguments are read before anything changes: a bad height leaves the size as it
         // was, even when width was good.
         auto height = int64_arg(call, "height");
         if (!height) return call.responder.reject(height.error());
         gtk_window_resize(gtk_of(w), static_cast<gint>(*width), static_cast<gint>(*height));
         answer(call, nullptr);
       }},
      {"window.set_position",
       [](WindowRec& w, Invoke& call) {
         auto x = int64_arg(call, "x");
         if (!x) return call.responder.reject(x.error());
         auto y = int64_arg(call, "y");
         if (!y) return call.responder.reject(y.error());
         // gtk_window_move only asks the window manager for a position, and the window manager may
         // place the window elsewhere.
         gtk_window_move(gtk_of(w), static_cast<gint>(*x), static_cast<gint>(*y));
         answer(call, nullptr);
       }},
      {"window.minimize",
       [](WindowRec& w, Invoke& call) {
         gtk_window_iconify(gtk_of(w));
         answer(call, nullptr);
       }},
      {"window.maximize",
       [](WindowRec& w, Invoke& call) {
         gtk_window_maximize(gtk_of(w));
         answer(call, nullptr);
       }},
      {"window.unmaximize",
       [](WindowRec& w, Invoke& call) {
         gtk_window_unmaximize(gtk_of(w));
         answer(call, nullptr);
       }},
      {"window.show",
       [](WindowRec& w, Invoke& call) {
         gtk_widget_show(w.window);
         answer(call, nullptr);
       }},
      {"window.hide",
       [](WindowRec& w, Invoke& call) {
         gtk_widget_hide(w.window);
         answer(call, nullptr);
       }},
      {"window.close",
       [](WindowRec& w, Invoke& call) {
         // The answer goes out before the close is requested, while the window and its page are
         // still there.
         answer(call, nullptr);
         gtk_window_close(gtk_of(w));
       }},
      // The application's package information.
      {"app.name", [](WindowRec& w, Invoke& call) { answer(call, w.impl->context.package.product_name); }},
      {"app.version", [](WindowRec& w, Invoke& call) { answer(call, w.impl->context.version); }},
      {"app.identifier", [](WindowRec& w, Invoke& call) { answer(call, w.impl->context.identifier); }},
  };
  return table;
}

// True for exactly the names in the table above, looked up without copying the name.
bool is_builtin_command(std::string_view name) { return builtins().contains(name); }

}  // namespace yarvo_shell
