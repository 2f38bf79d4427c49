// The connection rules against scripted in-process HTTP servers.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "scripted_server.hpp"
#include "yarvo_client/api.hpp"
#include "yarvo_client/base64.hpp"
#include "yarvo_client/flow.hpp"
#include "yarvo_testing/self_signed.hpp"
#include "yarvo_testing/test_proxy.hpp"

namespace yarvo_client::api {
namespace {

using yarvo_testing::ScriptedServer;

bool maps_libcurl() {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find("/libcurl.so.4") != std::string::npos;
}

// A program that never connects carries no HTTP library; the first Client brings it in.
TEST(ClientLibrary, IsLoadedByTheFirstClient) {
  // The check only means something while the library is not yet mapped. Tests in one process run
  // one after another, so any earlier Client would already have loaded it; the test skips in that
  // case rather than failing.
  if (maps_libcurl()) GTEST_SKIP() << "an earlier test of this process has made a Client";
  Client client("http://127.0.0.1:9");
  EXPECT_TRUE(maps_libcurl());
  // The request only has to be attempted. A connection that cannot be made comes back as
  // ApiError::failed(), not as a server error with a status.
  EXPECT_EQ(client.get("/x").error(), ApiError::failed());
}

TEST(ClientUrl, TrailingSlashesGoAndTheRestStays) {
  struct Case {
    const char* base;
    const char* base_url;
    const char* url;
  } cases[] = {
      {"http://h", "http://h", "http://h/api/v1/x"},
      {"http://h///", "http://h", "http://h/api/v1/x"},
      {"///", "", "/api/v1/x"},
      {"", "", "/api/v1/x"},
      {" http://h/ ", " http://h/ ", " http://h/ /api/v1/x"},
      {"http://h/vault/", "http://h/vault", "http://h/vault/api/v1/x"},
      {"http://h/api/v1/", "http://h/api/v1", "http://h/api/v1/api/v1/x"},
  };
  for (const Case& c : cases) {
    const Client client(c.base);
    EXPECT_EQ(client.base_url(), c.base_url) << c.base;
    EXPECT_EQ(client.url("/x"), c.url) << c.base;
    // A new client carries no token until set_token is called.
    EXPECT_FALSE(client.token());
  }
}

TEST(ClientUrl, AnAddressOfSlashesOnlyFailsEveryRequest) {
  // Stripping leaves an empty base, so the URL is only "/api/v1/..."; both GET and POST fail with
  // failed() instead of throwing.
  const Client client("////");
  EXPECT_EQ(client.get("/me/items").error(), ApiError::failed());
  EXPECT_EQ(client.post("/login", Json::object()).error(), ApiError::failed());
}

TEST(ClientUrl, ADoubledPrefixReachesTheServerAsItIs) {
  ScriptedServer server;
  server.answer(200, "{}");
  const Client client(server.url() + "/api/v1/");
  ASSERT_TRUE(client.get("/me/items"));
  ASSERT_EQ(server.seen().size(), 1u);
  EXPECT_EQ(server.seen()[0].path, "/api/v1/api/v1/me/items");
}

TEST(ClientUrl, AnAddressWithoutSchemeIsRefusedNotTakenForPlainHttp) {
  ScriptedServer server;
  server.answer(200, "{}");
  const std::string host_and_port = server.url().substr(std::strlen("http://"));
  for (const std::string& base : {host_and_port, "//" + host_and_port, "localhost" + host_and_port.substr(9)}) {
    const Client client(base);
    for (const auto& reply : {client.get("/me/items"), client.post("/login", Json::object())}) {
      ASSERT_FALSE(reply) << base;
      EXPECT_EQ(reply.error(), ApiError::failed()) << base;
    }
  }
  // The server saw nothing, so each refusal happened before any connection was made.
  EXPECT_TRUE(server.seen().empty());
  EXPECT_TRUE(Client("HTTP://" + host_and_port).get("/me/items"));
}

TEST(ClientUrl, DotSegmentsReachTheServerAsTheyAre) {
  ScriptedServer server;
  server.answer(200, "{}");
  ASSERT_TRUE(Client(server.url() + "/v/./a/../").get("/me/items"));
  ASSERT_TRUE(Client(server.url()).get("/users/../pub"));
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  // target is the request target exactly as sent. Neither the base nor the path has its "." or
  // ".." segments folded.
  EXPECT_EQ(seen[0].target, "/v/./a/../api/v1/me/items");
  EXPECT_EQ(seen[1].target, "/api/v1/users/../pub");
}

TEST(ClientReply, IsJudgedByBodyThenStatus) {
  struct Case {
    int status;
    std::string body;
    std::optional<Json> value;      // the reply handed back
    std::optional<ApiError> error;  // or the error
  } cases[] = {
      {204, "", std::nullopt, ApiError::failed()},
      {200, "", std::nullopt, ApiError::failed()},
      {200, "null", Json(nullptr), std::nullopt},
      {200, "7", Json(7), std::nullopt},
      {299, "[1,2]", Json::array({1, 2}), std::nullopt},
      {201, "{\"a\":1} \r\n\t ", Json{{"a", 1}}, std::nullopt},
      {200, "{\"a\":1,\"a\":2}", Json{{"a", 2}}, std::nullopt},
      {200, "{\"a\":1} {\"b\":2}", std::nullopt, ApiError::failed()},
      {200, "{\"a\":1}x", std::nullopt, ApiError::failed()},
      {200, "\"\xff\"", std::nullopt, ApiError::failed()},
      {200, "{\"a\":1", std::nullopt, ApiError::failed()},
      {200, "\xEF\xBB\xBF{}", std::nullopt, ApiError::failed()},
      {200, std::string("{\"a\":1}\0", 8), std::nullopt, ApiError::failed()},
      {200, std::string("{\"a\":1}\0{\"b\":2}", 15), std::nullopt, ApiError::failed()},
      {200, std::string("[\"a\0\"]", 6), std::nullopt, ApiError::failed()},
      {401, "{\"error\": \"нет доступа\"}", std::nullopt, ApiError::server(401, "нет доступа")},
      {401, "{\"error\": \"\"}", std::nullopt, ApiError::server(401, "")},
      {401, "{\"error\": 5}", std::nullopt, ApiError::server(401, "ошибка")},
      {401, "{\"error\": null}", std::nullopt, ApiError::server(401, "ошибка")},
      {401, "{\"error\": {\"text\": \"x\"}}", std::nullopt, ApiError::server(401, "ошибка")},
      {401, "[\"error\"]", std::nullopt, ApiError::server(401, "ошибка")},
      {401, "{}", std::nullopt, ApiError::server(401, "ошибка")},
      {300, "{\"error\": \"moved\"}", std::nullopt, ApiError::server(300, "moved")},
      {500, "<html><body>Internal error</body></html>", std::nullopt, ApiError::failed()},
      {404, "", std::nullopt, ApiError::failed()},
  };
  // A single server and client serve every case. Each case scripts its reply, then sends a GET and
  // a POST, so both methods go through the same judgement.
  ScriptedServer server;
  const Client client(server.url());
  for (const Case& c : cases) {
    server.answer(c.status, c.body);
    for (const bool post : {false, true}) {
      auto reply = post ? client.post("/p", Json::object()) : client.get("/p");
      // Only 200 to 299 with a body that is exactly one JSON value, followed by nothing but
      // whitespace, gives a value. Duplicate keys keep the last one. An empty body, trailing data,
      // invalid UTF-8, a BOM, a NUL or a truncated text fails. Outside 2xx, a JSON body becomes a
      // server error with the "error" member when it is a string, else the fallback text. A
      // non-JSON or empty body fails outright.
      if (c.value) {
        ASSERT_TRUE(reply) << c.status << " " << c.body;
        EXPECT_EQ(*reply, *c.value) << c.body;
      } else {
        ASSERT_FALSE(reply) << c.status << " " << c.body;
        EXPECT_EQ(reply.error(), *c.error) << c.status << " " << c.body;
      }
    }
  }
}

TEST(ClientReply, NestingIsReadTo128Levels) {
  ScriptedServer server;
  const Client client(server.url());
  // 128 nested arrays are the deepest text accepted; one more level makes the whole reply
  // failed().
  server.answer(200, std::string(128, '[') + std::string(128, ']'));
  EXPECT_TRUE(client.get("/p"));
  server.answer(200, std::string(129, '[') + std::string(129, ']'));
  EXPECT_EQ(client.get("/p").error(), ApiError::failed());
  server.answer(200, std::string(129, '[') + std::string(129, ']'));
  // parse_json refuses directly an unclosed text 100000 levels deep.
  EXPECT_FALSE(parse_json(std::string(100000, '[')));

  // Objects count as arrays do; brackets inside strings, escaped quotes
  // among them, do not count at all.
  auto objects = [](int levels) {
    // objects(2) gives {"a":{"a":1}}: the depth is the number of objects, and the innermost value
    // is 1.
    std::string text;
    for (int i = 0; i < levels; ++i) text += "{\"a\":";
    return text + "1" + std::string(static_cast<std::size_t>(levels), '}');
  };
  const std::string brackets(300, '[');
  struct Case {
    std::string text;
    bool read;
  } cases[] = {
      {objects(128), true},
      {objects(129), false},
      {"[\"" + brackets + "\"]", true},
      {"[\"\\\"" + brackets + "\"]", true},
      {"[\"\\\\\"," + std::string(128, '[') + std::string(128, ']') + "]", false},
      {"[" + objects(127) + "]", true},
      {"[" + objects(128) + "]", false},
  };
  // A backslash-escaped quote does not end the string, so the 300 brackets after it stay text. An
  // escaped backslash does end it, so in "[\"\\\\\"," the 128 brackets that follow count, plus the
  // outer array: 129, refused. Wrapping objects(128) in an array is also 129 levels.
  for (const Case& c : cases) EXPECT_EQ(parse_json(c.text).has_value(), c.read) << c.text.substr(0, 40);
}

// The parser itself refuses a number beyond the range of a double; the reader takes it as an infinity of its
// sign, in its place among the other values, and everything around it as before.
TEST(ClientReply, NumbersBeyondTheRangeOfADoubleAreReadAsInfinities) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string text;
    std::optional<Json> value;
  } cases[] = {
      {"1e400", Json(inf)},
      {" -1E+400 ", Json(-inf)},
      {"[1,1e400,3,-2e999,5,\"1e400\"]", Json::array({1, inf, 3, -inf, 5, "1e400"})},
      {"{\"a\":" + std::string(400, '9') + ",\"b\":[true,1e-400,-0.5e309]}",
       Json{{"a", inf}, {"b", Json::array({true, 0.0, -inf})}}},
      {R"({"a":1e400,"a":2,"b":{"c":[2e308]}})", Json{{"a", 2}, {"b", {{"c", Json::array({inf})}}}}},
      {R"({"a":2,"a":1e400})", Json{{"a", inf}}},
      {"1.7976931348623157e308", Json(1.7976931348623157e308)},
      {"1" + std::string(308, '0'), Json(1e308)},
      {"-2" + std::string(308, '0') + ".5", Json(-inf)},
      {"[1e400", std::nullopt},
      {"1e400 x", std::nullopt},
      {"1e400e5", std::nullopt},
      {"01e400", std::nullopt},
      {"-e400", std::nullopt},
      {"1e400.", std::nullopt},
      {"{1e400:1}", std::nullopt},
      {"[1e400,]", std::nullopt},
      {"[1e400]" + std::string(1, '\0'), std::nullopt},
  };
  // A number past the double range becomes an infinity of its sign, and 1e-400 becomes 0.0. One
  // followed by 308 zeros is 1e308, still in range. -2 followed by 308 zeros and ".5" is about
  // -2e308, so -inf. A duplicate key still keeps the last value, infinite or not. The grammar
  // around the number is unchanged: a leading zero, a missing digit, a trailing comma or a NUL
  // still fails.
  for (const Case& c : cases) {
    auto value = parse_json(c.text);
    EXPECT_EQ(value, c.value) << c.text.substr(0, 40);
  }
  const Json huge = *parse_json("1e400");
  EXPECT_TRUE(huge.is_number());
  // An infinity is held as a floating number, never as an integer.
  EXPECT_FALSE(huge.is_number_integer());

  // In a reply, around what is read.
  ScriptedServer server;
  const Client client(server.url());
  // The infinity is kept beside the other members of a reply. In an error body, an infinite member
  // does not stop the "error" text being read.
  server.answer(200, R"({"token":"t","n":1e400})");
  EXPECT_EQ(client.get("/p"), (Json{{"token", "t"}, {"n", inf}}));
  server.answer(401, R"({"error":"нет доступа","n":-1e400})");
  EXPECT_EQ(client.get("/p").error(), ApiError::server(401, "нет доступа"));
}

// One huge number costs no more than any other: a text of many objects with one reads within a small factor
// of the same text without it (milliseconds), not in a time that grows with the square of the objects (more
// than ten seconds here). The bound is relative, so that a sanitizer's build holds it as well.
TEST(ClientReply, AHugeNumberAmongManyObjectsIsReadInTimeOfTheTextsSize) {
  constexpr std::size_t kObjects = 250000;
  std::string text = "[";
  for (std::size_t i = 0; i < kObjects; ++i) text += "{},";
  // Both texts are the same apart from "-1" versus "-1e400" as the last element, so any gap in
  // time comes from the huge number alone.
  const std::string plain = text + "[{\"a\":{}}],-1]";
  text += "[{\"a\":{}}],-1e400]";
  std::optional<Json> value;
  // Only the parse is timed; value keeps the result so it can be checked after each call.
  auto time_to_read = [&value](const std::string& t) {
    const auto start = std::chrono::steady_clock::now();
    value = parse_json(t);
    return std::chrono::steady_clock::now() - start;
  };
  const auto plain_time = time_to_read(plain);
  ASSERT_TRUE(value);
  const auto huge_time = time_to_read(text);
  // The bound is relative to the plain text, with a 500 ms allowance. For example, a plain read of
  // 20 ms allows up to 700 ms.
  EXPECT_LT(huge_time, 10 * plain_time + std::chrono::milliseconds(500));
  ASSERT_TRUE(value);
  // There are kObjects empty objects, then the nested array, then the number: kObjects + 2
  // elements.
  ASSERT_EQ(value->size(), kObjects + 2);
  EXPECT_EQ(value->at(kObjects - 1), Json::object());
  EXPECT_EQ(value->at(kObjects), Json::array({{{"a", Json::object()}}}));
  EXPECT_EQ(value->at(kObjects + 1), Json(-std::numeric_limits<double>::infinity()));
}

// A JSON string body of exactly `size` bytes.
std::string json_of_size(std::size_t size) {
  // The quotes replace the first and last of size characters. For example, size 5 gives "\"aaa\"",
  // whose string value has size - 2 = 3 bytes.
  std::string body(size, 'a');
  body.front() = '"';
  body.back() = '"';
  return body;
}

TEST(ClientReply, BodyMustStayUnderTenMebibytes) {
  ScriptedServer server;
  const Client client(server.url());
  for (const bool chunked : {false, true}) {
    // One byte under the limit passes. Exactly kMaxReplyBytes fails, so the limit is exclusive.
    // 4096 bytes over also fails.
    for (const std::size_t size : {kMaxReplyBytes - 1, kMaxReplyBytes, kMaxReplyBytes + 4096}) {
      // Shared with the server's thread, which may still be streaming it after
      // the client has given up and this iteration has ended.
      const auto body = std::make_shared<const std::string>(json_of_size(size));
      if (chunked) {
        // No length announced: the limit holds while the body streams in.
        server.answer([body](const httplib::Request&, httplib::Response& res) {
          res.set_chunked_content_provider("application/json", [body](std::size_t offset, httplib::DataSink& sink) {
            // Each call sends at most 64 KiB from offset. The call that reaches the end marks the
            // stream done, so the body has no announced length.
            const std::size_t n = std::min<std::size_t>(65536, body->size() - offset);
            sink.write(body->data() + offset, n);
            if (offset + n == body->size()) sink.done();
            return true;
          });
        });
      } else {
        server.answer(200, *body);
      }
      auto reply = client.get("/big");
      if (size < kMaxReplyBytes) {
        ASSERT_TRUE(reply) << size << (chunked ? " chunked" : "");
        // The value is the string between the quotes, two bytes shorter than the body.
        EXPECT_EQ(reply->get_ref<const std::string&>().size(), size - 2);
      } else {
        EXPECT_EQ(reply.error(), ApiError::failed()) << size << (chunked ? " chunked" : "");
      }
    }
  }
}

TEST(ClientRequest, TokenHeaderAbsentUntilSetAndReplacedAfter) {
  ScriptedServer server;
  server.answer(200, "{}");
  Client client(server.url());
  ASSERT_TRUE(client.get("/a"));
  client.set_token("first");
  client.set_token("second");
  ASSERT_TRUE(client.post("/b", Json::object()));
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  // Before set_token there is no Authorization header at all. After two calls, only the later
  // token is sent, as "Bearer " followed by the token.
  EXPECT_EQ(seen[0].headers.count("Authorization"), 0u);
  ASSERT_EQ(seen[1].headers.count("Authorization"), 1u);
  EXPECT_EQ(seen[1].headers.find("Authorization")->second, "Bearer second");
}

TEST(ClientRequest, PostBodyIsPrettyWithMembersInByteOrder) {
  ScriptedServer server;
  server.answer(200, "{}");
  const Client client(server.url());
  Json body = Json::object();
  body["b"] = 1;
  body["a"] = Json{{"y", Json::array()}, {"x", Json::object()}};
  body["Z"] = "ё\n";
  // Members are inserted out of order on purpose, so the expected text shows sorting rather than
  // insertion order.
  body["\xc3\xa9"] = true;  // "é" sorts after every ASCII name
  ASSERT_TRUE(client.post("/p", std::move(body)));
  ASSERT_TRUE(client.get("/g"));
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  // Indent is two spaces and member names are sorted by byte. "Z" (0x5A) comes before lowercase
  // "a" and "b", and é (lead byte 0xC3) comes after all of them; nested members are sorted too.
  // Non-ASCII text is written raw, while the newline is escaped.
  EXPECT_EQ(seen[0].body,
            "{\n  \"Z\": \"ё\\n\",\n  \"a\": {\n    \"x\": {},\n    \"y\": []\n  },\n  \"b\": 1,\n"
            "  \"\xc3\xa9\": true\n}");
  EXPECT_EQ(seen[0].headers.find("Content-Type")->second, "application/json; charset=utf-8");
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_TRUE(seen[1].body.empty());
  // Only a POST carries a body and a JSON Content-Type; a GET has neither.
  EXPECT_EQ(seen[1].headers.count("Content-Type"), 0u);
}

TEST(ClientRequest, EmptyObjectIsWrittenAsBraces) {
  ScriptedServer server;
  server.answer(200, "{}");
  ASSERT_TRUE(Client(server.url()).post("/s-srv", Json::object()));
  // An empty object is written as "{}", not spread over lines like the pretty form above.
  EXPECT_EQ(server.seen().at(0).body, "{}");
}

TEST(ClientRequest, ControlCharactersAreRefusedBeforeAnythingIsSent) {
  ScriptedServer server;
  server.answer(200, "{}");
  for (const char* token : {"abc\r\nX-Injected: 1", "abc\n", "a\tb", "a\x7f", "\0x"}) {
    Client client(server.url());
    // The last token starts with a NUL, so strlen would give 0; its length is given as 2 so that
    // both bytes reach set_token.
    client.set_token(std::string(token, token[0] == '\0' ? 2 : std::strlen(token)));
    EXPECT_EQ(client.get("/a").error(), ApiError::failed()) << token;
    EXPECT_EQ(client.post("/a", Json::object()).error(), ApiError::failed()) << token;
  }
  const Client client(server.url());
  // CR/LF in a path and a newline at the end of the base are refused in the same way as in a
  // token.
  EXPECT_EQ(client.get("/a\r\nHost: elsewhere").error(), ApiError::failed());
  EXPECT_EQ(Client(server.url() + "\n").get("/a").error(), ApiError::failed());
  // No case reached the server: each refusal happens before sending.
  EXPECT_TRUE(server.seen().empty());
  // A refused request leaves the client able to send the next one.
  EXPECT_TRUE(client.get("/a"));  // still usable
}

TEST(ClientRequest, RedirectsAreFollowedUpToTen) {
  ScriptedServer server;
  server.answer([](const httplib::Request& req, httplib::Response& res) {
    // /hop/N redirects to /hop/N-1; /hop/0 answers.
    const int left = std::stoi(req.path.substr(req.path.rfind('/') + 1));
    if (left == 0) {
      res.set_content("{\"arrived\": true}", "application/json");
    } else {
      res.set_redirect("/api/v1/hop/" + std::to_string(left - 1), 302);
    }
  });
  const Client client(server.url());
  auto reply = client.get("/hop/10");
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["arrived"], true);
  // /hop/10 needs ten redirects and arrives. /hop/11 needs eleven and fails, so ten is the most
  // followed.
  EXPECT_EQ(client.get("/hop/11").error(), ApiError::failed());
}

TEST(ClientRequest, UnreachableServerIsFailed) {
  std::string url;
  {
    ScriptedServer gone;
    // The server's scope ends here, so the URL names a port it no longer serves.
    url = gone.url();
  }
  EXPECT_EQ(Client(url).get("/a").error(), ApiError::failed());
}

TEST(ClientRequest, SelfSignedCertificateIsRefused) {
  yarvo_testing::SelfSigned tls;
  ScriptedServer server(std::make_unique<httplib::SSLServer>(tls.cert, tls.key), "https");
  server.answer(200, "{}");
  EXPECT_EQ(Client(server.url()).get("/a").error(), ApiError::failed());
  // The certificate is refused during the TLS handshake, before any HTTP request could be seen.
  EXPECT_TRUE(server.seen().empty());

  // The server itself works: a client that skips verification gets through.
  httplib::SSLClient raw("127.0.0.1", std::stoi(server.url().substr(server.url().rfind(':') + 1)));
  raw.enable_server_certificate_verification(false);
  auto res = raw.Get("/api/v1/a");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

// The host and port of a server's or a proxy's URL.
std::string authority_of(const std::string& url) { return url.substr(url.find("://") + 3); }

// The test of which variable is taken finds them used in this order, the first set and not empty
// winning.
const char* const kProxyVariables[] = {"ALL_PROXY",   "all_proxy",  "HTTPS_PROXY",
                                       "https_proxy", "HTTP_PROXY", "http_proxy"};

// The machine's proxy variables are unset for each test; a server of each scheme answers "{}".
class ClientProxy : public ::testing::Test {
 protected:
  ClientProxy() {
    http.answer(200, "{}");
    https.answer(200, "{}");
  }
  yarvo_testing::ProxyEnvironment env;
  yarvo_testing::SelfSigned tls;
  ScriptedServer http;
  // https is declared after tls because its initializer reads tls.cert and tls.key, and members
  // are built in declaration order.
  ScriptedServer https{std::make_unique<httplib::SSLServer>(tls.cert, tls.key), "https"};
};

// Plain HTTP goes to the proxy as one absolute-form request; TLS goes through a CONNECT tunnel, which carries the
// server's certificate back (refused then as it is without a proxy: no client trusts it).
TEST_F(ClientProxy, EachVariableAloneCarriesRequestsOfBothSchemes) {
  for (const char* name : kProxyVariables) {
    yarvo_testing::TestProxy proxy;
    // "host:port" alone names an HTTP proxy; a closing "/" changes nothing.
    const std::string forms[] = {proxy.url(), authority_of(proxy.url()), proxy.url() + "/"};
    for (const std::string& value : forms) {
      env.clear();
      env.set(name, value);
      const std::string label = std::string(name) + "=" + value;
      // Counting from the earlier total checks only this form's two new entries.
      const std::size_t before = proxy.forwarded().size();
      EXPECT_TRUE(Client(http.url()).get("/me/items")) << label;
      EXPECT_EQ(Client(https.url()).get("/me/items").error(), ApiError::failed()) << label;
      const auto forwarded = proxy.forwarded();
      ASSERT_EQ(forwarded.size(), before + 2) << label;
      EXPECT_EQ(forwarded[before].request_line, "GET " + http.url() + "/api/v1/me/items HTTP/1.1") << label;
      EXPECT_EQ(forwarded[before + 1].request_line, "CONNECT " + authority_of(https.url()) + " HTTP/1.1") << label;
      // Bytes came back through the tunnel, so the proxy did reach the TLS server; the failure
      // comes from the refused certificate.
      EXPECT_GT(forwarded[before + 1].bytes_back, 0u) << label;
    }
  }
  // Six variables times three forms, each passing one plain request through to the server: 18.
  EXPECT_EQ(http.seen().size(), 18u);
}

TEST_F(ClientProxy, TheFirstVariableSetAndNotEmptyIsTaken) {
  std::vector<std::unique_ptr<yarvo_testing::TestProxy>> proxies;
  for (const char* name : kProxyVariables) {
    proxies.push_back(std::make_unique<yarvo_testing::TestProxy>());
    env.set(name, proxies.back()->url());
  }
  // Each round takes the variable that leads, then empties or unsets it; with none left the request goes direct.
  for (std::size_t round = 0; round <= proxies.size(); ++round) {
    ASSERT_TRUE(Client(http.url()).get("/x")) << round;
    for (std::size_t i = 0; i < proxies.size(); ++i) {
      // In round r, proxies 0 to r have each forwarded exactly one request, the one from their own
      // round. For example, in round 2, proxies 0, 1 and 2 each hold one request and the rest
      // none.
      EXPECT_EQ(proxies[i]->forwarded().size(), i <= round ? 1u : 0u)
          << "round " << round << ", " << kProxyVariables[i];
    }
    if (round < proxies.size()) {
      // Even rounds set the variable to empty and odd rounds unset it, so both count as not set.
      if (round % 2 == 0) {
        env.set(kProxyVariables[round], "");
      } else {
        env.unset(kProxyVariables[round]);
      }
    }
  }
  // Six requests through proxies and one direct, each reaching the server once.
  EXPECT_EQ(http.seen().size(), proxies.size() + 1);
}

TEST_F(ClientProxy, NoProxyExcludesTheHostsItNames) {
  struct Case {
    std::vector<std::pair<const char*, std::string>> lists;
    const char* host;  // of the server's address
    bool direct;
  } cases[] = {
      {{{"NO_PROXY", "127.0.0.1"}}, "127.0.0.1", true},
      {{{"no_proxy", "127.0.0.1"}}, "127.0.0.1", true},
      {{{"NO_PROXY", "*"}}, "127.0.0.1", true},
      {{{"NO_PROXY", "example.com,127.0.0.1"}}, "127.0.0.1", true},
      {{{"NO_PROXY", "127.0.0.0/8"}}, "127.0.0.1", true},
      {{{"NO_PROXY", "localhost"}}, "localhost", true},
      {{{"NO_PROXY", ".localhost"}}, "localhost", true},
      {{}, "127.0.0.1", false},
      {{{"NO_PROXY", "127.0.0.2"}}, "127.0.0.1", false},
      {{{"NO_PROXY", "localhost"}}, "127.0.0.1", false},  // names are not resolved to be compared
      {{{"NO_PROXY", "calhost"}}, "localhost", false},    // a suffix only at a dot
      {{{"NO_PROXY", "example.com"}, {"no_proxy", "127.0.0.1"}}, "127.0.0.1", false},
      {{{"NO_PROXY", ""}, {"no_proxy", "127.0.0.1"}}, "127.0.0.1", true},
  };
  for (const Case& c : cases) {
    std::string label = c.host;
    yarvo_testing::TestProxy proxy;
    env.clear();
    // HTTPS_PROXY alone carries both schemes, so a case that is not excluded forwards two requests
    // and an excluded one forwards none.
    env.set("HTTPS_PROXY", proxy.url());
    for (const auto& [name, list] : c.lists) {
      env.set(name, list);
      label += std::string(" ") + name + "=" + list;
    }
    auto on_host = [&](const ScriptedServer& server) {
      std::string url = server.url();
      return url.replace(url.find("127.0.0.1"), 9, c.host);
    };
    EXPECT_TRUE(Client(on_host(http)).get("/a")) << label;
    EXPECT_EQ(Client(on_host(https)).get("/a").error(), ApiError::failed()) << label;
    // Host matching is not by name resolution. A listed name matches itself or a subdomain at a
    // dot, "*" matches all, and CIDR ranges apply. A non-empty NO_PROXY wins over no_proxy, and an
    // empty NO_PROXY lets no_proxy be used.
    EXPECT_EQ(proxy.forwarded().size(), c.direct ? 0u : 2u) << label;
  }
}

// libcurl checks the list for each connection it makes: a redirect to a host of the list leaves the proxy, one to
// a host outside it takes the proxy.
TEST_F(ClientProxy, EachHostARedirectLeadsToIsCheckedAgain) {
  yarvo_testing::TestProxy proxy;
  // Keeps the colon, e.g. ":8080", so it can be appended directly to a host.
  const std::string port = http.url().substr(http.url().rfind(':'));
  http.answer([port](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/api/v1/to-localhost") {
      res.set_redirect("http://localhost" + port + "/api/v1/arrived", 302);
    } else if (req.path == "/api/v1/to-address") {
      res.set_redirect("http://127.0.0.1" + port + "/api/v1/arrived", 302);
    } else {
      res.set_content("{}", "application/json");
    }
  });
  env.set("HTTP_PROXY", proxy.url());
  env.set("NO_PROXY", "localhost");
  ASSERT_TRUE(Client(http.url()).get("/to-localhost"));
  ASSERT_TRUE(Client("http://localhost" + port).get("/to-address"));
  EXPECT_EQ(proxy.request_lines(), (std::vector<std::string>{
                                       "GET " + http.url() + "/api/v1/to-localhost HTTP/1.1",
                                       "GET " + http.url() + "/api/v1/arrived HTTP/1.1",
                                   }));
  // Two first requests and two arrivals.
  EXPECT_EQ(http.seen().size(), 4u);
}

// The server answers whoever reaches it directly, so a request that left a bad proxy for a direct connection
// would be seen.
TEST_F(ClientProxy, AProxyThatCannotServeFailsTheRequestWhichNeverGoesDirect) {
  // A baseline request shows the server answers directly, so it counts as one seen.
  ASSERT_TRUE(Client(http.url()).get("/a"));
  std::string gone;
  {
    yarvo_testing::TestProxy ended;
    // The proxy is gone at the end of this scope, so its port is one that no longer serves.
    gone = authority_of(ended.url());
  }
  yarvo_testing::TestProxy live;  // reachable, but the values below cannot name it so that it is used
  const std::string at_server = authority_of(http.url());
  // The values cover a closed port, an unbracketed IPv6 host, an empty host, and schemes that
  // cannot be used aimed at the server itself, so a silent fall back to a direct connection would
  // show up. They also include TLS to a proxy without TLS, and control characters around a live
  // proxy's URL.
  const std::string bad[] = {
      "http://" + gone,
      gone,
      "http://[::1",
      "http://",
      "ftp://" + at_server,
      "socks9://" + at_server,
      "https://" + authority_of(live.url()),  // a proxy that speaks no TLS
      live.url() + "\r\nX-Injected: 1",
      live.url() + "\t",
      std::string(1, '\x7f') + live.url(),
  };
  for (const char* name : kProxyVariables) {
    for (const std::string& value : bad) {
      env.clear();
      env.set(name, value);
      EXPECT_EQ(Client(http.url()).get("/a").error(), ApiError::failed()) << name << "=" << value;
      EXPECT_EQ(Client(http.url()).post("/a", Json::object()).error(), ApiError::failed()) << name << "=" << value;
    }
  }
  // Only the baseline request reached the server.
  EXPECT_EQ(http.seen().size(), 1u);
  // Any connection that did reach the live proxy got nothing back through it.
  for (const auto& f : live.forwarded()) EXPECT_EQ(f.bytes_back, 0u) << f.request_line;
}

TEST(ClientCheck, OnlyStatusesFrom200To299Pass) {
  // Both ends of the range are checked: 199 and 300 fail while 200 and 299 pass. Without an
  // "error" member, the fallback text is used.
  EXPECT_EQ(Client::check(199, Json::object()).error(), ApiError::server(199, "ошибка"));
  EXPECT_TRUE(Client::check(200, Json(nullptr)));
  EXPECT_TRUE(Client::check(299, Json(1)));
  EXPECT_EQ(Client::check(300, Json{{"error", "x"}}).error(), ApiError::server(300, "x"));
}

TEST(Base64, EncodesWithPaddingAndDecodesOnlyTheCanonicalForm) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    const std::string text(plain);
    EXPECT_EQ(base64_encode(yarvo_core::bytes_of(text)), encoded);
    auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), text);
  }
  const yarvo_core::Bytes all{0xfb, 0xff, 0xbf};
  // These three bytes encode to the last two characters of the alphabet, showing that "+" and "/"
  // are used, not the URL-safe ones.
  EXPECT_EQ(base64_encode(all), "+/+/");
  EXPECT_EQ(base64_decode("+/+/"), all);

  for (const char* bad : {"Zg", "Zg=", "Zg===", "Zm8", "Zh==", "Zm9=", "Zm9v\n", " Zm9v", "Zm 9v", "Zm-v", "Zm_v",
                          "====", "Zg==Zg==", "Z===", "Zm9v="}) {
    // The refused inputs have missing or extra padding, trailing bits not zero before "=",
    // whitespace anywhere, URL-safe characters, padding alone or in the middle, or an "=" after a
    // full group.
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
  // The length is given so that the NULs after a valid text are part of the input and refuse it.
  EXPECT_FALSE(base64_decode(std::string_view("Zm8=\0\0\0\0", 8)));
  // Bytes above 0x7F are no base64 characters either (libsodium 1.0.18 reads
  // some of them as letters).
  for (const char* bad : {"A\xb5\xcf"
                          "A",
                          "Zm9\xc3\xa9", "\xff\xff\xff\xff", "Zg=\x80"}) {
    // The first literal is split in two so that "A" is not read as part of the hex escape before
    // it.
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
}

}  // namespace
}  // namespace yarvo_client::api
