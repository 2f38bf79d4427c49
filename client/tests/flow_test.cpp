// Login, enrollment, unlock and listing, against scripted servers for the
// reply-reading rules and against the reference server end to end.

#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "yarvo_client/admin.hpp"
#include "yarvo_client/base64.hpp"
#include "yarvo_testing/flow_fixture.hpp"
#include "scripted_server.hpp"

namespace yarvo_client {
namespace {

using namespace yarvo_testing;

using api::ApiError;

// Answers by path; anything else is a 404 with no JSON body.
void answer_by_path(ScriptedServer& server, std::map<std::string, std::pair<int, std::string>> routes) {
  // The handler owns the route map, moved into the lambda. Requests are matched on the exact path
  // only and any method is accepted, so one map can script a whole multi-request flow.
  server.answer([routes = std::move(routes)](const httplib::Request& req, httplib::Response& res) {
    auto it = routes.find(req.path);
    if (it == routes.end()) {
      // No body is set, so an unknown path gives the client a failure status with no "error"
      // member to read.
      res.status = 404;
      return;
    }
    res.status = it->second.first;
    res.set_content(it->second.second, "application/json");
  });
}

// A device store that remembers which labels it was asked for.
struct RecordingStore : device::DeviceStore {
  // The label is recorded before delegating, so a test can see whether, how often and with which
  // label a flow asked for the device secret, even when the flow fails later.
  device::DeviceSecret get_or_create(std::string_view label) override {
    labels.emplace_back(label);
    return inner.get_or_create(label);
  }
  // inner supplies the actual secrets, and labels keeps every request in call order with
  // duplicates.
  device::MemoryDevice inner;
  std::vector<std::string> labels;
};

// The token is replaced only when "token" is a string. A missing or non-string token, or a reply
// that is not an object, leaves "old". A string token with a missing or non-string role still
// fails but keeps "new", so the token is stored before the role is read. Extra members are
// ignored, even numbers beyond the range of a double.
TEST(Login, ReadsTokenThenRole) {
  struct Case {
    int status;
    const char* reply;
    std::optional<std::string> role;
    std::optional<ApiError> error;
    const char* token_after;
  } cases[] = {
      {200, R"({"token": "new", "role": "employee", "extra": 1})", "employee", std::nullopt, "new"},
      {200, R"({"token": "new", "role": "employee", "extra": [1e400, -1e400]})", "employee", std::nullopt, "new"},
      {200, R"({"token": "new"})", std::nullopt, ApiError::failed(), "new"},
      {200, R"({"token": "new", "role": 3})", std::nullopt, ApiError::failed(), "new"},
      {200, R"({"token": 5, "role": "employee"})", std::nullopt, ApiError::failed(), "old"},
      {200, R"({"role": "employee"})", std::nullopt, ApiError::failed(), "old"},
      {200, R"([])", std::nullopt, ApiError::failed(), "old"},
      {401, R"({"error": "неверный пароль"})", std::nullopt, ApiError::server(401, "неверный пароль"), "old"},
  };
  // One server serves every case, and each answer replaces the last script. A new client per case
  // starts again from the token "old".
  ScriptedServer server;
  for (const Case& c : cases) {
    server.answer(c.status, c.reply);
    api::Client client(server.url());
    client.set_token("old");
    // The quote in the password makes the body check below prove that it is JSON-escaped and not
    // pasted in raw.
    auto role = flow::login(client, "иван", "p\"w");
    if (c.role) {
      ASSERT_TRUE(role) << c.reply;
      EXPECT_EQ(*role, *c.role);
    } else {
      EXPECT_EQ(role.error(), *c.error) << c.reply;
    }
    EXPECT_EQ(client.token(), c.token_after) << c.reply;
  }
  // Every case sends the same login, so the first recorded request stands for all: its path and
  // its pretty-printed, two-space-indented body.
  const auto seen = server.seen().at(0);
  EXPECT_EQ(seen.path, "/api/v1/login");
  EXPECT_EQ(seen.body, "{\n  \"login\": \"иван\",\n  \"password\": \"p\\\"w\"\n}");
}

// The reply must hold a base64 string that decodes to exactly 32 bytes. 31 and 33 bytes fail, and
// so does the 43-character prefix of a valid 32-byte encoding, which lacks its padding. A number
// or a missing member also fails, always as the generic failure.
TEST(RequestSSrv, DemandsExactly32CanonicalBytes) {
  const std::string b64_32 = api::base64_encode(yarvo_core::Bytes(32, 7));
  struct Case {
    std::string reply;
    bool ok;
  } cases[] = {
      {R"({"s_srv": ")" + b64_32 + "\"}", true},
      {R"({"s_srv": ")" + api::base64_encode(yarvo_core::Bytes(31, 7)) + "\"}", false},
      {R"({"s_srv": ")" + api::base64_encode(yarvo_core::Bytes(33, 7)) + "\"}", false},
      {R"({"s_srv": ")" + b64_32.substr(0, 43) + "\"}", false},
      {R"({"s_srv": 32})", false},
      {R"({})", false},
  };
  ScriptedServer server;
  api::Client client(server.url());
  for (const Case& c : cases) {
    server.answer(200, c.reply);
    auto s_srv = flow::request_s_srv(client);
    ASSERT_EQ(s_srv.has_value(), c.ok) << c.reply;
    if (c.ok) {
      // The first byte of a secret built from 32 bytes of 7 shows that the decoded bytes are
      // returned, not the text.
      EXPECT_EQ(s_srv->span()[0], 7);
    } else {
      EXPECT_EQ(s_srv.error(), ApiError::failed());
    }
  }
  // The server secret is requested with a POST of an empty JSON object.
  EXPECT_EQ(server.seen().at(0).body, "{}");
  EXPECT_EQ(server.seen().at(0).method, "POST");
}

// Only the key upload is routed, and it answers 200 with an empty body. The flow fails on that
// unreadable reply after exactly one request.
TEST(EnrollDevice, AnEmptyPubkeyReplyFailsAfterTheKeyWasSent) {
  ScriptedServer server;
  answer_by_path(server, {{"/api/v1/me/pubkey", {200, ""}}});
  RecordingStore store;
  auto enrolled = flow::enroll_device(api::Client(server.url()), "u@h", bytes("master"), store, kFastKdf);
  EXPECT_EQ(enrolled.error(), ApiError::failed());
  ASSERT_EQ(server.seen().size(), 1u);
  EXPECT_TRUE(store.labels.empty());  // nothing after the refused step
}

// The key upload accepts "{}" and the server secret answers 503. The server's status and message
// reach the caller unchanged.
TEST(EnrollDevice, AFailedServerSecretComesAfterKeyAndDeviceSecret) {
  ScriptedServer server;
  answer_by_path(server, {{"/api/v1/me/pubkey", {200, "{}"}}, {"/api/v1/s-srv", {503, R"({"error": "later"})"}}});
  RecordingStore store;
  auto enrolled = flow::enroll_device(api::Client(server.url()), "u@h", bytes("master"), store, kFastKdf);
  EXPECT_EQ(enrolled.error(), ApiError::server(503, "later"));
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/api/v1/me/pubkey");
  // The upload body has exactly one member, pub_id, of 44 characters: the padded base64 of 32
  // bytes, since 4 × ceil(32/3) = 44.
  auto body = api::parse_json(seen[0].body);
  ASSERT_TRUE(body);
  ASSERT_EQ(body->size(), 1u);
  EXPECT_EQ((*body)["pub_id"].get<std::string>().size(), 44u);
  // The device secret was taken once, with the caller's label, after the key upload and before the
  // server-secret request.
  EXPECT_EQ(store.labels, std::vector<std::string>{"u@h"});
}

// The server is destroyed when the block ends, so its URL no longer answers. Unlock still asks the
// store first: the label is recorded even though the only request fails.
TEST(Unlock, TakesTheDeviceSecretBeforeAnyRequest) {
  std::string gone;
  {
    ScriptedServer server;
    gone = server.url();
  }
  RecordingStore store;
  auto identity = flow::unlock(api::Client(gone), "u@h", flow::LocalKey{}, bytes("m"), store, kFastKdf);
  EXPECT_EQ(identity.error(), ApiError::failed());
  EXPECT_EQ(store.labels, std::vector<std::string>{"u@h"});
}

using Flows = Organisation;

TEST_F(Flows, EnrollmentThenUnlockGivesTheSameIdentity) {
  api::Client client = employee("anna");
  device::MemoryDevice store;
  auto enrolled = flow::enroll_device(client, "anna@" + server.url(), bytes("correct horse"), store, kFastKdf);
  ASSERT_TRUE(enrolled);
  // The public key the admin reads for anna is the one enrollment produced.
  EXPECT_EQ(flow::user_pub(admin, "anna"), enrolled->identity.public_key);

  // A new session, as at every start of the program.
  api::Client later(server.url());
  // A fresh client carries no token until login, and login reports the role the reference server
  // gives an employee.
  ASSERT_EQ(flow::login(later, "anna", "pw"), "employee");
  auto identity = flow::unlock(later, "anna@" + server.url(), enrolled->local_key, bytes("correct horse"), store,
                               kFastKdf);
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->public_key, enrolled->identity.public_key);
  // Secret keys are compared byte by byte over their 32 bytes.
  EXPECT_EQ(std::memcmp(identity->secret_key.data(), enrolled->identity.secret_key.data(), 32), 0);

  // The record survives its JSON form.
  auto reread = flow::LocalKey::from_json(enrolled->local_key.to_json());
  ASSERT_TRUE(reread);
  EXPECT_TRUE(flow::unlock(later, "anna@" + server.url(), *reread, bytes("correct horse"), store, kFastKdf));
}

// A wrong master secret shows up only after the server secret is fetched. The s-srv POST count
// rises by exactly one, and the error is the generic failure.
TEST_F(Flows, WrongMasterSecretFailsAfterExactlyOneServerSecret) {
  api::Client client = employee("boris");
  device::MemoryDevice store;
  auto enrolled = flow::enroll_device(client, "boris@x", bytes("right"), store, kFastKdf);
  ASSERT_TRUE(enrolled);
  const std::size_t before = server.count("POST /api/v1/s-srv");
  auto identity = flow::unlock(client, "boris@x", enrolled->local_key, bytes("wrong"), store, kFastKdf);
  EXPECT_EQ(identity.error(), ApiError::failed());
  EXPECT_EQ(server.count("POST /api/v1/s-srv"), before + 1);
}

TEST_F(Flows, AnotherDeviceSecretOrServerSecretFailsTheUnlock) {
  api::Client client = employee("vera");
  device::MemoryDevice store;
  auto enrolled = flow::enroll_device(client, "vera@x", bytes("m"), store, kFastKdf);
  ASSERT_TRUE(enrolled);

  // A store without the entry creates a new secret: the record no longer opens, every time.
  device::MemoryDevice replaced;
  // Two calls: the first creates a secret in replaced, and the second reuses it. Both fail, so the
  // failure does not depend on the secret being new.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(flow::unlock(client, "vera@x", enrolled->local_key, bytes("m"), replaced, kFastKdf).error(),
              ApiError::failed());
  }
  // Another user's server secret.
  api::Client other = employee("gleb");
  // gleb's session yields gleb's server secret, which does not open vera's record.
  EXPECT_EQ(flow::unlock(other, "vera@x", enrolled->local_key, bytes("m"), store, kFastKdf).error(),
            ApiError::failed());
  // Without a login the server refuses the server secret.
  EXPECT_EQ(flow::unlock(api::Client(server.url()), "vera@x", enrolled->local_key, bytes("m"), store, kFastKdf)
                .error()
                .status,
            401);
}

// An empty array is success with no entries. An object, null, a string holding "[]" or an object
// wrapping the array each fail. An error status passes its status and message through.
TEST(ListItems, ReplyMustBeAnArray) {
  ScriptedServer server;
  const api::Client client(server.url());
  const auto identity = vault::Identity::generate();
  server.answer(200, "[]");
  auto none = flow::list_items(client, identity);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  for (const char* reply : {"{}", "null", "\"[]\"", "{\"items\": []}"}) {
    server.answer(200, reply);
    EXPECT_EQ(flow::list_items(client, identity).error(), ApiError::failed()) << reply;
  }
  server.answer(403, R"({"error": "нет"})");
  EXPECT_EQ(flow::list_items(client, identity).error(), ApiError::server(403, "нет"));
  // The first recorded request is the "[]" one, and every listing uses the same GET path.
  EXPECT_EQ(server.seen().at(0).path, "/api/v1/me/items");
  EXPECT_EQ(server.seen().at(0).method, "GET");
}

// Elements that do not open are dropped silently, and the rest keep the server's order. Dropped
// here: one sealed to another key, a 15-byte content ciphertext, a 47-byte sealed box and an empty
// sealed box. A title member does not change the content. The last element has empty text and
// repeats id 3.
TEST(ListItems, SkipsWhatDoesNotOpenAndKeepsTheOrder) {
  ScriptedServer server;
  const api::Client client(server.url());
  const auto me = vault::Identity::generate();
  const auto other = vault::Identity::generate();

  Json short_ct = listed_item("x", me.public_key, 4);
  short_ct["content_ct"] = api::base64_encode(yarvo_core::Bytes(15, 1));
  Json short_box = listed_item("x", me.public_key, 5);
  short_box["sealed_ct"] = api::base64_encode(yarvo_core::Bytes(47, 1));
  Json empty_box = listed_item("x", me.public_key, 6);
  empty_box["sealed_ct"] = "";
  Json titled = listed_item("third", me.public_key, 3);
  titled["title"] = "Почта";

  const Json reply = Json::array({listed_item("first", me.public_key, 1), listed_item("second", other.public_key, 2),
                                  short_ct, short_box, empty_box, titled, listed_item("", me.public_key, 3)});
  server.answer(200, reply.dump());
  auto entries = flow::list_items(client, me);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ(text_of((*entries)[0]), "first");
  EXPECT_EQ((*entries)[0].item_id, 1);
  EXPECT_EQ(text_of((*entries)[1]), "third");
  EXPECT_EQ(text_of((*entries)[2]), "");
  EXPECT_EQ((*entries)[1].item_id, 3);  // the same identifier twice: two entries
  EXPECT_EQ((*entries)[2].item_id, 3);
}

// A malformed element fails the whole call, even after two good ones; an element that merely does
// not open is only skipped. Each of the five fields is made missing, a number, null, an array, or
// a string the decoder must refuse ("Zh==", or text with a newline).
TEST(ListItems, AMalformedElementFailsTheWholeCall) {
  ScriptedServer server;
  const api::Client client(server.url());
  const auto me = vault::Identity::generate();
  const Json good = listed_item("secret", me.public_key, 1);
  const std::string b64_24 = api::base64_encode(yarvo_core::Bytes(24, 1));
  const std::string b64_32 = api::base64_encode(yarvo_core::Bytes(32, 1));

  std::vector<std::pair<std::string, Json>> bad;  // what was done, the broken element
  for (const char* name : {"content_nonce", "content_ct", "eph_pub", "nonce", "sealed_ct"}) {
    Json missing = good;
    missing.erase(name);
    bad.emplace_back(std::string(name) + " missing", missing);
    for (const Json& value : {Json(5), Json(nullptr), Json::array(), Json("Zh=="), Json("Zm9v\n")}) {
      Json broken = good;
      broken[name] = value;
      bad.emplace_back(std::string(name) + " = " + value.dump(), broken);
    }
  }
  // A wrong length of either nonce or of the ephemeral key is malformed and fails the call. A
  // wrong ciphertext length, as in the previous test, only skips the element.
  for (const auto& [name, value] :
       std::vector<std::pair<const char*, std::string>>{{"content_nonce", b64_32},
                                                        {"content_nonce", api::base64_encode(yarvo_core::Bytes(23, 1))},
                                                        {"eph_pub", b64_24},
                                                        {"eph_pub", api::base64_encode(yarvo_core::Bytes(33, 1))},
                                                        {"nonce", b64_32},
                                                        {"nonce", ""}}) {
    Json broken = good;
    broken[name] = value;
    bad.emplace_back(std::string(name) + " of another length", broken);
  }
  // A nested array and a bare string stand for elements that are not objects at all.
  bad.emplace_back("not an object", Json::array({good}));
  bad.emplace_back("a string", Json("item"));

  for (const auto& [what, element] : bad) {
    // The good elements before it opened, yet nothing is returned.
    server.answer(200, Json::array({good, good, element}).dump());
    EXPECT_EQ(flow::list_items(client, me).error(), ApiError::failed()) << what;
  }
}

// item_id counts only as a JSON integer within int64. A string, a fraction, 7.0, an exponent,
// null, a bool, an array or any value past either end reads as 0, and the entry is kept. A missing
// item_id reads as 0 too.
TEST(ListItems, ItemIdCountsOnlyAsASigned64BitInteger) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {"7", 7},
      {"-5", -5},
      {"0", 0},
      {"\"7\"", 0},
      {"7.5", 0},
      {"7.0", 0},
      {"1e3", 0},
      {"null", 0},
      {"true", 0},
      {"[7]", 0},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", 0},
      {"18446744073709551615", 0},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"-9223372036854775809", 0},
  };
  ScriptedServer server;
  const api::Client client(server.url());
  const auto me = vault::Identity::generate();
  Json reply = Json::array();
  for (const auto& [id, expected] : cases) {
    // The id's own text becomes the content, so each entry can be matched back to its case by text
    // as well as by position.
    reply.push_back(listed_item(id, me.public_key, *api::parse_json(id)));
  }
  reply.push_back(listed_item("missing", me.public_key));
  server.answer(200, reply.dump());
  auto entries = flow::list_items(client, me);
  ASSERT_TRUE(entries);
  // The extra entry comes from the element with no item_id.
  ASSERT_EQ(entries->size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(text_of((*entries)[i]), cases[i].first);
    EXPECT_EQ((*entries)[i].item_id, cases[i].second) << cases[i].first;
  }
  EXPECT_EQ(entries->back().item_id, 0);

  // A number beyond the range of a double is read, and counts no more than 1e3 does.
  std::string text = Json::array({listed_item("a", me.public_key, 0), listed_item("b", me.public_key, 0),
                                  listed_item("c", me.public_key, 0)})
                         .dump();
  // Each pass replaces the first remaining "\"item_id\":0", 11 characters long, so a, b and c get
  // 1e400, -1e400 and 400 nines.
  for (const std::string& huge : {std::string("1e400"), std::string("-1e400"), std::string(400, '9')}) {
    text.replace(text.find("\"item_id\":0"), 11, "\"item_id\":" + huge);
  }
  server.answer(200, text);
  entries = flow::list_items(client, me);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 3u);
  for (const flow::Entry& entry : *entries) EXPECT_EQ(entry.item_id, 0) << text_of(entry);
}

// Every single-bit change of a listed grant or content makes the item
// skipped, except the top bit of the ephemeral key's last byte, which
// X25519 ignores (RFC 7748), so that grant still opens.
TEST(ListItems, EveryTamperedBitIsSkippedButTheIgnoredTopBitOfTheEphemeralKey) {
  ScriptedServer server;
  const api::Client client(server.url());
  const auto me = vault::Identity::generate();
  const Json good = listed_item("{\"password\":\"p\"}", me.public_key, 0);

  Json reply = Json::array();
  std::vector<std::string> labels;
  // Every bit of each field's decoded value is flipped once, one element per flip. Each element's
  // item_id is its 1-based index into labels.
  for (const char* name : {"content_nonce", "content_ct", "eph_pub", "nonce", "sealed_ct"}) {
    const yarvo_core::Bytes original = *api::base64_decode(good[name].get<std::string>());
    for (std::size_t bit = 0; bit < original.size() * 8; ++bit) {
      yarvo_core::Bytes flipped = original;
      // bit / 8 picks the byte and bit % 8 the bit within it. For example, bit 255 is byte 31 with
      // mask 0x80, the top bit of the key's last byte.
      flipped[bit / 8] = static_cast<std::uint8_t>(flipped[bit / 8] ^ (1u << (bit % 8)));
      Json element = good;
      element[name] = api::base64_encode(flipped);
      element["item_id"] = static_cast<std::int64_t>(labels.size() + 1);
      reply.push_back(element);
      labels.push_back(std::string(name) + " bit " + std::to_string(bit));
    }
  }
  server.answer(200, reply.dump());
  auto entries = flow::list_items(client, me);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  // Exactly one element survived, and its id maps back to the label of the one ignored bit.
  EXPECT_EQ(labels.at(static_cast<std::size_t>(entries->front().item_id - 1)), "eph_pub bit 255");
  EXPECT_EQ(text_of(entries->front()), "{\"password\":\"p\"}");
}

// The admin creates three items, granted to both users, to boris only and to anna only. anna's
// listing holds exactly her two, in creation order, with the ids that create_item returned.
TEST_F(Flows, ListsOnlyTheCallersGrantsInOrder) {
  api::Client anna = employee("anna");
  api::Client boris = employee("boris");
  device::MemoryDevice store;
  auto a = flow::enroll_device(anna, "anna@x", bytes("m"), store, kFastKdf);
  auto b = flow::enroll_device(boris, "boris@x", bytes("m"), store, kFastKdf);
  ASSERT_TRUE(a && b);
  const vault::PublicKey both[] = {b->identity.public_key, a->identity.public_key};
  auto first = flow::create_item(admin, "Почта", bytes("for both"), both);
  // std::span(both, 1) is boris's key alone, and both + 1 starts at anna's.
  auto second = flow::create_item(admin, "Git", bytes("for boris"), std::span(both, 1));
  auto third = flow::create_item(admin, "VPN", bytes("for anna"), std::span(both + 1, 1));
  ASSERT_TRUE(first && second && third);

  auto entries = flow::list_items(anna, a->identity);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ(text_of((*entries)[0]), "for both");
  EXPECT_EQ((*entries)[0].item_id, *first);
  EXPECT_EQ(text_of((*entries)[1]), "for anna");
  EXPECT_EQ((*entries)[1].item_id, *third);
}

}  // namespace
}  // namespace yarvo_client
