// The file table, the page policy, the IPC endpoint's rules, versions and argument taking, without a window.
#include <gtest/gtest.h>

#include <expected>
#include <optional>
#include <fstream>
#include <sstream>

#include "yarvo_shell/app.hpp"
#include "yarvo_shell/command.hpp"
#include "yarvo_shell/context.hpp"
#include "yarvo_shell/names.hpp"
#include "yarvo_shell/serving.hpp"

namespace yarvo_shell_test {
std::expected<yarvo_shell::Context, std::string> test_context();
}

namespace {

using namespace yarvo_shell;

// Reads the whole file in binary mode, so the comparison with a served body is byte for byte.
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Builds the shared Context; if building it fails, the failure is recorded against the calling
// test.
Context context() {
  auto c = yarvo_shell_test::test_context();
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

TEST(FileTable, ServesEachPageFileAsWrittenWithItsTypeAndThePolicy) {
  Context c = context();
  ASSERT_EQ(c.files.files.size(), 5u);
  // The test page has no nonce placeholder, so its policy is one text; every answer carries it.
  const std::string policy = serve(c, "/index.html").policy;
  EXPECT_TRUE(policy.starts_with("default-src 'self'; ")) << policy;
  struct Case {
    const char* key;
    const char* type;
  } cases[] = {{"/index.html", "text/html; charset=utf-8"},
               {"/app.js", "text/javascript; charset=utf-8"},
               {"/style.css", "text/css; charset=utf-8"},
               {"/frame.js", "text/javascript; charset=utf-8"}};
  for (const auto& k : cases) {
    Served s = serve(c, k.key);
    EXPECT_EQ(s.status, 200) << k.key;
    EXPECT_EQ(s.content_type, k.type) << k.key;
    // Each served body must equal its source file byte for byte, which also checks that decompress
    // restores the stored bytes exactly.
    EXPECT_EQ(s.body, read(std::string(YARVO_TEST_PAGE_DIR) + k.key)) << k.key;
    EXPECT_EQ(s.policy, policy) << k.key;
  }
  // Keys match exactly: "/" and "index.html" without its slash are as unknown as an empty key.
  for (const char* missing : {"/missing.js", "/", "index.html", ""}) {
    EXPECT_EQ(serve(c, missing).status, 404) << missing;
    // Each serve call builds its policy anew, and a 404 must still carry the same policy text as a
    // page.
    EXPECT_EQ(serve(c, missing).policy, policy) << missing;
  }
}

TEST(FileTable, DamagedStoredBytesAreNotServed) {
  // decompress must refuse these four bytes as a whole rather than return part of an output.
  const std::uint8_t broken[] = {0x1b, 0xff, 0x00, 0x12};
  EXPECT_FALSE(decompress(broken).has_value());
  Context c = context();
  // Keeping only three of the stored bytes cuts the stream short, so serve answers 500 and still
  // attaches the policy.
  c.files.files[0].brotli = std::span<const std::uint8_t>(c.files.files[0].brotli.data(), 3);
  EXPECT_EQ(serve(c, c.files.files[0].key).status, 500);
  EXPECT_TRUE(serve(c, c.files.files[0].key).policy.starts_with("default-src 'self'; "));
}

TEST(PagePolicy, AddsSelfNoncesAndHashesToTheirDirectives) {
  FileTable table;
  table.script_hashes = {"'sha256-AAA='"};
  table.page_hashes = {
      {"/p.html", {{InlineHash::Kind::Style, "'sha256-STYLE='"}, {InlineHash::Kind::Script, "'sha256-OWN='"}}},
      {"/plain.html", {}}};
  // The nonce source counts up from 42, so the values are known in advance: the two scripts of
  // /p.html get 42 and 43, and its style gets 44.
  std::uint64_t next = 41;
  auto nonce = [&] { return ++next; };
  struct Case {
    const char* configured;
    const char* key;
    const char* html;
    const char* policy;
    const char* html_after;
  } cases[] = {
      // The program's case: hashes of the scripts after 'self', nothing else changes.
      {"default-src 'self'; script-src 'self'; object-src 'none'", "/plain.html", "<p>",
       "default-src 'self'; script-src 'self' 'sha256-AAA='; object-src 'none'", "<p>"},
      // No script-src at all: one is made, with 'self' first.
      {"default-src 'none'", "/plain.html", "", "default-src 'none'; script-src 'self' 'sha256-AAA='", ""},
      // A script-src without 'self' gets it.
      {"script-src https://cdn.invalid", "/plain.html", "", "script-src https://cdn.invalid 'self' 'sha256-AAA='", ""},
      // Nonces come before hashes; each placeholder gets a value of its own; style content goes to style-src.
      {"script-src 'self'; style-src 'self' 'unsafe-inline'", "/p.html",
       "<script nonce=\"__YARVO_SCRIPT_NONCE__\"></script><script nonce=\"__YARVO_SCRIPT_NONCE__\"></script>"
       "<style nonce=\"__YARVO_STYLE_NONCE__\"></style>",
       "script-src 'self' 'nonce-42' 'nonce-43' 'sha256-AAA=' 'sha256-OWN='; "
       "style-src 'self' 'unsafe-inline' 'nonce-44' 'sha256-STYLE='",
       "<script nonce=\"42\"></script><script nonce=\"43\"></script><style nonce=\"44\"></style>"},
  };
  for (const auto& k : cases) {
    std::string html = k.html;
    // page_policy both returns the policy and rewrites html in place, and each case starts from a
    // fresh copy of the case's text.
    EXPECT_EQ(page_policy(k.configured, table, k.key, html, nonce), k.policy) << k.configured;
    EXPECT_EQ(html, k.html_after);
  }
  // An empty table adds no hashes and the text has no placeholder, so only the spacing and the
  // trailing ';' change.
  FileTable none;
  std::string html = "<p>";
  EXPECT_EQ(page_policy("default-src 'self';  img-src data: ;", none, "/x.html", html, nonce),
            "default-src 'self'; img-src data:");
}

TEST(AccessTable, HoldsBuiltInsOnlyAndNoneThatChangesTheWindow) {
  Context c = context();
  ASSERT_FALSE(c.access.allowed.empty());
  // Every allowed entry must be a built-in for the main window, admitted from the shell's own page
  // only.
  for (const auto& entry : c.access.allowed) {
    EXPECT_TRUE(is_builtin_command(entry.command)) << entry.command;
    EXPECT_EQ(entry.window, "main");
    EXPECT_TRUE(entry.local);
  }
  EXPECT_TRUE(c.access.admits("window.start_dragging", "main", true));
  EXPECT_TRUE(c.access.admits("window.toggle_maximize", "main", true));
  // These built-ins exist but change the window, and the table must admit none of them.
  for (const char* changing : {"window.set_title", "window.minimize", "window.maximize", "window.close",
                               "window.set_size", "window.set_position", "window.show", "window.hide"}) {
    EXPECT_TRUE(is_builtin_command(changing)) << changing;
    EXPECT_FALSE(c.access.admits(changing, "main", true)) << changing;
  }
  // The right command for the wrong window is refused, and so is the right window called from a
  // page that is not local.
  EXPECT_FALSE(c.access.admits("window.title", "other", true));
  EXPECT_FALSE(c.access.admits("window.title", "main", false));
  EXPECT_FALSE(c.access.check_application_commands);
}

TEST(SharedNames, TheScriptsSpellTheNamesOfTheNativeSide) {
  // Each name must appear in single quotes inside the injected scripts, so a constant renamed on
  // the native side alone makes this fail.
  Context c = context();
  EXPECT_NE(c.bridge_script.find("'" + std::string(names::bridge_object) + "'"), std::string_view::npos);
  EXPECT_NE(c.bridge_script.find("'" + std::string(names::drag_region_attribute) + "'"), std::string_view::npos);
  EXPECT_NE(c.relay_script.find("'" + std::string(names::ipc_origin) + "/'"), std::string_view::npos);
  EXPECT_NE(c.relay_script.find("'" + std::string(names::ipc_token_header) + "'"), std::string_view::npos);
  EXPECT_NE(c.relay_script.find("'" + std::string(names::relay_token_placeholder) + "'"), std::string_view::npos);
}

TEST(IpcEndpoint, TakesOnlyTheRelaysPostsWithTheToken) {
  // A fresh token is 64 lowercase hex characters, and a second call gives a different one.
  const std::string token = relay_token();
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(relay_token(), token);
  const std::string other = relay_token();
  // Fields in order: method, address, origin, token, and whether the request came from a shell
  // window.
  const IpcRequest call{"POST", "yarvo-ipc://localhost/", "yarvo://localhost", token, true};
  EXPECT_TRUE(is_relay_call(call, token));
  // Any path under the endpoint is accepted.
  EXPECT_TRUE(is_relay_call({"POST", "yarvo-ipc://localhost/any", "yarvo://localhost", token, true}, token));
  struct Case {
    const char* what;
    IpcRequest request;
  } refused[] = {
      {"no token", {"POST", "yarvo-ipc://localhost/", "yarvo://localhost", "", true}},
      {"another token", {"POST", "yarvo-ipc://localhost/", "yarvo://localhost", other, true}},
      {"a part of the token", {"POST", "yarvo-ipc://localhost/", "yarvo://localhost", token.substr(0, 63), true}},
      {"the token and more", {"POST", "yarvo-ipc://localhost/", "yarvo://localhost", token + "0", true}},
      {"no window of the shell", {"POST", "yarvo-ipc://localhost/", "yarvo://localhost", token, false}},
      {"GET", {"GET", "yarvo-ipc://localhost/", "yarvo://localhost", token, true}},
      {"OPTIONS", {"OPTIONS", "yarvo-ipc://localhost/", "yarvo://localhost", token, true}},
      {"post", {"post", "yarvo-ipc://localhost/", "yarvo://localhost", token, true}},
      {"another host", {"POST", "yarvo-ipc://other/", "yarvo://localhost", token, true}},
      {"a longer host", {"POST", "yarvo-ipc://localhost.evil/", "yarvo://localhost", token, true}},
      {"a port", {"POST", "yarvo-ipc://localhost:8/", "yarvo://localhost", token, true}},
      {"no origin", {"POST", "yarvo-ipc://localhost/", "", token, true}},
      {"an opaque origin", {"POST", "yarvo-ipc://localhost/", "null", token, true}},
      {"another origin", {"POST", "yarvo-ipc://localhost/", "http://localhost", token, true}},
      {"the page origin and more", {"POST", "yarvo-ipc://localhost/", "yarvo://localhost.evil", token, true}},
  };
  // Each refused request differs from the accepted one in one field; the host cases fail because
  // the endpoint prefix ends in '/', and "post" fails because the method is compared exactly.
  for (const auto& k : refused) EXPECT_FALSE(is_relay_call(k.request, token)) << k.what;
  // With no token of its own the endpoint takes nothing, not even a request without one.
  EXPECT_FALSE(is_relay_call({"POST", "yarvo-ipc://localhost/", "yarvo://localhost", "", true}, ""));
}

TEST(IpcEndpoint, AnswersArePlainTextUnderThePolicyForThePageOrigin) {
  Context c = context();
  // The body passes through unchanged, so an answer already in the Responder's array form reaches
  // the relay as it is.
  Served answer = ipc_answer(c, 200, R"([0,{"b":1}])");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(answer.body, R"([0,{"b":1}])");
  // A 404 answer and an endpoint answer both get the policy built from empty text, so the two
  // match.
  EXPECT_EQ(answer.policy, serve(c, "/none").policy);
  EXPECT_EQ(answer.allowed_origin, names::page_origin);
  EXPECT_EQ(ipc_answer(c, 403, "forbidden").allowed_origin, names::page_origin);
  // The file table's answers name no other origin that may read them.
  EXPECT_EQ(serve(c, "/index.html").allowed_origin, "");
}

TEST(SemVer, ParsesSemanticVersionsOnly) {
  // Build metadata is split off first, then the pre-release, which leaves "1.2.3" for the three
  // numbers.
  auto v = parse_semver("1.2.3-rc.1+build.5");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 2u);
  EXPECT_EQ(v->patch, 3u);
  EXPECT_EQ(v->pre_release, "rc.1");
  EXPECT_EQ(v->build, "build.5");
  auto z = parse_semver("0.0.1");
  ASSERT_TRUE(z);
  EXPECT_EQ(z->patch, 1u);
  // Short texts lack dots; "01" and "-01" have leading zeros; "1.2.3-" and "1.2.3+" leave an empty
  // identifier; spaces are not digits; the last number is one past the largest std::uint64_t,
  // which from_chars refuses.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3+", "1.2.3-01", "1..3", "a.b.c",
                          "1.2.3-rc..1", " 1.2.3", "1.2.3 ", "18446744073709551616.0.0"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST(LocalPage, OnlyTheShellsOwnOriginIsLocal) {
  // A fragment after the path still counts as local.
  EXPECT_TRUE(is_local_page("yarvo://localhost/index.html"));
  EXPECT_TRUE(is_local_page("yarvo://localhost/index.html#x"));
  // Each refused address either lacks the '/' right after the origin or names another scheme or
  // host.
  for (const char* uri : {"yarvo://localhost", "yarvo://localhost.evil/index.html", "yarvo://localhost:8/index.html",
                          "yarvo://localhost@evil/index.html", "yarvo://other/index.html",
                          "http://localhost/index.html", "about:blank", "about:srcdoc", "data:text/html,x", ""})
    EXPECT_FALSE(is_local_page(uri)) << uri;
}

TEST(Arguments, TakesTextsAndSignedIntegersByKey) {
  // 9223372036854775808 is one past the int64 maximum and is refused, as are 7.5, 7.0, 1e3 and the
  // text "5"; an array of arguments makes every key missing.
  struct Case {
    const char* args;
    const char* text;     // the text argument "s", or the refusal
    const char* integer;  // the integer argument "n", or the refusal
  } cases[] = {
      {R"({"s":"ключ","n":-7})", "ключ", "-7"},
      {R"({"s":"","n":9223372036854775807})", "", "9223372036854775807"},
      {R"({"n":-9223372036854775808})", "command \"c\": argument \"s\" is missing", "-9223372036854775808"},
      {R"({"s":5,"n":9223372036854775808})", "command \"c\": argument \"s\" must be a text",
       "command \"c\": argument \"n\" must be a signed 64-bit integer"},
      {R"({"s":null,"n":7.5})", "command \"c\": argument \"s\" must be a text",
       "command \"c\": argument \"n\" must be a signed 64-bit integer"},
      {R"({"n":"5"})", "command \"c\": argument \"s\" is missing",
       "command \"c\": argument \"n\" must be a signed 64-bit integer"},
      {R"({"n":1e3})", "command \"c\": argument \"s\" is missing",
       "command \"c\": argument \"n\" must be a signed 64-bit integer"},
      {R"({"n":7.0})", "command \"c\": argument \"s\" is missing",
       "command \"c\": argument \"n\" must be a signed 64-bit integer"},
      {R"(["s","n"])", "command \"c\": argument \"s\" is missing", "command \"c\": argument \"n\" is missing"},
  };
  // Both helpers are tried on the same call, so one argument's refusal never hides the other's
  // result.
  for (const auto& k : cases) {
    std::vector<std::string> answers;
    Responder responder([&](std::string e) { answers.push_back(e); }, "c");
    Invoke call{"c", nlohmann::json::parse(k.args), responder, nullptr, nullptr};
    auto s = text_arg(call, "s");
    EXPECT_EQ(s ? *s : s.error(), k.text) << k.args;
    auto n = int64_arg(call, "n");
    EXPECT_EQ(n ? std::to_string(*n) : n.error(), k.integer) << k.args;
    // Answering before the responder goes keeps its destructor from sending a rejection.
    responder.resolve("null");
  }
}

TEST(CallText, GivesNameAndArgumentsOrTheOneRefusal) {
  // Every malformed text gets the one message: bad or cut-off JSON, invalid UTF-8, or well-formed
  // JSON without a text cmd.
  for (const char* text : {"", "nul", "[\"unlock\"]", "\"unlock\"", "{}", R"({"cmd":null})", R"({"cmd":7})",
                           R"({"args":{},"cmd":["unlock"]})", R"({"cmd":"unlock")", "{\"cmd\":\"\xff\"}"}) {
    auto call = parse_call(text);
    EXPECT_EQ(call ? "read" : call.error(), "malformed command call") << text;
  }
  // A null or array args is kept as read, extra members are ignored, and the name keeps its case.
  struct Case {
    const char* text;
    const char* name;
    const char* args;  // as read, written compactly
  } cases[] = {
      {R"({"cmd":"lock"})", "lock", "{}"},
      {R"({"cmd":"","args":null})", "", "null"},
      {R"({"args":{"secret":"x"},"cmd":"unlock","extra":1})", "unlock", R"({"secret":"x"})"},
      {R"({"cmd":"Unlock","args":[1,2]})", "Unlock", "[1,2]"},
  };
  for (const auto& k : cases) {
    auto call = parse_call(k.text);
    ASSERT_TRUE(call.has_value()) << k.text;
    EXPECT_EQ(call->name, k.name);
    // dump() writes compactly, so the expected args are written without spaces.
    EXPECT_EQ(call->args.dump(), k.args);
  }
}

// How a text typed into the page reaches a command: the page writes it with JSON.stringify, which escapes a
// lone surrogate; such a call is refused before any command sees it, while a NUL and non-characters arrive as
// their UTF-8 text.
TEST(CallText, TextArgumentsArriveWithTheirEscapesDecoded) {
  struct Case {
    const char* sent;
    std::optional<std::string> text;  // none: the call is refused as malformed
  } cases[] = {
      {R"("a\u0000b")", std::string("a\0b", 3)},
      {R"("\uffff\ufdd0\udbff\udfff")", "\xEF\xBF\xBF\xEF\xB7\x90\xF4\x8F\xBF\xBF"},
      {R"("\ud800")", std::nullopt},
      {R"("\udc00\ud800")", std::nullopt},
      {R"("\ud800A")", std::nullopt},
  };
  for (const auto& k : cases) {
    // Each sent text becomes the login argument of an otherwise valid call.
    auto call = parse_call(std::string(R"({"cmd":"enroll","args":{"login":)") + k.sent + "}}");
    if (!k.text) {
      EXPECT_EQ(call ? "read" : call.error(), "malformed command call") << k.sent;
      continue;
    }
    ASSERT_TRUE(call) << k.sent;
    // The sink ignores the answer; the responder is still resolved at the end so that it does not
    // reject.
    Responder responder([](std::string) {}, call->name);
    Invoke invoke{call->name, std::move(call->args), responder, nullptr, nullptr};
    EXPECT_EQ(text_arg(invoke, "login").value_or("refused"), *k.text) << k.sent;
    responder.resolve("null");
  }
}

TEST(CallText, DeeplyNestedArgumentsAreReadWithoutExhaustingTheStack) {
  // Copying a value this deep recurses once per level; reading and moving it does not.
  const std::size_t depth = 200000;
  const std::string text = R"({"cmd":"unlock","args":{"secret":)" + std::string(depth, '[') + std::string(depth, ']') +
                           "}}";
  auto call = parse_call(text);
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->name, "unlock");
  Responder responder([](std::string) {}, call->name);
  Invoke invoke{call->name, std::move(call->args), responder, nullptr, nullptr};
  // The secret is an array, so text_arg refuses it by type alone.
  EXPECT_EQ(text_arg(invoke, "secret").error(), "command \"unlock\": argument \"secret\" must be a text");
  responder.resolve("null");
}

TEST(Responder, AnswersOnceAndRefusesWhatIsLeftUnanswered) {
  std::vector<std::string> answers;
  {
    Responder r([&](std::string e) { answers.push_back(e); }, "one");
    // resolve sends the text as given, so the member order b then a survives, and the later reject
    // is ignored.
    r.resolve(R"({"b":1,"a":2})");
    r.reject("late");
  }
  {
    Responder r([&](std::string e) { answers.push_back(e); }, "two");
    // The message is escaped as a JSON string: the quote and backslash get escapes, and the
    // Cyrillic text stays as UTF-8.
    r.reject("Сначала разблокируйте.\"\\");
  }
  {
    // Destroyed without an answer, this responder rejects with the gave-no-answer message.
    Responder r([&](std::string e) { answers.push_back(e); }, "three");
  }
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0], R"([0,{"b":1,"a":2}])");
  EXPECT_EQ(answers[1], R"([1,"Сначала разблокируйте.\"\\"])");
  EXPECT_EQ(answers[2], R"([1,"command \"three\" gave no answer"])");
}

}  // namespace
