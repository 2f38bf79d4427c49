// The key record and its JSON form (the content of key.json).

#include <gtest/gtest.h>

#include "yarvo_client/base64.hpp"
#include "yarvo_client/flow.hpp"

namespace yarvo_client::flow {
namespace {

// ct has the requested length, with a 16-byte salt and a 24-byte nonce in fixed patterns, so every
// encoded length checked below is known in advance.
LocalKey sample_key(std::size_t ct_size = 48) {
  LocalKey key;
  key.wrapped.ct.resize(ct_size);
  for (std::size_t i = 0; i < ct_size; ++i) key.wrapped.ct[i] = static_cast<std::uint8_t>(i * 7 + 1);
  for (std::size_t i = 0; i < 16; ++i) key.wrapped.salt[i] = static_cast<std::uint8_t>(0xa0 + i);
  for (std::size_t i = 0; i < 24; ++i) key.wrapped.nonce[i] = static_cast<std::uint8_t>(0x30 + i);
  return key;
}

// Padded base64 of n bytes, used to give a field a wrong decoded length.
std::string b64_of(std::size_t n) { return api::base64_encode(yarvo_core::Bytes(n, 0x5a)); }

// Padded base64 gives 64 characters for the 48-byte ct, 32 for the 24-byte nonce and 24 for the
// 16-byte salt. The salt ends in "==" because 16 = 5 × 3 + 1. The compact dump puts the members in
// the order ct, nonce, salt.
TEST(LocalKey, WritesCtNonceSaltInThatOrder) {
  const LocalKey key = sample_key();
  const Json json = key.to_json();
  const std::string compact = json.dump();
  const std::string ct = json["ct"], nonce = json["nonce"], salt = json["salt"];
  EXPECT_EQ(ct.size(), 64u);
  EXPECT_EQ(nonce.size(), 32u);
  EXPECT_EQ(salt.size(), 24u);
  EXPECT_EQ(salt.substr(22), "==");
  EXPECT_EQ(compact, "{\"ct\":\"" + ct + "\",\"nonce\":\"" + nonce + "\",\"salt\":\"" + salt + "\"}");
  EXPECT_EQ(LocalKey::from_json(json), key);
}

// ct has no fixed length: 0, lengths around one base64 group and 1000 bytes all round-trip.
TEST(LocalKey, RoundTripsAnyCtLength) {
  for (const std::size_t n : {0u, 1u, 47u, 48u, 49u, 1000u}) {
    const LocalKey key = sample_key(n);
    EXPECT_EQ(LocalKey::from_json(key.to_json()), key) << n;
  }
}

TEST(LocalKey, ReadsAnyMemberOrderExtraMembersAndWhiteSpace) {
  const LocalKey key = sample_key();
  const Json json = key.to_json();
  const std::string text = "\n{ \"extra\": [1],\n  \"salt\" : \"" + json["salt"].get<std::string>() +
                           "\",\n  \"nonce\":\"" + json["nonce"].get<std::string>() + "\", \"ct\": \"" +
                           json["ct"].get<std::string>() + "\" }\n";
  auto parsed = api::parse_json(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(LocalKey::from_json(*parsed), key);
}

// salt must decode to exactly 16 bytes and nonce to exactly 24, as strings in padded standard
// base64. A record that is not an object, or lacks any member, is refused.
TEST(LocalKey, RefusesWhatIsNotAValidRecord) {
  const Json good = sample_key().to_json();
  auto with = [&good](const char* name, Json value) {
    Json j = good;
    j[name] = std::move(value);
    return j;
  };
  auto without = [&good](const char* name) {
    Json j = good;
    j.erase(name);
    return j;
  };
  const std::string salt = good["salt"];
  const Json bad[] = {
      Json(nullptr),
      Json::array(),
      Json("text"),
      without("salt"),
      without("nonce"),
      without("ct"),
      with("salt", b64_of(15)),
      with("salt", b64_of(17)),
      with("salt", salt.substr(0, 22)),  // padding left off
      with("salt", " " + salt),          // white space inside the text
      with("salt", 16),
      with("nonce", b64_of(23)),
      with("nonce", b64_of(25)),
      with("nonce", nullptr),
      with("ct", 5),
      with("ct", "Zh=="),  // non-zero unused bits
      with("ct", "Zm-v"),  // URL-safe alphabet
  };
  for (const Json& j : bad) EXPECT_FALSE(LocalKey::from_json(j)) << j.dump();

  // An empty ct string is a valid zero-length ciphertext, not a missing one.
  auto empty_ct = LocalKey::from_json(with("ct", ""));
  ASSERT_TRUE(empty_ct);
  EXPECT_TRUE(empty_ct->wrapped.ct.empty());
}

}  // namespace
}  // namespace yarvo_client::flow
