// The program's window, page and commands in the real shell: the policy, routing, arguments and lock.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sodium.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>

#include "commands.hpp"
#include "session.hpp"
#include "window_harness.hpp"
#include "yarvo_shell/app.hpp"
#include "yarvo_shell/names.hpp"
#include "yarvo_shell/serving.hpp"

namespace yarvo_client_app {
std::expected<yarvo_shell::Context, std::string> generate_context();
}

namespace {

using namespace yarvo_client_app;
using namespace yarvo_shell::testing;

struct Program {
  std::unique_ptr<yarvo_shell::Application> app;
  WebKitWebView* view() const { return app->native_web_view("main"); }
  std::string call(std::string_view name, std::string_view args) const { return invoke_from_page(view(), name, args); }
};

Program& program() {
  static Program* p = [] {
    auto* made = new Program;
    auto context = generate_context();
    EXPECT_TRUE(context.has_value());
    yarvo_shell::Builder builder;
    builder.setup(init_state);
    builder.invoke_handler(handle_command);
    auto built = builder.build(std::move(*context));
    EXPECT_TRUE(built.has_value());
    made->app = std::move(*built);
    EXPECT_TRUE(made->app->start().has_value());
    EXPECT_TRUE(wait_for_page(made->view()));
    return made;
  }();
  return *p;
}

std::string refused(std::string_view message) { return R"({"refused":)" + nlohmann::json(message).dump() + "}"; }

TEST(Program, FirstCommandFindsTheStateAndNothingIsCreated) {
  Program& p = program();
  EXPECT_EQ(p.call("lock", "{}"), R"({"ok":null})");
  EXPECT_EQ(p.call("lock", "{}"), R"({"ok":null})");
  const AppState* state = p.app->state<AppState>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->data_dir, std::filesystem::path(g_get_user_config_dir()) / "ru.zelv.yarvo.client");
  EXPECT_FALSE(std::filesystem::exists(state->data_dir));
}

TEST(Program, ThePageRunsUnderItsPolicyAndOpensOnTheSetupScreen) {
  Program& p = program();
  // Until the enrollment check has a body it refuses, which the page takes for a device not yet set up.
  ASSERT_TRUE(pump_until([&] { return p.call("is_enrolled", "{}") == refused(commands::not_ready); }));
  ASSERT_TRUE(pump_until([&] { return run_js(p.view(), "return !document.getElementById('enrollScreen').hidden;") == "true"; }));
  EXPECT_EQ(run_js(p.view(), "return [...document.querySelectorAll('.screen')].filter((s) => !s.hidden).map((s) => s.id);"),
            R"(["enrollScreen"])");
  EXPECT_EQ(run_js(p.view(), "return [document.activeElement.id, document.getElementById('lockBtn').hidden];"),
            R"(["enrollServer",true])");
  // The header is the shell's drag region.
  EXPECT_EQ(run_js(p.view(), "return document.querySelector('[" + std::string(yarvo_shell::names::drag_region_attribute) +
                                 "]').className;"),
            R"("topbar")");
}

TEST(Program, PolicyIsTheConfiguredOneWithTheHashOfTheServedScript) {
  Program& p = program();
  const yarvo_shell::Context& c = p.app->context();
  yarvo_shell::Served script = yarvo_shell::serve(c, "/app.js");
  ASSERT_EQ(script.status, 200);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.body.data()), script.body.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  const std::string expected =
      "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; script-src 'self' 'sha256-" +
                std::string(b64) + "'; connect-src 'self' ipc: " + std::string(yarvo_shell::names::ipc_origin) +
      "; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";
  EXPECT_EQ(yarvo_shell::serve(c, "/index.html").policy, expected);
  EXPECT_EQ(yarvo_shell::serve(c, "/style.css").status, 200);
  // In the page, a script added while it runs is refused, and the refusal quotes the policy the page got.
  EXPECT_EQ(run_js(p.view(), "const seen = new Promise((r) => document.addEventListener('securitypolicyviolation',"
                             " (e) => r([e.effectiveDirective, e.originalPolicy]), {once: true}));"
                             "const s = document.createElement('script'); s.textContent = 'window.__added = 1;';"
                             "document.body.append(s); const [directive, policy] = await seen;"
                             "return [window.__added === undefined, directive, policy];"),
            nlohmann::json::array({true, "script-src-elem", expected}).dump());
}

TEST(Program, ThePageCanDragTheWindowButNotChangeItOrReachAServer) {
  Program& p = program();
  GtkWindow* window = p.app->native_window("main");
  EXPECT_EQ(p.call("window.start_dragging", "{}"), R"({"ok":null})");
  EXPECT_EQ(p.call("window.toggle_maximize", "{}"), R"({"ok":null})");
  EXPECT_TRUE(pump_until([&] { return is_maximized(window); }));
  EXPECT_EQ(p.call("window.toggle_maximize", "{}"), R"({"ok":null})");
  EXPECT_TRUE(pump_until([&] { return !is_maximized(window); }));
  for (const char* name : {"window.set_title", "window.minimize", "window.close"})
    EXPECT_EQ(p.call(name, R"({title: "x"})"), refused("command \"" + std::string(name) + "\" is not allowed"));
  pump_for(200ms);
  EXPECT_STREQ(gtk_window_get_title(window), "Ярво");
  EXPECT_TRUE(gtk_widget_is_visible(GTK_WIDGET(window)));
  // The page reaches no server of its own: every request to the outside is refused by its policy.
  EXPECT_EQ(run_js(p.view(), "const seen = new Promise((r) => document.addEventListener('securitypolicyviolation',"
                             " (e) => r(e.effectiveDirective), {once: true}));"
                             "let failed = false; try { await fetch('http://127.0.0.1:9/api/v1/login'); }"
                             " catch (e) { failed = true; } return [failed, await seen];"),
            R"([true,"connect-src"])");
}

TEST(Program, RoutesTheSixNamesExactly) {
  Program& p = program();
  for (const char* name : {"Lock", "LOCK", "lock ", " lock", "is-enrolled", "copy-password", "secretStrength",
                           "unlock_", "", "plugin:lock"})
    EXPECT_EQ(p.call(name, "{}"), refused("command " + nlohmann::json(std::string(name)).dump() + " is not known"))
        << name;
}

TEST(Program, TakesTheArgumentsOfTheTable) {
  Program& p = program();
  const std::string ready = refused(commands::not_ready);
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
      {"enroll", R"({server: "s", login: "l", accountPassword: "a", secret: "s", extra: 1})", ready},
      {"unlock", "{}", refused(R"(command "unlock": argument "secret" is missing)")},
      {"unlock", R"({secret: null})", refused(R"(command "unlock": argument "secret" must be a text)")},
      {"unlock", R"({secret: "мастер"})", ready},
      {"copy_password", R"({itemId: "12"})",
       refused(R"(command "copy_password": argument "itemId" must be a signed 64-bit integer)")},
      {"copy_password", R"({itemId: 7.5})",
       refused(R"(command "copy_password": argument "itemId" must be a signed 64-bit integer)")},
      {"copy_password", R"({itemid: 7})", refused(R"(command "copy_password": argument "itemId" is missing)")},
      {"copy_password", R"({itemId: -9007199254740991})", refused("Сначала разблокируйте.")},
      {"secret_strength", "{}", refused(R"(command "secret_strength": argument "secret" is missing)")},
      {"secret_strength", R"({secret: ""})", ready},
      {"is_enrolled", R"({anything: 1})", ready},
      {"lock", R"({secret: 1})", R"({"ok":null})"},
  };
  for (const auto& k : cases) EXPECT_EQ(p.call(k.name, k.args), k.answer) << k.name << " " << k.args;
}

}  // namespace
