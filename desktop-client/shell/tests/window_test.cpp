// The shell in its real window: the bridge, the access check, foreign frames and navigation, the drag region.
#include <gtest/gtest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <expected>
#include <memory>
#include <vector>

#include "window_harness.hpp"
#include "yarvo_shell/app.hpp"
#include "yarvo_shell/command.hpp"
#include "yarvo_shell/names.hpp"

namespace yarvo_shell_test {
std::expected<yarvo_shell::Context, std::string> test_context();
}

namespace {

using namespace yarvo_shell;
using namespace yarvo_shell::testing;

struct SetupMark {
  int value = 7;
};

struct Session {
  std::unique_ptr<Application> app;
  std::vector<std::string> calls;  // names the handler was given, in order
  bool state_seen_by_first_call = false;
  int setups = 0;

  WebKitWebView* view() const { return app->native_web_view("main"); }
  GtkWindow* window() const { return app->native_window("main"); }
  std::string js(std::string_view body) const { return run_js(view(), body); }
  // The answer of one call from the page: {"ok":value} or {"refused":message}.
  std::string call(std::string_view name, std::string_view args = "{}") const {
    return invoke_from_page(view(), name, args);
  }
};

bool handle(Session& s, Invoke& call) {
  s.calls.push_back(call.name);
  if (call.name == "first_call") {
    s.state_seen_by_first_call = call.app->state<SetupMark>() != nullptr;
    call.responder.resolve("\"first\"");
    return true;
  }
  if (call.name == "ordered") {
    call.responder.resolve(R"({"b":1,"a":[true,null,"ж\"\\\n"],"c":{"z":0,"y":-9007199254740991}})");
    return true;
  }
  if (call.name == "refuse") {
    call.responder.reject("Сначала разблокируйте.");
    return true;
  }
  if (call.name == "typed") {
    auto text = text_arg(call, "text");
    if (!text) return call.responder.reject(text.error()), true;
    auto number = int64_arg(call, "number");
    if (!number) return call.responder.reject(number.error()), true;
    call.responder.resolve(nlohmann::json({{"text", *text}, {"number", *number}}).dump());
    return true;
  }
  if (call.name == "silent") return true;
  return false;
}

Session& session() {
  static Session* s = [] {
    auto* made = new Session;
    auto context = yarvo_shell_test::test_context();
    EXPECT_TRUE(context.has_value());
    auto built = Builder()
                     .setup([made](Application& app) -> std::expected<void, std::string> {
                       ++made->setups;
                       app.manage<SetupMark>();
                       return {};
                     })
                     .invoke_handler([made](Invoke& call) { return handle(*made, call); })
                     .build(std::move(*context));
    EXPECT_TRUE(built.has_value()) << (built ? "" : built.error());
    made->app = std::move(*built);
    auto started = made->app->start();
    EXPECT_TRUE(started.has_value());
    EXPECT_TRUE(wait_for_page(made->view(), "window.__moduleRan === true"));
    return made;
  }();
  return *s;
}

TEST(Window, SetupRunsOnceBeforeTheFirstCallOfThePage) {
  Session& s = session();
  EXPECT_EQ(s.js("return await window.__firstAnswer;"), "\"first\"");
  EXPECT_EQ(s.setups, 1);
  ASSERT_FALSE(s.calls.empty());
  EXPECT_EQ(s.calls.front(), "first_call");
  EXPECT_TRUE(s.state_seen_by_first_call);
}

TEST(Window, PageModuleRunsAndScriptsAddedAtRunTimeAreRefused) {
  Session& s = session();
  EXPECT_EQ(s.js("return window.__moduleRan;"), "true");
  EXPECT_EQ(s.js("return window.__inlineRan === undefined;"), "true");
  EXPECT_EQ(s.js("return window.__violations.includes('script-src-elem') || window.__violations.includes('script-src');"),
            "true");
  EXPECT_EQ(s.js("return getComputedStyle(document.getElementById('bar')).backgroundColor;"), "\"rgb(46, 125, 50)\"");
}

TEST(Bridge, AnswersCrossAsExactJsonAndRefusalsAsPlainText) {
  Session& s = session();
  EXPECT_EQ(s.call("ordered"), R"({"ok":{"b":1,"a":[true,null,"ж\"\\\n"],"c":{"z":0,"y":-9007199254740991}}})");
  EXPECT_EQ(s.js("try { await window.__YARVO_BRIDGE__.invoke('refuse'); return 'resolved'; }"
                 " catch (e) { return [typeof e, e]; }"),
            R"(["string","Сначала разблокируйте."])");
  EXPECT_EQ(s.call("no_such_command"), R"({"refused":"command \"no_such_command\" is not known"})");
  EXPECT_EQ(s.call("silent"), R"({"refused":"command \"silent\" gave no answer"})");
  // Arguments cross as JSON: texts and integers arrive as the page wrote them.
  EXPECT_EQ(s.call("typed", R"({text: "ключ \"\\", number: 9007199254740991, extra: [1]})"),
            R"({"ok":{"number":9007199254740991,"text":"ключ \"\\"}})");
  EXPECT_EQ(s.call("typed", R"({number: 1})"), R"({"refused":"command \"typed\": argument \"text\" is missing"})");
  EXPECT_EQ(s.call("typed", R"({text: "a", number: 7.5})"),
            R"({"refused":"command \"typed\": argument \"number\" must be a signed 64-bit integer"})");
  // The bridge object cannot be replaced by the page.
  EXPECT_EQ(s.js("try { window.__YARVO_BRIDGE__ = null; } catch (e) {} return typeof window.__YARVO_BRIDGE__.invoke;"),
            "\"function\"");
}

TEST(Access, AdmitsTheDefaultSetAndDraggingAndRefusesWindowChanges) {
  Session& s = session();
  EXPECT_EQ(s.call("window.title"), R"({"ok":"Проба окна"})");
  EXPECT_EQ(s.call("window.is_maximized"), R"({"ok":false})");
  EXPECT_EQ(s.call("window.inner_size"), R"({"ok":{"height":640,"width":460}})");
  EXPECT_EQ(s.call("app.version"), R"({"ok":"1.2.3-rc.1+build.5"})");
  EXPECT_EQ(s.call("window.start_dragging"), R"({"ok":null})");

  EXPECT_EQ(s.call("window.toggle_maximize"), R"({"ok":null})");
  EXPECT_TRUE(pump_until([&] { return is_maximized(s.window()); }));
  EXPECT_EQ(s.call("window.toggle_maximize"), R"({"ok":null})");
  EXPECT_TRUE(pump_until([&] { return !is_maximized(s.window()); }));

  const std::size_t handled_before = s.calls.size();
  struct Refused {
    const char* name;
    const char* args;
  } refused[] = {{"window.set_title", R"({title: "чужой"})"},
                 {"window.minimize", "{}"},
                 {"window.close", "{}"},
                 {"window.set_size", "{width: 300, height: 300}"},
                 {"window.hide", "{}"}};
  for (const auto& r : refused)
    EXPECT_EQ(s.call(r.name, r.args), R"({"refused":"command \")" + std::string(r.name) + R"(\" is not allowed"})");
  pump_for(300ms);
  ASSERT_NE(s.window(), nullptr);
  EXPECT_STREQ(gtk_window_get_title(s.window()), "Проба окна");
  EXPECT_TRUE(gtk_widget_is_visible(GTK_WIDGET(s.window())));
  EXPECT_FALSE(gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(s.window()))) & GDK_WINDOW_STATE_ICONIFIED);
  int width = 0, height = 0;
  gtk_window_get_size(s.window(), &width, &height);
  EXPECT_EQ(width, 460);
  EXPECT_EQ(height, 640);
  EXPECT_EQ(s.calls.size(), handled_before);  // refused built-ins never reach the handler

  // Names that no plug-in has are the handler's, and nobody answers them.
  for (const char* name : {"window.no_such", "tray.new", "window.start_dragging "})
    EXPECT_EQ(s.call(name), R"({"refused":"command \")" + std::string(name) + R"(\" is not known"})");
}

TEST(Access, AFrameOfAnotherOriginReachesNothing) {
  Session& s = session();
  ASSERT_TRUE(pump_until([&] { return s.js("return window.__frameReports.some((r) => typeof r === 'string');") == "true"; }));
  pump_for(500ms);
  std::string report = s.js("return JSON.parse(window.__frameReports.find((r) => typeof r === 'string'));");
  EXPECT_EQ(report,
            R"({"ownBridge":"undefined","ownChannel":"undefined",)"
            R"("parentBridge":["blocked","blocked","blocked","blocked","blocked","blocked","blocked"],)"
            R"("parentEvent":["blocked","blocked","blocked","blocked","blocked","blocked","blocked"]})");
  for (const std::string& name : s.calls)
    for (const char* six : {"is_enrolled", "enroll", "unlock", "lock", "copy_password", "secret_strength"})
      EXPECT_NE(name, six);
  EXPECT_EQ(s.call("window.is_maximized"), R"({"ok":false})");  // the window is still untouched
}

TEST(Navigation, ThePageCannotLeaveTheLocalPageOrOpenWindows) {
  Session& s = session();
  s.js("window.__stay = 42; return null;");
  auto count_toplevels = [] {
    GList* list = gtk_window_list_toplevels();
    const guint n = g_list_length(list);
    g_list_free(list);
    return n;
  };
  const guint toplevels = count_toplevels();
  for (const char* away : {"location.href = 'data:text/html,<p>away</p>';", "location.href = 'http://127.0.0.1:9/';",
                           "location.href = 'about:blank';", "location.href = 'about:srcdoc';", "window.open('yarvo://localhost/index.html');",
                           "window.open('http://127.0.0.1:9/', '_blank');",
                           "const a = document.createElement('a'); a.href = 'yarvo://localhost/frame.html';"
                           " a.target = '_blank'; document.body.append(a); a.click();"}) {
    s.js(std::string(away) + " return null;");
    pump_for(400ms);
    EXPECT_STREQ(webkit_web_view_get_uri(s.view()), "yarvo://localhost/index.html") << away;
    EXPECT_EQ(s.js("return window.__stay;"), "42") << away;
  }
  EXPECT_EQ(count_toplevels(), toplevels);
  EXPECT_EQ(s.call("window.is_maximized"), R"({"ok":false})");
}

TEST(Clipboard, ThePageReadsTheClipboardWithoutBeingAsked) {
  Session& s = session();
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "из буфера", -1);
  pump_for(200ms);
  EXPECT_EQ(s.js("try { return await navigator.clipboard.readText(); } catch (e) { return 'refused: ' + e.name; }"),
            "\"из буфера\"");
  // Thirty seconds after a copy the page replaces its text by an empty one, long after any user gesture.
  EXPECT_EQ(s.js("try { await navigator.clipboard.writeText('пароль'); return await navigator.clipboard.readText(); }"
                 " catch (e) { return 'refused: ' + e.name; }"),
            "\"пароль\"");
  EXPECT_EQ(s.js("try { await navigator.clipboard.writeText(''); return await navigator.clipboard.readText(); }"
                 " catch (e) { return 'refused: ' + e.name; }"),
            "\"\"");
}

// ---- the drag region, with real pointer input through the X server and its window manager ---------------------

std::string xdotool(const std::string& args) { return run_tool("xdotool " + args); }

struct Point {
  int x, y;
};

Point element_centre(Session& s, const char* selector) {
  auto r = nlohmann::json::parse(
      s.js(std::string("const r = document.querySelector('") + selector + "').getBoundingClientRect();"
           "return [r.left + r.width / 2, r.top + r.height / 2];"));
  Rect v = view_on_screen(s.view());
  return {v.x + static_cast<int>(r[0].get<double>()), v.y + static_cast<int>(r[1].get<double>())};
}

// Presses at `from`, moves by (dx, dy) in steps and releases; gives how far the view moved on the screen. When
// `follows`, the window is expected to move: on a busy machine the window manager may take the pointer late, so
// the last position is sent again until the window has followed it (or a hang is assumed).
Point press_and_drag(Session& s, Point from, int dx, int dy, bool follows) {
  Rect before = view_on_screen(s.view());
  auto moved = [&] {
    Rect now = view_on_screen(s.view());
    return Point{now.x - before.x, now.y - before.y};
  };
  xdotool("mousemove --sync " + std::to_string(from.x) + " " + std::to_string(from.y));
  pump_for(150ms);
  xdotool("mousedown 1");
  pump_for(150ms);
  for (int step = 1; step <= 8; ++step) {
    xdotool("mousemove " + std::to_string(from.x + dx * step / 8) + " " + std::to_string(from.y + dy * step / 8));
    pump_for(80ms);
  }
  if (follows) {
    const std::string to = std::to_string(from.x + dx) + " " + std::to_string(from.y + dy);
    const std::string beside = std::to_string(from.x + dx - 1) + " " + std::to_string(from.y + dy);
    pump_until([&] {
      const Point m = moved();
      if (std::abs(m.x - dx) <= 12 && std::abs(m.y - dy) <= 12) return true;
      xdotool("mousemove " + beside);
      xdotool("mousemove " + to);
      pump_for(100ms);
      return false;
    });
  }
  xdotool("mouseup 1");
  pump_for(500ms);
  return moved();
}

TEST(DragRegion, PressAndDragOnTheHeaderMovesTheWindowButNotFromItsChildren) {
  Session& s = session();
  ASSERT_EQ(s.call("window.is_maximized"), R"({"ok":false})");
  xdotool("windowactivate --sync " + std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(s.window())))));
  Rect v = view_on_screen(s.view());
  Point header{v.x + v.width / 2, v.y + 20};

  Point moved = press_and_drag(s, header, 80, 60, true);
  EXPECT_NEAR(moved.x, 80, 12);
  EXPECT_NEAR(moved.y, 60, 12);

  for (const char* child : {"#button", "#brand"}) {
    Point still = press_and_drag(s, element_centre(s, child), 70, 50, false);
    EXPECT_EQ(still.x, 0) << child;
    EXPECT_EQ(still.y, 0) << child;
  }
  // A press without a move is a plain click: nothing moves.
  Point clicked = press_and_drag(s, header, 0, 0, false);
  EXPECT_EQ(clicked.x, 0);
  EXPECT_EQ(clicked.y, 0);
}

TEST(DragRegion, DoublePressOnTheHeaderMaximisesAndRestores) {
  Session& s = session();
  Rect v = view_on_screen(s.view());
  xdotool("mousemove --sync " + std::to_string(v.x + v.width / 2) + " " + std::to_string(v.y + 20));
  pump_for(150ms);
  xdotool("click --repeat 2 --delay 60 1");
  EXPECT_TRUE(pump_until([&] { return is_maximized(s.window()); }));
  pump_for(300ms);
  v = view_on_screen(s.view());
  xdotool("mousemove --sync " + std::to_string(v.x + v.width / 2) + " " + std::to_string(v.y + 20));
  pump_for(150ms);
  xdotool("click --repeat 2 --delay 60 1");
  EXPECT_TRUE(pump_until([&] { return !is_maximized(s.window()); }));
}

}  // namespace
