// The administrator's operations: reply-reading rules against scripted
// servers, and a full round trip against the reference server.

#include <gtest/gtest.h>

#include <limits>

#include "yarvo_client/admin.hpp"
#include "yarvo_client/base64.hpp"
#include "yarvo_testing/flow_fixture.hpp"
#include "scripted_server.hpp"

namespace yarvo_client {
namespace {

using namespace yarvo_testing;

using api::ApiError;

// Expects exactly 64 hex digits and reads two of them per byte, in order.
vault::PublicKey key_from_hex(const char* hex) {
  vault::PublicKey key{};
  for (std::size_t i = 0; i < 32; ++i)
    key[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
  return key;
}

// list_users keeps login and role only as strings, padded or empty ones as they are. published and
// revoked count only when they are JSON true, so "true", 1 and null read as false, and members
// such as extra are ignored.
TEST(ListUsers, ReadsRowsWithDefaultsAndFailsWithoutLoginOrRole) {
  ScriptedServer server;
  const api::Client client(server.url());
  server.answer(200, "[]");
  EXPECT_EQ(flow::list_users(client), std::vector<flow::UserRow>{});
  EXPECT_EQ(server.seen().at(0).path, "/api/v1/org/users");
  EXPECT_EQ(server.seen().at(0).method, "GET");

  server.answer(200, R"([
    {"login": " anna ", "role": "admin", "published": true, "revoked": true, "extra": 1},
    {"login": "boris", "role": "employee", "published": "true", "revoked": 1},
    {"login": "vera", "role": "", "published": null},
    {"login": "", "role": "employee", "published": false, "revoked": false}])");
  auto rows = flow::list_users(client);
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, (std::vector<flow::UserRow>{{" anna ", "admin", true, true},
                                               {"boris", "employee", false, false},
                                               {"vera", "", false, false},
                                               {"", "employee", false, false}}));

  // Each of these replies fails as a whole: an object, null, one row without a login among three,
  // a missing login, a numeric login, a null role, and a row that is an array.
  for (const char* reply :
       {R"({"users": [{"login": "a", "role": "b"}]})", "null",
        R"([{"login": "a", "role": "b"}, {"login": "c", "role": "d"}, {"login": "e"}])", R"([{"role": "b"}])",
        R"([{"login": 1, "role": "b"}])", R"([{"login": "a", "role": null}])", R"([["a", "b"]])"}) {
    server.answer(200, reply);
    EXPECT_EQ(flow::list_users(client).error(), ApiError::failed()) << reply;
  }
  // A non-2xx reply gives its status and the server's error text instead of failed().
  server.answer(403, R"({"error": "только администратор"})");
  EXPECT_EQ(flow::list_users(client).error(), ApiError::server(403, "только администратор"));
}

// list_issued needs a string title in every row. item_id and created_at count only as integers
// within int64, so 7.0, "7", 1e9 and 9223372036854775808 read as 0, while INT64_MIN is kept.
// Recipients that are not strings are dropped, and a recipients member that is not an array gives
// an empty list.
TEST(ListIssued, ReadsRowsWithDefaultsAndFailsWithoutTitle) {
  ScriptedServer server;
  const api::Client client(server.url());
  server.answer(200, "[]");
  EXPECT_EQ(flow::list_issued(client), std::vector<flow::IssuedRow>{});
  EXPECT_EQ(server.seen().at(0).path, "/api/v1/org/items");

  server.answer(200, R"([
    {"item_id": 7, "title": "Почта", "created_at": 1700000000, "recipients": ["anna", 3, null, "boris"]},
    {"item_id": 7.0, "title": "", "created_at": "1700000000", "recipients": "anna"},
    {"item_id": "7", "title": " t ", "created_at": 1e9},
    {"item_id": -9223372036854775808, "title": "x", "created_at": 9223372036854775808,
     "recipients": [{"login": "a"}, ["b"], "c"]}])");
  auto rows = flow::list_issued(client);
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, (std::vector<flow::IssuedRow>{{7, "Почта", 1700000000, {"anna", "boris"}},
                                                 {0, "", 0, {}},
                                                 {0, " t ", 0, {}},
                                                 {std::numeric_limits<std::int64_t>::min(), "x", 0, {"c"}}}));

  // Fails on a non-array reply, a null title in the second row, a missing title, a numeric title
  // and a bare string row.
  for (const char* reply : {R"({"items": []})", R"([{"item_id": 1, "title": "a"}, {"item_id": 2, "title": null}])",
                            R"([{"item_id": 1}])", R"([{"title": 5}])", R"(["title"])"}) {
    server.answer(200, reply);
    EXPECT_EQ(flow::list_issued(client).error(), ApiError::failed()) << reply;
  }
}

// Duplicate recipients are kept, so three keys give three grants in the order given. Comparing the
// body with dump(2) of its own parse shows that members are written sorted by name and indented by
// two.
TEST(CreateItem, SendsOneGrantPerRecipientInOrderWithMembersSorted) {
  ScriptedServer server;
  server.answer(200, R"({"item_id": 42})");
  const api::Client client(server.url());
  const auto a = vault::Identity::generate();
  const auto b = vault::Identity::generate();
  const vault::PublicKey recipients[] = {a.public_key, b.public_key, a.public_key};
  const std::string payload = R"({"service":"Почта","login":"a","password":"p"})";

  EXPECT_EQ(flow::create_item(client, "Почта", bytes(payload), recipients), 42);
  const auto seen = server.seen().at(0);
  EXPECT_EQ(seen.path, "/api/v1/items");
  EXPECT_EQ(seen.method, "POST");
  const Json body = *api::parse_json(seen.body);
  EXPECT_EQ(body.dump(2), seen.body);  // members written in name order
  EXPECT_EQ(body.size(), 4u);
  EXPECT_EQ(body["title"], "Почта");
  // content_ct decodes to the payload plus 16 bytes, and the 32 characters of content_nonce stand
  // for 24 bytes.
  EXPECT_EQ(api::base64_decode(body["content_ct"].get<std::string>())->size(), payload.size() + 16);
  EXPECT_EQ(body["content_nonce"].get<std::string>().size(), 32u);
  ASSERT_EQ(body["grants"].size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const Json& grant = body["grants"][i];
    EXPECT_EQ(grant.size(), 4u);
    EXPECT_EQ(grant["recipient_pub"], api::base64_encode(recipients[i]));
    // Base64 lengths: 44 characters hold 32 bytes, 32 hold 24, and 64 hold 48.
    EXPECT_EQ(grant["eph_pub"].get<std::string>().size(), 44u);
    EXPECT_EQ(grant["nonce"].get<std::string>().size(), 32u);
    EXPECT_EQ(grant["sealed_ct"].get<std::string>().size(), 64u);
  }

  // What was sent opens for each recipient as the listing would give it.
  Json listed = {{"content_nonce", body["content_nonce"]},
                 {"content_ct", body["content_ct"]},
                 {"eph_pub", body["grants"][1]["eph_pub"]},
                 {"nonce", body["grants"][1]["nonce"]},
                 {"sealed_ct", body["grants"][1]["sealed_ct"]}};
  // Served back as a one-element listing built from the second grant, the item opens with b's
  // identity and gives back the exact payload.
  server.answer(200, Json::array({listed}).dump());
  auto entries = flow::list_items(client, b);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(text_of(entries->front()), payload);
}

// No recipients gives an empty grants array rather than an error, and an empty payload still
// yields a 16-byte content_ct.
TEST(CreateItem, AnEmptyListAndAnEmptyTitleAreSentAsTheyAre) {
  ScriptedServer server;
  server.answer(200, R"({"item_id": 1})");
  EXPECT_EQ(flow::create_item(api::Client(server.url()), "", bytes(""), {}), 1);
  const Json body = *api::parse_json(server.seen().at(0).body);
  EXPECT_EQ(body["grants"], Json::array());
  EXPECT_EQ(body["title"], "");
  EXPECT_EQ(api::base64_decode(body["content_ct"].get<std::string>())->size(), 16u);
}

// item_id must be a JSON integer that fits in int64: 42.0, "42", a missing member, a non-object
// reply and 2^63 all fail, while 2^63-1 is accepted.
TEST(CreateItem, ReadsTheItemIdAsASigned64BitInteger) {
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {R"({"item_id": 42})", 42},
      {R"({"item_id": -3})", -3},
      {R"({"item_id": 42.0})", std::nullopt},
      {R"({"item_id": "42"})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([42])", std::nullopt},
      {R"({"item_id": 9223372036854775808})", std::nullopt},
      {R"({"item_id": 9223372036854775807})", std::numeric_limits<std::int64_t>::max()},
  };
  ScriptedServer server;
  const api::Client client(server.url());
  const auto a = vault::Identity::generate();
  for (const auto& [reply, id] : cases) {
    server.answer(200, reply);
    auto got = flow::create_item(client, "t", bytes("p"), std::span(&a.public_key, 1));
    if (id) {
      EXPECT_EQ(got, *id) << reply;
    } else {
      EXPECT_EQ(got.error(), ApiError::failed()) << reply;
    }
  }
  server.answer(403, R"({"error": "нельзя"})");
  EXPECT_EQ(flow::create_item(client, "t", bytes("p"), std::span(&a.public_key, 1)).error(),
            ApiError::server(403, "нельзя"));
}

// A low-order recipient key (the all-zero key of a user who never enrolled
// among them) would give a grant anyone could open: refused, nothing sent.
TEST(CreateItem, RefusesALowOrderRecipientBeforeSending) {
  // Every case pairs a good recipient with a bad one. The refusal comes before any request, so the
  // server sees nothing even though a success answer is queued.
  ScriptedServer server;
  server.answer(200, R"({"item_id": 1})");
  const api::Client client(server.url());
  const auto good = vault::Identity::generate();
  const vault::PublicKey low_order[] = {
      vault::PublicKey{},
      key_from_hex("0100000000000000000000000000000000000000000000000000000000000000"),
      key_from_hex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"),
      key_from_hex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
  };
  for (const vault::PublicKey& bad : low_order) {
    const vault::PublicKey recipients[] = {good.public_key, bad};
    EXPECT_EQ(flow::create_item(client, "t", bytes("p"), recipients).error(), ApiError::failed());
  }
  EXPECT_TRUE(server.seen().empty());
}

// Any 2xx body that parses counts as success, including null, an array, an ok of false or a bare
// number, while an empty body fails. The item id goes into the path in decimal, negative ids and
// INT64_MIN included.
TEST(Revoke, PostsTheRecipientToTheItemsPath) {
  ScriptedServer server;
  const api::Client client(server.url());
  const auto a = vault::Identity::generate();
  for (const char* reply : {"null", "[]", "{\"ok\": false}", "7"}) {
    server.answer(200, reply);
    EXPECT_TRUE(flow::revoke(client, -1, a.public_key)) << reply;
  }
  server.answer(200, "");
  EXPECT_EQ(flow::revoke(client, 0, a.public_key).error(), ApiError::failed());
  server.answer(404, R"({"error": "нет такой записи"})");
  EXPECT_EQ(flow::revoke(client, std::numeric_limits<std::int64_t>::min(), a.public_key).error(),
            ApiError::server(404, "нет такой записи"));

  const auto seen = server.seen();
  EXPECT_EQ(seen.at(0).target, "/api/v1/items/-1/revoke");
  // The body holds only recipient_pub, the base64 of the key.
  EXPECT_EQ(seen.at(0).body, "{\n  \"recipient_pub\": \"" + api::base64_encode(a.public_key) + "\"\n}");
  EXPECT_EQ(seen.at(4).target, "/api/v1/items/0/revoke");
  EXPECT_EQ(seen.at(5).target, "/api/v1/items/-9223372036854775808/revoke");
}

// create_user writes the escaped password and its members in name order, and sends as pub_id the
// same 44-character string that user_pub below reads as vault::PublicKey{}.
TEST(CreateUser, RegistersTheAllZeroKeyAndReadsTheUserId) {
  ScriptedServer server;
  const api::Client client(server.url());
  server.answer(200, R"({"user_id": 12})");
  EXPECT_EQ(flow::create_user(client, "anna", "employee", "pw \"1\""), 12);
  EXPECT_EQ(server.seen().at(0).path, "/api/v1/users");
  EXPECT_EQ(server.seen().at(0).body, "{\n  \"login\": \"anna\",\n  \"password\": \"pw \\\"1\\\"\",\n  \"pub_id\": \"" +
                                          std::string(43, 'A') + "=\",\n  \"role\": \"employee\"\n}");

  // user_id must be an integer: a string, a fraction, a missing member or an array reply fails. A
  // 201 also counts as success, and a negative id is returned as it is.
  for (const char* reply : {R"({"user_id": "12"})", R"({"user_id": 12.5})", R"({})", "[12]"}) {
    server.answer(200, reply);
    EXPECT_EQ(flow::create_user(client, "", "", "").error(), ApiError::failed()) << reply;
  }
  server.answer(201, R"({"user_id": -4})");
  EXPECT_EQ(flow::create_user(client, " ", " ", " "), -4);
}

// The login is percent-encoded as one path segment: unreserved characters stay, and every other
// byte becomes %XX, slash, plus and each UTF-8 byte included. ".." is sent literally.
TEST(UserPub, EncodesTheLoginAsOnePathSegment) {
  const std::pair<const char*, const char*> logins[] = {
      {"alice42", "alice42"},
      {"a b/c", "a%20b%2Fc"},
      {"-._~", "-._~"},
      {"..", ".."},  // a segment of its own, not a step up
      {"a+b?c#d%e", "a%2Bb%3Fc%23d%25e"},
      {"иван", "%D0%B8%D0%B2%D0%B0%D0%BD"},
  };
  ScriptedServer server;
  const api::Client client(server.url());
  server.answer(200, R"({"pub_id": ")" + std::string(43, 'A') + "=\"}");
  for (const auto& [login, segment] : logins) {
    EXPECT_EQ(flow::user_pub(client, login), vault::PublicKey{}) << login;
    EXPECT_EQ(server.seen().back().target, std::string("/api/v1/users/") + segment + "/pub");
    EXPECT_EQ(server.seen().back().method, "GET");
  }
}

// pub_id must decode to exactly 32 bytes: 31 or 33 bytes fail, and so does the 43-character
// prefix, whose length is not a multiple of four. A non-string value, a missing member or an array
// reply fails too.
TEST(UserPub, DemandsExactly32CanonicalBytes) {
  ScriptedServer server;
  const api::Client client(server.url());
  const std::string b64_32 = api::base64_encode(yarvo_core::Bytes(32, 3));
  for (const std::string& pub : {api::base64_encode(yarvo_core::Bytes(31, 3)),
                                 api::base64_encode(yarvo_core::Bytes(33, 3)), b64_32.substr(0, 43)}) {
    server.answer(200, R"({"pub_id": ")" + pub + "\"}");
    EXPECT_EQ(flow::user_pub(client, "a").error(), ApiError::failed()) << pub;
  }
  for (const char* reply : {R"({"pub_id": 5})", R"({})", R"([])"}) {
    server.answer(200, reply);
    EXPECT_EQ(flow::user_pub(client, "a").error(), ApiError::failed()) << reply;
  }
  server.answer(200, R"({"pub_id": ")" + b64_32 + "\"}");
  vault::PublicKey threes{};
  threes.fill(3);
  EXPECT_EQ(flow::user_pub(client, "a"), threes);
}

// bootstrap sends no Authorization header, writes its four members sorted by name, and treats a
// 200 with a null body as success.
TEST(Bootstrap, SendsNoTokenAndAcceptsAnySuccess) {
  ScriptedServer server;
  const api::Client client(server.url());
  const auto admin = vault::Identity::generate();
  server.answer(200, "null");
  EXPECT_TRUE(flow::bootstrap(client, "Орг", "root", "pw", admin.public_key));
  const auto seen = server.seen().at(0);
  EXPECT_EQ(seen.path, "/api/v1/bootstrap");
  EXPECT_EQ(seen.headers.count("Authorization"), 0u);
  EXPECT_EQ(seen.body, "{\n  \"admin_login\": \"root\",\n  \"admin_password\": \"pw\",\n  \"admin_pub\": \"" +
                           api::base64_encode(admin.public_key) + "\",\n  \"org_name\": \"Орг\"\n}");
  server.answer(409, R"({"error": "организация уже есть"})");
  EXPECT_EQ(flow::bootstrap(client, "Орг", "root", "pw", admin.public_key).error(),
            ApiError::server(409, "организация уже есть"));
}

using Administration = Organisation;

// Full cycle against the reference server. A user created without a key cannot be sent items until
// enrolled. After enrollment, user_pub returns the new key and one item reaches both listings.
// Revoking the employee then removes it from the employee's listing and from the recipients, while
// the admin keeps it.
TEST_F(Administration, FullRoundTrip) {
  EXPECT_EQ(flow::create_user(admin, "иван/петров", "employee", "pw"), 2);
  // Not enrolled yet: the registered all-zero key, and nothing can be issued to it.
  EXPECT_EQ(flow::user_pub(admin, "иван/петров"), vault::PublicKey{});
  const vault::PublicKey unpublished{};
  EXPECT_EQ(flow::create_item(admin, "t", bytes("p"), std::span(&unpublished, 1)).error(), ApiError::failed());
  // create_item refused the key before sending, so no items POST reached the server.
  EXPECT_EQ(server.count("POST /api/v1/items"), 0u);

  api::Client employee_client(server.url());
  ASSERT_EQ(flow::login(employee_client, "иван/петров", "pw"), "employee");
  device::MemoryDevice store;
  // The device store is keyed by this account label, which need not match the login.
  auto enrolled = flow::enroll_device(employee_client, "иван/петров@x", bytes("m"), store, kFastKdf);
  ASSERT_TRUE(enrolled);
  auto pub = flow::user_pub(admin, "иван/петров");
  ASSERT_EQ(pub, enrolled->identity.public_key);

  const vault::PublicKey recipients[] = {admin_identity.public_key, *pub};
  const std::string payload = R"({"login":"ivan","password":"s3cret","service":"Почта"})";
  auto item_id = flow::create_item(admin, "Почта", bytes(payload), recipients);
  ASSERT_TRUE(item_id);

  auto users = flow::list_users(admin);
  ASSERT_TRUE(users);
  EXPECT_EQ(*users,
            (std::vector<flow::UserRow>{{"root", "admin", true, false}, {"иван/петров", "employee", true, false}}));
  auto issued = flow::list_issued(admin);
  ASSERT_TRUE(issued);
  ASSERT_EQ(issued->size(), 1u);
  EXPECT_EQ(issued->at(0).item_id, *item_id);
  EXPECT_EQ(issued->at(0).title, "Почта");
  EXPECT_GT(issued->at(0).created_at, 0);
  EXPECT_EQ(issued->at(0).recipients, (std::vector<std::string>{"root", "иван/петров"}));

  // Both clients list the same item, each one opening it with its own identity.
  for (auto* who : {&employee_client, &admin}) {
    const vault::Identity& identity = who == &admin ? admin_identity : enrolled->identity;
    auto entries = flow::list_items(*who, identity);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ(entries->at(0).item_id, *item_id);
    EXPECT_EQ(text_of(entries->at(0)), payload);
  }

  ASSERT_TRUE(flow::revoke(admin, *item_id, *pub));
  auto after = flow::list_items(employee_client, enrolled->identity);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->empty());
  EXPECT_EQ(flow::list_items(admin, admin_identity)->size(), 1u);
  EXPECT_EQ(flow::list_issued(admin)->at(0).recipients, std::vector<std::string>{"root"});
}

// Expected statuses: a second bootstrap, a duplicate login, an unknown role, an employee listing
// users, a client without a token, an unknown login, an unknown item, and an item for a key that
// belongs to no user.
TEST_F(Administration, TheServerRefusesWhatItMust) {
  api::Client employee_client = employee("anna");
  const auto someone = vault::Identity::generate();
  EXPECT_EQ(flow::bootstrap(api::Client(server.url()), "again", "x", "y", someone.public_key).error().status, 409);
  EXPECT_EQ(flow::create_user(admin, "anna", "employee", "pw").error().status, 409);
  EXPECT_EQ(flow::create_user(admin, "boss", "owner", "pw").error().status, 400);
  EXPECT_EQ(flow::list_users(employee_client).error().status, 403);
  EXPECT_EQ(flow::list_issued(api::Client(server.url())).error().status, 401);
  EXPECT_EQ(flow::user_pub(admin, "nobody").error().status, 404);
  EXPECT_EQ(flow::revoke(admin, 99, someone.public_key).error().status, 404);
  EXPECT_EQ(flow::create_item(admin, "t", bytes("p"), std::span(&someone.public_key, 1)).error().status, 400);
  api::Client wrong(server.url());
  // A wrong password comes back as 401 carrying the server's message.
  EXPECT_EQ(flow::login(wrong, "anna", "nope").error(), ApiError::server(401, "wrong login or password"));
}

}  // namespace
}  // namespace yarvo_client
