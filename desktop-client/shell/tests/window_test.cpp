// The shell in its real window: the bridge, the access check, foreign frames and navigation, the drag region.
#include <gtest/gtest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "window_harness.hpp"
#include "yarvo_shell/app.hpp"
#include "yarvo_shell/command.hpp"
#include "yarvo_shell/names.hpp"
#include "yarvo_shell/serving.hpp"

namespace yarvo_shell_test {
std::expected<yarvo_shell::Context, std::string> test_context();
}

namespace {

using namespace yarvo_shell;
using namespace yarvo_testing;

struct SetupMark {
  int value = 7;
};

struct Session {
  std::unique_ptr<Application> app;
  std::vector<std::string> calls;  // names the handler was given, in order
  bool state_seen_by_first_call = false;
  int setups = 0;
  std::shared_ptr<Responder> held;  // the responder of the last "held" call, answered by the test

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
  if (call.name == "held") {
    s.held = call.kept;
    return true;
  }
  return false;
}

guint count_toplevels(bool visible_only = false) {
  GList* list = gtk_window_list_toplevels();
  guint n = 0;
  for (GList* it = list; it != nullptr; it = it->next)
    if (!visible_only || gtk_widget_get_visible(GTK_WIDGET(it->data))) ++n;
  g_list_free(list);
  return n;
}

// What the page must not change: the window's title, size and state, the top-level windows of the process
// (a menu or dialog is one), and the document the window shows.
std::string window_look(const Session& s) {
  int width = 0, height = 0;
  gtk_window_get_size(s.window(), &width, &height);
  const int state = gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(s.window()))) &
                    (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED |
                     GDK_WINDOW_STATE_WITHDRAWN | GDK_WINDOW_STATE_ABOVE | GDK_WINDOW_STATE_BELOW |
                     GDK_WINDOW_STATE_STICKY);
  return std::string(gtk_window_get_title(s.window())) + " " + std::to_string(width) + "x" + std::to_string(height) +
         " state " + std::to_string(state) + " windows shown " + std::to_string(count_toplevels(true)) + " " +
         webkit_web_view_get_uri(s.view());
}

// The look once the window has settled: a restore from maximised, say, may still be on its way.
std::string settled_look(const Session& s) {
  std::string last = window_look(s);
  auto since = std::chrono::steady_clock::now();
  pump_until(
      [&] {
        std::string now = window_look(s);
        if (now != last) {
          last = now;
          since = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - since > 600ms;
      },
      15s);
  return last;
}

// The page still works: a call through the bridge is answered.
void expect_bridge_answers(const Session& s) {
  EXPECT_EQ(s.call("ordered"), R"({"ok":{"b":1,"a":[true,null,"ж\"\\\n"],"c":{"z":0,"y":-9007199254740991}}})");
}

Session& session() {
  static Session* s = [] {
    auto* made = new Session;
    auto context = yarvo_shell_test::test_context();
    EXPECT_TRUE(context.has_value());
    auto built = Builder()
                     .setup([made](Application& app) -> std::expected<void, std::string> {
                       ++made->setups;
                       EXPECT_TRUE(app.manage<SetupMark>());  // the setup step runs once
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
  EXPECT_EQ(
      s.js("return window.__violations.includes('script-src-elem') || window.__violations.includes('script-src');"),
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

// ---- the IPC endpoint: it answers the relay's calls and nothing else ------------------------------------------

// A script that defines ask(init, url): the status and text of the endpoint's answer to a fetch, or "failed".
std::string ask_endpoint() {
  return "const call = JSON.stringify({cmd: 'ordered', args: {}});"
         "const ask = async (init, url = '" +
         std::string(names::ipc_origin) +
         "/') => {"
         " try { const r = await fetch(url, init); return r.status + ' ' + await r.text(); } catch (e) { return "
         "'failed'; } };";
}

// The headers of a request that carries `token`, as a script object.
std::string token_headers(std::string_view token) {
  return "{'" + std::string(names::ipc_token_header) + "': '" + std::string(token) + "'}";
}

TEST(Endpoint, ThePagesOwnRequestsAreRefusedAndRunNothing) {
  Session& s = session();
  const std::size_t handled = s.calls.size();
  // The page's own world reaches the endpoint (its policy names it) but has no token.
  EXPECT_EQ(
      s.js(ask_endpoint() +
           "return [await ask({method: 'POST', body: call}),"
           " await ask({method: 'POST', headers: " +
           token_headers("") +
           ", body: call}),"
           " await ask({method: 'POST', headers: " +
           token_headers(std::string(64, '0')) +
           ", body: call}),"
           " await ask({method: 'POST', headers: " +
           token_headers(names::relay_token_placeholder) +
           ", body: call}),"
           " await ask({method: 'GET'}), await ask({method: 'PUT', body: call}),"
           " await ask({method: 'POST', body: call}, '" +
           std::string(names::ipc_origin) + "/other')];"),
      R"(["403 forbidden","403 forbidden","403 forbidden","403 forbidden","403 forbidden","403 forbidden","403 forbidden"])");
  pump_for(200ms);
  EXPECT_EQ(s.calls.size(), handled);
  expect_bridge_answers(s);
}

// The test reads the token from the relay's own world, which only this process can reach: it watches the
// relay's fetch for one call. With the token, a request must still be a POST to the endpoint's host from one
// of the shell's windows.
TEST(Endpoint, WithTheTokenOnlyAPostFromTheWindowIsAnswered) {
  Session& s = session();
  const std::string world(names::relay_world);
  const char* relay_world = world.c_str();
  ASSERT_EQ(run_js(s.view(),
                   "const send = window.fetch; window.fetch = (url, init) => {"
                   " window.__seen = {url, init}; window.fetch = send; return send(url, init); }; return 0;",
                   relay_world),
            "0");
  expect_bridge_answers(s);
  const auto seen = nlohmann::json::parse(run_js(s.view(), "return window.__seen;", relay_world));
  EXPECT_EQ(seen["url"], std::string(names::ipc_origin) + "/");
  EXPECT_EQ(seen["init"]["method"], "POST");
  EXPECT_EQ(seen["init"]["body"], R"({"cmd":"ordered","args":{}})");
  const std::string token = seen["init"]["headers"][std::string(names::ipc_token_header)];
  ASSERT_EQ(token.size(), 64u);
  const std::string with_token = token_headers(token);

  const std::size_t handled = s.calls.size();
  // Only the token keeps the page's own world out: with it, its call is answered.
  EXPECT_EQ(s.js(ask_endpoint() + "return await ask({method: 'POST', headers: " + with_token + ", body: call});"),
            nlohmann::json(R"(200 [0,{"b":1,"a":[true,null,"ж\"\\\n"],"c":{"z":0,"y":-9007199254740991}}])").dump());
  EXPECT_EQ(s.calls.size(), handled + 1);
  EXPECT_EQ(run_js(s.view(),
                   ask_endpoint() + "return [await ask({method: 'GET', headers: " + with_token +
                       "}),"
                       " await ask({method: 'PUT', headers: " +
                       with_token +
                       ", body: call}),"
                       " await ask({method: 'POST', headers: " +
                       with_token + ", body: call}, 'yarvo-ipc://other/')];",
                   relay_world),
            R"(["403 forbidden","403 forbidden","403 forbidden"])");

  // Another view of the shell's web context is none of its windows: refused on the local page, and on a page
  // of another origin, which may not even read the refusal.
  GtkWidget* other = GTK_WIDGET(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                               webkit_web_view_get_context(s.view()), nullptr)));
  WebKitWebView* view = WEBKIT_WEB_VIEW(other);
  webkit_web_view_load_uri(view, "yarvo://localhost/index.html");
  ASSERT_TRUE(wait_for_page(view));
  EXPECT_EQ(run_js(view,
                   ask_endpoint() + "return await ask({method: 'POST', headers: " + with_token + ", body: call});"),
            R"("403 forbidden")");
  webkit_web_view_load_html(view, "<p>elsewhere</p>", "http://elsewhere.example/");
  ASSERT_TRUE(wait_for_page(view, "location.origin === 'http://elsewhere.example'"));
  EXPECT_EQ(run_js(view,
                   ask_endpoint() + "return await ask({method: 'POST', headers: " + with_token + ", body: call});"),
            R"("failed")");
  gtk_widget_destroy(other);
  g_object_unref(other);
  pump_for(200ms);
  EXPECT_EQ(s.calls.size(), handled + 1);
  expect_bridge_answers(s);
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

TEST(Access, NoFrameOfAnyKindLoadsADocument) {
  Session& s = session();
  // The page's own sandboxed frame (frame.html reports back from any frame it loads in) and frames added at
  // run time: same origin, sandboxed, inline, data, blob, object and embed.
  ASSERT_EQ(
      s.js("const add = (tag, set) => { const f = document.createElement(tag); set(f); document.body.append(f); };"
           "add('iframe', (f) => { f.id = 'same'; f.src = 'frame.html'; });"
           "add('iframe', (f) => { f.sandbox = 'allow-scripts allow-same-origin'; f.src = "
           "'yarvo://localhost/frame.html'; });"
           "add('iframe', (f) => { f.sandbox = 'allow-scripts'; f.srcdoc = '<script src=frame.js></script>'; });"
           "add('iframe', (f) => { f.src = 'data:text/html,<script>parent.postMessage(\"data\", \"*\")</script>'; });"
           "add('iframe', (f) => { f.src = URL.createObjectURL(new Blob(['<script "
           "src=yarvo://localhost/frame.js></script>'],"
           " {type: 'text/html'})); });"
           "add('object', (f) => { f.data = 'frame.html'; f.type = 'text/html'; });"
           "add('embed', (f) => { f.src = 'frame.html'; f.type = 'text/html'; });"
           "return null;"),
      "null");
  pump_for(1500ms);
  EXPECT_EQ(s.js("return window.__frameReports;"), "[]");
  EXPECT_EQ(s.js("return [document.getElementById('frame').contentDocument, document.getElementById('same')"
                 ".contentDocument.URL];"),
            R"([null,"about:blank"])");
  for (const std::string& name : s.calls)
    for (const char* six : {"is_enrolled", "enroll", "unlock", "lock", "copy_password", "secret_strength"})
      EXPECT_NE(name, six);
  s.js("document.querySelectorAll('body > iframe, object, embed').forEach((f) => f.remove()); return null;");
  EXPECT_EQ(s.call("window.is_maximized"), R"({"ok":false})");  // the window is still untouched
  expect_bridge_answers(s);
}

TEST(Navigation, ThePageCannotLeaveTheLocalPageOrOpenWindows) {
  Session& s = session();
  s.js("window.__stay = 42; return null;");
  const guint toplevels = count_toplevels();
  int downloads = 0;
  WebKitWebContext* web = webkit_web_view_get_context(s.view());
  const gulong download = g_signal_connect(web, "download-started",
                                           G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* d, gpointer n) {
                                             ++*static_cast<int*>(n);
                                             webkit_download_cancel(d);
                                           }),
                                           &downloads);
  for (const char* away :
       {"location.reload();", "location.href = 'frame.html';", "location.hash = 'x';",
        "const a = document.createElement('a'); a.href = 'app.js'; a.download = 'app.js';"
        " document.body.append(a); a.click();",
        "location.href = 'data:text/html,<p>away</p>';", "location.href = 'http://127.0.0.1:9/';",
        "location.href = 'about:blank';", "location.href = 'about:srcdoc';",
        "window.open('yarvo://localhost/index.html');", "window.open('http://127.0.0.1:9/', '_blank');",
        "const a = document.createElement('a'); a.href = 'yarvo://localhost/frame.html';"
        " a.target = '_blank'; document.body.append(a); a.click();"}) {
    s.js(std::string(away) + " return null;");
    pump_for(400ms);
    EXPECT_STREQ(webkit_web_view_get_uri(s.view()), "yarvo://localhost/index.html") << away;
    EXPECT_EQ(s.js("return window.__stay;"), "42") << away;
  }
  g_signal_handler_disconnect(web, download);
  EXPECT_EQ(downloads, 0);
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
  auto r = nlohmann::json::parse(s.js(std::string("const r = document.querySelector('") + selector +
                                      "').getBoundingClientRect();"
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
  xdotool("windowactivate --sync " +
          std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(s.window())))));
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

// ---- what WebKit would do on its own: network, menus, permissions, printing, full screen -------------------

void click_on(Session& s, const char* selector, int button) {
  Point at = element_centre(s, selector);
  // Without --sync: that waits for the pointer to move, and it may be there already.
  xdotool("mousemove " + std::to_string(at.x) + " " + std::to_string(at.y));
  pump_for(150ms);
  xdotool("click " + std::to_string(button));
}

// The page may show a link of its own to an outside address; the tests put one there.
void add_link(Session& s, const std::string& href) {
  const std::string added = s.js(
      "document.getElementById('away')?.remove(); const a = document.createElement('a'); a.id = 'away';"
      " a.textContent = 'наружу'; a.style = 'display:block;font-size:40px'; a.href = " +
      nlohmann::json(href).dump() + "; document.querySelector('main').prepend(a); return null;");
  EXPECT_EQ(added, "null");
}

TEST(Hostile, NothingOfThePageReachesTheNetwork) {
  Session& s = session();
  Listener listener;
  ASSERT_NE(listener.port(), 0);
  // The listener sees a connection when one is made.
  GSocketClient* client = g_socket_client_new();
  g_socket_client_set_enable_proxy(client, FALSE);
  GSocketConnection* probe = g_socket_client_connect_to_host(client, "127.0.0.1", static_cast<guint16>(listener.port()),
                                                             nullptr, nullptr);
  ASSERT_NE(probe, nullptr);
  EXPECT_TRUE(pump_until([&] { return listener.connections() == 1; }, 5s));
  g_object_unref(probe);
  g_object_unref(client);

  const std::string before = settled_look(s);
  const std::string port = std::to_string(listener.port());
  const std::string set = "const U = 'http://127.0.0.1:" + port + "', S = 'https://127.0.0.1:" + port +
                          "', N = 'http://localhost:" + port + "', D = 'http://probe.example';";
  struct Attempt {
    const char* what;
    const char* script;
  } attempts[] = {
      {"link hints",
       "for (const [rel, href] of [['preconnect', U], ['preconnect', S], ['preconnect', N],"
       " ['dns-prefetch', N], ['dns-prefetch', D], ['preconnect', D], ['prefetch', U + '/p'], ['preload', U + '/l']]) {"
       " const l = document.createElement('link'); l.rel = rel; l.href = href; l.as = 'fetch';"
       " document.head.append(l); }"},
      {"link activation",
       "const a = document.createElement('a'); a.href = U + '/a'; document.body.append(a); a.click();"},
      {"link to a name",
       "const a = document.createElement('a'); a.href = N + '/a'; document.body.append(a); a.click();"},
      {"link to a new window",
       "const a = document.createElement('a'); a.href = S + '/b'; a.target = '_blank';"
       " a.ping = U + '/ping'; document.body.append(a); a.click();"},
      {"form",
       "const f = document.createElement('form'); f.method = 'post'; f.action = U + '/f';"
       " document.body.append(f); f.submit();"},
      {"location", "location.assign(U + '/l');"},
      {"refresh",
       "const m = document.createElement('meta'); m.httpEquiv = 'refresh'; m.content = '0;url=' + U + '/r';"
       " document.head.append(m);"},
      {"window.open", "window.open(N + '/o');"},
      // These the page's policy refuses before WebKit is asked.
      {"requests",
       "for (const go of [() => fetch(U + '/fetch').catch(() => {}), () => navigator.sendBeacon(U + '/b', 'x'),"
       " () => new WebSocket(U.replace('http', 'ws')), () => new EventSource(U + '/es'),"
       " () => { new Image().src = U + '/img'; }]) { try { go(); } catch (e) {} }"},
  };
  for (const auto& a : attempts) {
    EXPECT_EQ(s.js(set + a.script + " return null;"), "null") << a.what;
    pump_for(400ms);
    EXPECT_EQ(listener.connections(), 1) << a.what;
  }
  // Real clicks on a link to the outside: the primary button and the middle one.
  for (const std::string& href : {"http://127.0.0.1:" + port + "/left", "http://localhost:" + port + "/middle"}) {
    add_link(s, href);
    click_on(s, "#away", href.ends_with("left") ? 1 : 2);
    pump_for(400ms);
    EXPECT_EQ(listener.connections(), 1) << href;
  }
  s.js("document.getElementById('away').remove(); return null;");
  pump_for(1500ms);  // for whatever WebKit would open late
  EXPECT_EQ(listener.connections(), 1);
  EXPECT_EQ(window_look(s), before);
  expect_bridge_answers(s);
}

int visible_popups() {
  int n = 0;
  GList* list = gtk_window_list_toplevels();
  for (GList* it = list; it != nullptr; it = it->next)
    if (gtk_window_get_window_type(GTK_WINDOW(it->data)) == GTK_WINDOW_POPUP &&
        gtk_widget_get_visible(GTK_WIDGET(it->data)))
      ++n;
  g_list_free(list);
  return n;
}

// The stock actions of a context menu that the shell let show; the test's handler runs after the shell's.
struct MenuSeen {
  int menus = 0;
  std::vector<int> actions;
};

gboolean record_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) {
  auto* seen = static_cast<MenuSeen*>(data);
  ++seen->menus;
  seen->actions.clear();
  for (GList* it = webkit_context_menu_get_items(menu); it != nullptr; it = it->next)
    seen->actions.push_back(webkit_context_menu_item_get_stock_action(static_cast<WebKitContextMenuItem*>(it->data)));
  return FALSE;
}

TEST(Hostile, OnlyEditableFieldsHaveAMenuAndItHoldsTheEditingItemsAlone) {
  Session& s = session();
  Listener listener;
  add_link(s, "http://127.0.0.1:" + std::to_string(listener.port()) + "/file");
  ASSERT_EQ(
      s.js("const i = document.createElement('input'); i.id = 'field'; i.value = 'текст'; i.style = "
           "'width:300px;height:40px';"
           " document.querySelector('main').prepend(i); const p = document.createElement('p'); p.id = 'plain';"
           " p.textContent = 'простой текст'; p.style = 'font-size:30px'; document.querySelector('main').prepend(p);"
           " return null;"),
      "null");
  const std::string before = settled_look(s);
  MenuSeen seen;
  const gulong handler = g_signal_connect(s.view(), "context-menu", G_CALLBACK(record_menu), &seen);
  const std::vector<int> editing = {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                                    WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL};
  struct Place {
    const char* selector;
    bool menu;
  } places[] = {{"#away", false}, {"#plain", false}, {"#bar", false}, {"#field", true}};
  for (const auto& p : places) {
    const int menus = seen.menus;
    s.js("document.getSelection().removeAllRanges(); return null;");
    click_on(s, p.selector, 3);
    pump_for(600ms);
    EXPECT_EQ(seen.menus - menus, p.menu ? 1 : 0) << p.selector;
    EXPECT_EQ(visible_popups(), p.menu ? 1 : 0) << p.selector;
    if (p.menu) {
      EXPECT_EQ(seen.actions, editing) << p.selector;
      xdotool("key Escape");
      EXPECT_TRUE(pump_until([] { return visible_popups() == 0; }, 5s));
    }
  }
  // The keyboard's menu key on the page's text brings up nothing either.
  s.js("document.activeElement.blur(); return null;");
  xdotool("key shift+F10");
  pump_for(600ms);
  EXPECT_EQ(visible_popups(), 0);
  g_signal_handler_disconnect(s.view(), handler);
  EXPECT_EQ(listener.connections(), 0);
  s.js("['away', 'field', 'plain'].forEach((id) => document.getElementById(id).remove()); return null;");
  EXPECT_EQ(window_look(s), before);
  expect_bridge_answers(s);
}

TEST(Hostile, PrintingAndFullScreenAreRefused) {
  Session& s = session();
  const std::string before = settled_look(s);
  // The test's own handler runs only if the shell's lets the print go on; it then stops it, so that a fault
  // shows as a failure here and not as a print dialog that waits for an answer.
  int prints_let_through = 0, prints_asked = 0;
  const guint print_signal = g_signal_lookup("print", WEBKIT_TYPE_WEB_VIEW);
  const gulong hook = g_signal_add_emission_hook(
      print_signal, 0,
      +[](GSignalInvocationHint*, guint, const GValue*, gpointer n) -> gboolean {
        ++*static_cast<int*>(n);
        return TRUE;
      },
      &prints_asked, nullptr);
  const gulong guard = g_signal_connect(s.view(), "print",
                                        G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*, gpointer n) {
                                          ++*static_cast<int*>(n);
                                          return TRUE;
                                        }),
                                        &prints_let_through);
  EXPECT_EQ(s.js("await new Promise((r) => setTimeout(() => { window.print(); r(); }, 50)); return 'returned';"),
            "\"returned\"");
  pump_for(800ms);
  g_signal_handler_disconnect(s.view(), guard);
  g_signal_remove_emission_hook(print_signal, hook);
  EXPECT_EQ(prints_asked, 1);
  EXPECT_EQ(prints_let_through, 0);
  EXPECT_EQ(visible_popups(), 0);
  EXPECT_EQ(window_look(s), before);

  // Full screen asked for from a real click on the page.
  ASSERT_EQ(s.js("window.__fullscreen = []; document.getElementById('button').addEventListener('click', () => {"
                 " for (const ask of [() => document.documentElement.requestFullscreen(), () => "
                 "document.body.webkitRequestFullscreen()])"
                 " { try { Promise.resolve(ask()).then(() => window.__fullscreen.push('entered'), (e) => "
                 "window.__fullscreen.push(e.name)); }"
                 " catch (e) { window.__fullscreen.push(e.name); } } }, {once: true}); return null;"),
            "null");
  click_on(s, "#button", 1);
  pump_for(1000ms);
  EXPECT_EQ(s.js("return [document.fullscreenElement, window.__fullscreen.includes('entered')];"), "[null,false]");
  EXPECT_EQ(window_look(s), before);
  EXPECT_EQ(s.call("window.is_fullscreen"), R"({"ok":false})");
  expect_bridge_answers(s);
}

TEST(Hostile, EveryAnswerOfTheSchemeCarriesThePolicy) {
  Session& s = session();
  const std::string policy = serve(s.app->context(), "/index.html").policy;
  // The page reads the headers it was sent, for each kind of file and for a key the table does not hold.
  EXPECT_EQ(s.js("const out = []; for (const key of ['index.html', 'app.js', 'style.css', 'frame.html', 'icon.png', "
                 "'none.svg'])"
                 " { const r = await fetch(key); out.push(r.status + ' ' + r.headers.get('content-security-policy')); }"
                 " return out;"),
            nlohmann::json::array({"200 " + policy, "200 " + policy, "200 " + policy, "200 " + policy, "404 " + policy,
                                   "404 " + policy})
                .dump());
}

// This one closes the window, so it comes last. While the exit is held, a close hides the window, which goes
// once the last hold has. A call answered after its window has gone finishes its request without harm: WebKit
// drops the answer, and says nothing of it (a critical message would end the test).
TEST(WindowGone, AClosedWindowWaitsForTheLastHoldAndALaterAnswerFinishesQuietly) {
  Session& s = session();
  ASSERT_EQ(s.js("window.__held = window.__YARVO_BRIDGE__.invoke('held'); return 0;"), "0");
  ASSERT_TRUE(pump_until([&] { return s.held != nullptr; }));
  const GLogLevelFlags fatal = g_log_set_always_fatal(GLogLevelFlags(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL |
                                                                     G_LOG_LEVEL_WARNING));
  std::optional<ExitHold> hold = s.app->hold_exit();
  std::optional<ExitHold> copy = *hold;
  GtkWidget* window = GTK_WIDGET(s.window());
  gtk_window_close(GTK_WINDOW(window));  // as the window manager's close does
  EXPECT_TRUE(pump_until([&] { return !gtk_widget_get_visible(window); }));
  hold.reset();
  pump_for(500ms);
  EXPECT_EQ(s.app->native_window("main"), GTK_WINDOW(window));
  EXPECT_FALSE(gtk_widget_get_visible(window));
  copy.reset();
  EXPECT_TRUE(pump_until([&] { return s.app->native_web_view("main") == nullptr; }));
  s.held->resolve("\"late\"");
  EXPECT_TRUE(s.held->answered());
  s.held.reset();
  pump_for(500ms);
  g_log_set_always_fatal(fatal);
}

}  // namespace
