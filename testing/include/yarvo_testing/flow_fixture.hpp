#pragma once
// Shared pieces of the flow tests: an organisation on the reference server,
// small key-derivation costs, and items sealed for a key as the server
// lists them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "yarvo_client/admin.hpp"
#include "yarvo_client/base64.hpp"
#include "yarvo_client/flow.hpp"
#include "yarvo_testing/reference_server.hpp"

namespace yarvo_testing {

namespace api = yarvo_client::api;
namespace flow = yarvo_client::flow;
namespace vault = yarvo_core::vault;
using flow::Json;

// Cheap costs: the flows pass them through unchanged.
inline constexpr flow::KdfParams kFastKdf{64, 1, 1};

inline std::span<const std::uint8_t> bytes(const std::string& text) { return yarvo_core::bytes_of(text); }

// One element of a "/me/items" reply: `payload` sealed for `recipient`.
inline Json listed_item(std::string_view payload, const vault::PublicKey& recipient,
                        std::optional<Json> item_id = std::nullopt) {
  auto created = vault::Item::create(yarvo_core::bytes_of(payload), std::span(&recipient, 1));
  EXPECT_TRUE(created);
  const vault::Item& item = created->first;
  const vault::Sealed& grant = item.grants.at(0);
  Json element = {{"content_nonce", api::base64_encode(item.content_nonce)},
                  {"content_ct", api::base64_encode(item.content_ct)},
                  {"eph_pub", api::base64_encode(grant.eph_pub)},
                  {"nonce", api::base64_encode(grant.nonce)},
                  {"sealed_ct", api::base64_encode(grant.sealed_ct)}};
  if (item_id) element["item_id"] = *item_id;
  return element;
}

inline std::string text_of(const flow::Entry& entry) {
  return std::string(entry.plaintext.begin(), entry.plaintext.end());
}

// An organisation with an administrator (logged in on `admin`) and users
// created on demand.
class Organisation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(flow::bootstrap(admin, "Тест", "root", "root-password", admin_identity.public_key));
    ASSERT_TRUE(flow::login(admin, "root", "root-password"));
  }

  // A new employee, logged in on the returned client.
  api::Client employee(const std::string& login, const std::string& password = "pw") {
    EXPECT_TRUE(flow::create_user(admin, login, "employee", password));
    api::Client client(server.url());
    EXPECT_TRUE(flow::login(client, login, password));
    return client;
  }

  ReferenceServer server;
  const vault::Identity admin_identity = vault::Identity::generate();
  api::Client admin{server.url()};
};

}  // namespace yarvo_testing
