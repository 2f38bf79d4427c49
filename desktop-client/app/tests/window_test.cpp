// The program's window, page and commands in the real shell: the policy, routing, arguments and lock.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sodium.h>
#include <webkit2/webkit2.h>

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "commands.hpp"
#include "state.hpp"
#include "window_harness.hpp"
#include "yarvo_shell/app.hpp"
#include "yarvo_shell/names.hpp"
#include "yarvo_shell/serving.hpp"

namespace yarvo_client_app {
// Gives the shell's context or an error text; program() builds the one application from it.
std::expected<yarvo_shell::Context, std::string> generate_context();
}

namespace {

using namespace yarvo_client_app;
using namespace yarvo_testing;

// The one application that every test shares, with its page and managed state. handled lists the
// names the shell handed to the command handler, so a test can compare its size before and after
// to show that a call reached no command.
struct Program {
  std::unique_ptr<yarvo_shell::Application> app;
  std::vector<std::string> handled;  // the names the command handler was given, in order
  // The web view of the window labelled "main", which start() has opened by the time program()
  // returns.
  WebKitWebView* view() const { return app->native_web_view("main"); }
  // Calls the command from the page through invoke_from_page and returns the answer text, e.g.
  // {"ok":null} or {"refused":"…"}.
  std::string call(std::string_view name, std::string_view args) const { return invoke_from_page(view(), name, args); }
};

// Builds the application on the first call only, through the function-local static. The Program is
// never deleted, so every later test meets the same page and state that earlier tests left behind.
Program& program() {
  static Program* p = [] {
    auto* made = new Program;
    auto context = generate_context();
    // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function returning void and
    // this lambda returns a pointer.
    EXPECT_TRUE(context.has_value());
    yarvo_shell::Builder builder;
    builder.setup(init_state);
    // Records each call's name before handle_command answers it.
    builder.invoke_handler([made](yarvo_shell::Invoke& call) {
      made->handled.push_back(call.name);
      return handle_command(call);
    });
    auto built = builder.build(std::move(*context));
    EXPECT_TRUE(built.has_value());
    made->app = std::move(*built);
    // start() opens the window and runs the setup step without entering the loop. The tests then
    // drive the loop themselves through pump_until and pump_for.
    EXPECT_TRUE(made->app->start().has_value());
    EXPECT_TRUE(wait_for_page(made->view()));
    return made;
  }();
  return *p;
}

// Builds the envelope the page receives for a refusal. The message goes through nlohmann::json so
// quotes are escaped as in JSON, e.g. refused(R"(a "b")") gives {"refused":"a \"b\""}.
std::string refused(std::string_view message) { return R"({"refused":)" + nlohmann::json(message).dump() + "}"; }

// Two locks answer null alike, and the state's data folder is named but absent afterwards. This
// shows that neither start-up nor a command created it.
TEST(Program, FirstCommandFindsTheStateAndNothingIsCreated) {
  Program& p = program();
  EXPECT_EQ(p.call("lock", "{}"), R"({"ok":null})");
  EXPECT_EQ(p.call("lock", "{}"), R"({"ok":null})");
  const AppState* state = p.app->state<AppState>();
  ASSERT_NE(state, nullptr);
  // The same path as app_data_dir(): the XDG config home joined with the identifier.
  EXPECT_EQ(state->data_dir, std::filesystem::path(g_get_user_config_dir()) / "ru.zelv.yarvo.client");
  EXPECT_FALSE(std::filesystem::exists(state->data_dir));
}

TEST(Program, ThePageRunsUnderItsPolicyAndOpensOnTheSetupScreen) {
  Program& p = program();
  // pump_until keeps the loop running while the page loads. With no data folder the device counts
  // as not enrolled.
  ASSERT_TRUE(pump_until([&] { return p.call("is_enrolled", "{}") == R"({"ok":false})"; }));
  ASSERT_TRUE(pump_until([&] {
    return run_js(p.view(), "return !document.getElementById('enrollScreen').hidden;") == "true";
  }));
  // Exactly one element of class screen is visible: the enrollment screen.
  EXPECT_EQ(run_js(p.view(),
                   "return [...document.querySelectorAll('.screen')].filter((s) => !s.hidden).map((s) => s.id);"),
            R"(["enrollScreen"])");
  // Focus starts on the server field, and the lock button stays hidden while nothing is unlocked.
  EXPECT_EQ(run_js(p.view(), "return [document.activeElement.id, document.getElementById('lockBtn').hidden];"),
            R"(["enrollServer",true])");
  // The header is the shell's drag region.
  EXPECT_EQ(run_js(p.view(), "return document.querySelector('[" +
                                 std::string(yarvo_shell::names::drag_region_attribute) + "]').className;"),
            R"("topbar")");
}

// Computes the script source from the app.js actually served: SHA-256 of its body, in standard
// base64, inside 'sha256-…'. The policy of index.html must then match the whole directive list
// character for character.
TEST(Program, PolicyIsTheConfiguredOneWithTheHashOfTheServedScript) {
  Program& p = program();
  const yarvo_shell::Context& c = p.app->context();
  yarvo_shell::Served script = yarvo_shell::serve(c, "/app.js");
  ASSERT_EQ(script.status, 200);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.body.data()), script.body.size());
  // The length macro counts the terminating NUL: 32 digest bytes give 44 base64 characters plus
  // one.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  const std::string expected =
      "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; script-src 'self' 'sha256-" +
      std::string(b64) + "'; connect-src 'self' ipc: " + std::string(yarvo_shell::names::ipc_origin) +
      "; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";
  EXPECT_EQ(yarvo_shell::serve(c, "/index.html").policy, expected);
  EXPECT_EQ(yarvo_shell::serve(c, "/style.css").status, 200);
  // In the page, a script added while it runs is refused, and the refusal quotes the policy the page got.
  EXPECT_EQ(run_js(p.view(),
                   "const seen = new Promise((r) => document.addEventListener('securitypolicyviolation',"
                   " (e) => r([e.effectiveDirective, e.originalPolicy]), {once: true}));"
                   "const s = document.createElement('script'); s.textContent = 'window.__added = 1;';"
                   "document.body.append(s); const [directive, policy] = await seen;"
                   "return [window.__added === undefined, directive, policy];"),
            nlohmann::json::array({true, "script-src-elem", expected}).dump());
}

// Only dragging and maximize-toggling are admitted. Each toggle is checked by pumping until the
// window's maximized state has actually flipped.
TEST(Program, ThePageCanDragTheWindowButNotChangeItOrReachAServer) {
  Program& p = program();
  GtkWindow* window = p.app->native_window("main");
  EXPECT_EQ(p.call("window.start_dragging", "{}"), R"({"ok":null})");
  EXPECT_EQ(p.call("window.toggle_maximize", "{}"), R"({"ok":null})");
  EXPECT_TRUE(pump_until([&] { return is_maximized(window); }));
  EXPECT_EQ(p.call("window.toggle_maximize", "{}"), R"({"ok":null})");
  EXPECT_TRUE(pump_until([&] { return !is_maximized(window); }));
  // Each refused call carries a title argument, so the refusal comes from the name alone, whatever
  // the arguments.
  for (const char* name : {"window.set_title", "window.minimize", "window.close"})
    EXPECT_EQ(p.call(name, R"({title: "x"})"), refused("command \"" + std::string(name) + "\" is not allowed"));
  // Gives any change a refused call might have queued time to reach the window before its title
  // and visibility are read.
  pump_for(200ms);
  EXPECT_STREQ(gtk_window_get_title(window), "Ярво");
  EXPECT_TRUE(gtk_widget_is_visible(GTK_WIDGET(window)));
  // The page reaches no server of its own: every request to the outside is refused by its policy.
  EXPECT_EQ(run_js(p.view(),
                   "const seen = new Promise((r) => document.addEventListener('securitypolicyviolation',"
                   " (e) => r(e.effectiveDirective), {once: true}));"
                   "let failed = false; try { await fetch('http://127.0.0.1:9/api/v1/login'); }"
                   " catch (e) { failed = true; } return [failed, await seen];"),
            R"([true,"connect-src"])");
}

// Near misses of known names: other case, surrounding spaces, hyphens, camel case, a suffix, the
// empty name and a prefix. The name in the message is JSON-quoted, so "" appears as command "" is
// not known.
TEST(Program, RoutesTheSixNamesExactly) {
  Program& p = program();
  for (const char* name : {"Lock", "LOCK", "lock ", " lock", "is-enrolled", "copy-password", "secretStrength",
                           "unlock_", "", "plugin:lock"})
    EXPECT_EQ(p.call(name, "{}"), refused("command " + nlohmann::json(std::string(name)).dump() + " is not known"))
        << name;
}

// Arguments are written as script expressions, not JSON, as the unquoted keys show. The cases show
// the order of checks: {login: 5} reports the missing server before the mistyped login. An extra
// member is ignored, and a complete set goes on to the strength check. "12" and 7.5 are not
// integers, keys are case-sensitive, and -9007199254740991 passes the type check.
TEST(Program, TakesTheArgumentsOfTheTable) {
  Program& p = program();
  const std::string weak = refused("Мастер-секрет слишком слабый. Сделайте длиннее и не используйте очевидное.");
  struct Case {
    const char* name;
    const char* args;
    std::string answer;
  } cases[] = {
      {"enroll", R"({server: "https://v.example", login: "ivan", secret: "s"})",
       refused(R"(command "enroll": argument "accountPassword" is missing)")},
      {"enroll", R"({login: 5})", refused(R"(command "enroll": argument "server" is missing)")},
      {"enroll", R"({server: "s", login: 5, accountPassword: "a", secret: "s"})",
       refused(R"(command "enroll": argument "login" must be a text)")},
      {"enroll", R"({server: "s", login: "l", accountPassword: "a", secret: "s", extra: 1})", weak},
      {"unlock", "{}", refused(R"(command "unlock": argument "secret" is missing)")},
      {"unlock", R"({secret: null})", refused(R"(command "unlock": argument "secret" must be a text)")},
      {"unlock", R"({secret: "мастер"})", refused("Устройство не настроено.")},
      {"copy_password", R"({itemId: "12"})",
       refused(R"(command "copy_password": argument "itemId" must be a signed 64-bit integer)")},
      {"copy_password", R"({itemId: 7.5})",
       refused(R"(command "copy_password": argument "itemId" must be a signed 64-bit integer)")},
      {"copy_password", R"({itemid: 7})", refused(R"(command "copy_password": argument "itemId" is missing)")},
      {"copy_password", R"({itemId: -9007199254740991})", refused("Сначала разблокируйте.")},
      {"secret_strength", "{}", refused(R"(command "secret_strength": argument "secret" is missing)")},
      {"secret_strength", R"({secret: ""})", R"({"ok":{"level":1,"text":"слишком слабый"}})"},
      {"is_enrolled", R"({anything: 1})", R"({"ok":false})"},
      {"lock", R"({secret: 1})", R"({"ok":null})"},
  };
  // Each failure is labelled with its command and arguments.
  for (const auto& k : cases) EXPECT_EQ(p.call(k.name, k.args), k.answer) << k.name << " " << k.args;
}

// Oversized, mistyped and non-object arguments each get their own answer. Text that is no call at
// all is refused on the bridge's event channel, and afterwards an ordinary call is still answered.
TEST(Program, RefusesHugeMistypedAndMalformedCallsAndAnswersTheNextOne) {
  Program& p = program();
  // One argument of 50 MB; the others of 1 MB, as each such call takes seconds on its way through the web view.
  const std::string huge = "'x'.repeat(50 * 1024 * 1024)", large = "'x'.repeat(1024 * 1024)";
  struct Case {
    const char* name;
    std::string args;
    std::string answer;
  } cases[] = {
      {"secret_strength", "{secret: " + huge + "}", R"({"ok":{"level":1,"text":"слишком слабый"}})"},
      {"unlock", "{secret: " + large + "}", refused("Устройство не настроено.")},
      {"enroll", "{server: " + large + ", login: " + large + ", accountPassword: 'a', secret: 's'}",
       refused("Мастер-секрет слишком слабый. Сделайте длиннее и не используйте очевидное.")},
      {"copy_password", "{itemId: " + large + "}",
       refused(R"(command "copy_password": argument "itemId" must be a signed 64-bit integer)")},
      {"copy_password", "{itemId: 2 ** 63}",
       refused(R"(command "copy_password": argument "itemId" must be a signed 64-bit integer)")},
      {"copy_password", "{itemId: [7]}",
       refused(R"(command "copy_password": argument "itemId" must be a signed 64-bit integer)")},
      {"unlock", "{secret: {text: 's'}}", refused(R"(command "unlock": argument "secret" must be a text)")},
      // Arguments that are no object count as an object without members.
      {"unlock", "'secret'", refused(R"(command "unlock": argument "secret" is missing)")},
      {"unlock", "null", refused(R"(command "unlock": argument "secret" is missing)")},
      {"is_enrolled", "[true]", R"({"ok":false})"},
  };
  for (const auto& k : cases) EXPECT_EQ(p.call(k.name, k.args), k.answer) << k.name << " " << k.args.substr(0, 80);

  // Calls that are no command call at all, put on the bridge's own channel.
  for (const char* text : {"not json", "[\"lock\"]", "{\"cmd\":5}", "{\"args\":{}}", "{\"cmd\":\"lock\"", ""}) {
    // The event detail is "77\n" followed by the raw text, quoted as a script string. Each answer
    // repeats the part before the line break and then gives the refusal array.
    const std::string detail = nlohmann::json(std::string("77\n") + text).dump();
    EXPECT_EQ(run_js(p.view(),
                     "const answered = new Promise((r) => window.addEventListener('yarvo-bridge-answer',"
                     " (e) => r(e.detail), {once: true}));"
                     "window.dispatchEvent(new CustomEvent('yarvo-bridge-call', {detail: " +
                         detail +
                         "}));"
                         "return await answered;"),
              nlohmann::json("77\n[1,\"malformed command call\"]").dump())
        << text;
  }
  // After all the malformed traffic, the bridge still answers an ordinary call.
  EXPECT_EQ(p.call("is_enrolled", "{}"), R"({"ok":false})");
}

// The page's policy names the IPC endpoint, so the page's own world reaches it; without the relay's token its
// requests are refused and run nothing.
TEST(Program, ThePagesOwnRequestsToTheEndpointRunNoCommand) {
  Program& p = program();
  // The handler count before the page's own requests. Both requests, POST and GET, are answered
  // 403.
  const std::size_t handled = p.handled.size();
  EXPECT_EQ(run_js(p.view(),
                   "const out = []; for (const init of [{method: 'POST', body: '{\"cmd\":\"lock\"}'}, {method: 'GET'}])"
                   " { const r = await fetch('" +
                       std::string(yarvo_shell::names::ipc_origin) +
                       "/', init);"
                       " out.push(r.status + ' ' + await r.text()); } return out;"),
            R"(["403 forbidden","403 forbidden"])");
  // Leaves time for any command a request might have started to reach the handler before the count
  // is compared.
  pump_for(200ms);
  EXPECT_EQ(p.handled.size(), handled);
}

// The program's own page in an inner frame, once of the same origin and once sandboxed into an origin of its
// own: the window admits no navigation but its own page's, so neither frame gets the page, and nothing sent
// through them reaches the commands.
TEST(Program, AnInnerFrameOfThePageReachesNoCommand) {
  Program& p = program();
  const std::size_t handled = p.handled.size();
  EXPECT_EQ(run_js(p.view(),
                   "const add = (sandbox) => { const f = document.createElement('iframe');"
                   "  if (sandbox) f.sandbox = 'allow-scripts'; f.src = 'index.html'; document.body.append(f);"
                   "  return f; };"
                   "window.__same = add(false); window.__sandboxed = add(true); return 0;"),
            "0");
  // Lets both frames load or be refused before their documents are inspected.
  pump_for(1s);
  // The same-origin frame holds neither the page nor the bridge object. The sandboxed frame's
  // document is unreachable from the parent, so it reads as null.
  EXPECT_EQ(run_js(p.view(),
                   "const d = window.__same.contentDocument;"
                   "return [d === null || d.getElementById('enrollScreen') === null,"
                   " typeof window.__same.contentWindow.__YARVO_BRIDGE__, window.__sandboxed.contentDocument];"),
            R"([true,"undefined",null])");
  // A call put on the frame's own event channel, and a message to the frame's window, reach nothing.
  run_js(p.view(),
         "const w = window.__same.contentWindow;"
         "w.dispatchEvent(new w.CustomEvent('yarvo-bridge-call', {detail: '5\\n{\"cmd\":\"lock\",\"args\":{}}'}));"
         "window.__sandboxed.contentWindow.postMessage({cmd: 'lock', args: {}}, '*'); return 0;");
  pump_for(1s);
  EXPECT_EQ(p.handled.size(), handled);
  // Once the frames are gone, one ordinary call moves the count by exactly one, showing that the
  // count would have moved had a frame's call got through.
  EXPECT_EQ(run_js(p.view(), "window.__same.remove(); window.__sandboxed.remove(); return 0;"), "0");
  EXPECT_EQ(p.call("lock", "{}"), R"({"ok":null})");
  EXPECT_EQ(p.handled.size(), handled + 1);
}

// A server that holds its login reply until the test lets it go (or for ten seconds at most).
class HoldingServer {
 public:
  HoldingServer() {
    // Marks the request as held, then waits until release or ten seconds, whichever comes first.
    // It answers 401 either way, so enrollment ends in a login error.
    server_.Post("/api/v1/login", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      holding_ = true;
      released_.wait_for(lock, 10s, [this] { return release_; });
      res.status = 401;
      res.set_content(R"({"error":"wrong login or password"})", "application/json");
    });
    // Binds a free port on the loopback address before the thread starts, so url() is right as
    // soon as the constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~HoldingServer() {
    // Release comes first, so a handler still waiting wakes at once rather than after its ten
    // seconds.
    release();
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Becomes true once a login request has reached the handler and never turns false again.
  bool holding() {
    std::lock_guard lock(mutex_);
    return holding_;
  }
  // The flag is set under the lock, and the handler's wait checks it as a predicate. A release
  // that comes before the request still lets the request pass at once.
  void release() {
    std::lock_guard lock(mutex_);
    release_ = true;
    released_.notify_all();
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool holding_ = false, release_ = false;
};

// The test drives the loop on this thread: if a command blocked it, nothing below would ever be seen while the
// server holds its reply.
TEST(Program, AWaitingCommandLeavesTheWindowAliveAndLaterCallsWaitTheirTurn) {
  Program& p = program();
  HoldingServer slow;
  ASSERT_TRUE(pump_until([&] {
    return run_js(p.view(), "return !document.getElementById('enrollScreen').hidden;") == "true";
  }));
  // Submits the enrollment form against the held server, then queues a strength call at once.
  // __order records when that call resolves, so it shows whether the call overtook the waiting
  // enrollment.
  EXPECT_EQ(run_js(p.view(),
                   "const set = (id, v) => { document.getElementById(id).value = v; };"
                   "set('enrollServer', '" +
                       slow.url() +
                       "'); set('enrollLogin', 'ivan');"
                       "set('enrollAccPw', 'pw'); set('enrollSecret', 'Ель-шишка-7-Коридор');"
                       "window.__order = [];"
                       "document.getElementById('enrollForm').requestSubmit();"
                       "window.__YARVO_BRIDGE__.invoke('secret_strength', {secret: ''})"
                       "  .then((v) => window.__order.push(['strength', v.level]));"
                       "return 0;"),
            "0");
  // From here the enroll command is waiting on the server's reply.
  ASSERT_TRUE(pump_until([&] { return slow.holding(); }));
  // While the reply is held: the page shows its progress text, the later call waits, the window moves.
  EXPECT_EQ(run_js(p.view(), "return [document.querySelector('#enrollForm button').textContent, window.__order];"),
            R"(["Настраиваем…",[]])");
  GtkWindow* window = p.app->native_window("main");
  int x = 0, y = 0;
  gtk_window_get_position(window, &x, &y);
  // The window still moves while the command waits, which shows the loop on this thread is not
  // blocked.
  gtk_window_move(window, x + 40, y + 30);
  EXPECT_TRUE(pump_until(
      [&] {
        int nx = 0, ny = 0;
        gtk_window_get_position(window, &nx, &ny);
        return nx != x || ny != y;
      },
      5s));
  pump_for(1500ms);
  EXPECT_TRUE(save_screenshot(YARVO_TEST_ARTIFACTS "/window/waiting-command.png"));
  // Even after the screenshot's wait the reply is still held and the strength call still queued.
  EXPECT_TRUE(slow.holding());
  EXPECT_EQ(run_js(p.view(), "return window.__order;"), "[]");

  slow.release();
  // Releasing the reply lets enrollment fail with the 401, and only then is the queued strength
  // call answered.
  ASSERT_TRUE(pump_until([&] { return run_js(p.view(), "return window.__order.length;") == "1"; }));
  // The empty secret gives level 1, and the page shows the login error.
  EXPECT_EQ(run_js(p.view(), "return [window.__order, document.getElementById('enrollError').textContent];"),
            R"([[["strength",1]],"Не удалось войти: проверьте сервер, логин и пароль."])");
}

}  // namespace
