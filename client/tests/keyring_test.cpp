// The credential store and the device-secret store against the real Secret
// Service: a private D-Bus session with gnome-keyring (see with-keyring.sh).

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "yarvo_client/base64.hpp"
#include "yarvo_testing/flow_fixture.hpp"
#include "yarvo_platform/credential_store.hpp"
#include "yarvo_testing/secret_service.hpp"

namespace yarvo_client {
namespace {

using namespace yarvo_testing;

namespace store = yarvo_platform::credential_store;
using store::Entry;
using Kind = store::Error::Kind;
using namespace yarvo_testing::secret_service;

constexpr const char* kService = "yarvo-test";

// Stores a raw value under (service, account) through the library's own layer.
void put(const std::string& account, const std::string& secret) {
  auto entry = Entry::open(kService, account);
  ASSERT_TRUE(entry) << entry.error().message;
  ASSERT_TRUE(entry->write(secret));
}

std::string device_label(int n) { return "user" + std::to_string(n) + "@https://vault.example"; }

// ---- the platform layer ----

TEST(CredentialStore, WritesReadsAndReplacesOneLabelledItem) {
  auto entry = Entry::open(kService, "alice@https://h");
  ASSERT_TRUE(entry);
  auto missing = entry->read();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Kind::Missing);

  ASSERT_TRUE(entry->write("первый"));
  EXPECT_EQ(entry->read(), "первый");
  ASSERT_TRUE(entry->write("second"));
  EXPECT_EQ(entry->read(), "second");

  const Found found = lookup(kService, "alice@https://h");
  EXPECT_EQ(found.count, 1u);
  EXPECT_EQ(found.label, "alice@https://h.yarvo-test");
  EXPECT_EQ(found.secret, "second");

  // Another service or account is another credential.
  auto other = Entry::open("yarvo-other", "alice@https://h");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->read().error().kind, Kind::Missing);
}

TEST(CredentialStore, RemovesOneItemAndNoneToRemoveIsNoFailure) {
  put("remove@https://h", "kept-apart");
  put("removed@https://h", "gone");
  auto entry = Entry::open(kService, "removed@https://h");
  ASSERT_TRUE(entry);
  ASSERT_TRUE(entry->remove());
  EXPECT_EQ(entry->read().error().kind, Kind::Missing);
  EXPECT_EQ(lookup(kService, "removed@https://h").count, 0u);
  EXPECT_TRUE(entry->remove());
  EXPECT_EQ(lookup(kService, "remove@https://h").secret, "kept-apart");
}

TEST(CredentialStore, KeepsTheWindowsLimits) {
  struct Name {
    std::string service, account;
    bool ok;
  } names[] = {
      {kService, std::string(513, 'a'), true},
      {kService, std::string(514, 'a'), false},
      {kService, std::string(171, 'a') + std::string(171 * 2, '\xd0'), false},  // not UTF-8
      {std::string(32767 - 1 - 513, 's'), std::string(513, 'b'), true},
      {std::string(32767 - 513, 's'), std::string(513, 'b'), false},
      {kService, std::string("a\0b", 3), false},
      {"", "", true},  // the target is "." and so never empty
  };
  for (const Name& n : names) {
    EXPECT_EQ(store::admits(n.service, n.account).has_value(), n.ok) << n.service.size() << "/" << n.account.size();
    auto entry = Entry::open(n.service, n.account);
    EXPECT_EQ(entry.has_value(), n.ok) << n.service.size() << "/" << n.account.size();
    if (!entry) {
      EXPECT_EQ(entry.error().kind, Kind::Refused);
    }
  }

  auto entry = Entry::open(kService, "limits");
  ASSERT_TRUE(entry);
  std::string astral;  // U+1F511, two UTF-16 code units each
  for (int i = 0; i < 640; ++i) astral += "\xf0\x9f\x94\x91";
  struct Secret {
    std::string text;
    bool ok;
  } secrets[] = {
      {std::string(1280, 'x'), true},
      {std::string(1281, 'x'), false},
      {[] {
         std::string s;
         for (int i = 0; i < 1280; ++i) s += "ж";
         return s;
       }(),
       true},  // 2560 bytes
      {astral, true},
      {astral + "x", false},
      {"\xff", false},
      {"", true},
  };
  for (const Secret& s : secrets) {
    auto written = entry->write(s.text);
    EXPECT_EQ(written.has_value(), s.ok) << s.text.size();
    if (written) {
      EXPECT_EQ(entry->read(), s.text);
    } else {
      EXPECT_EQ(written.error().kind, Kind::Refused);
    }
  }
}

// ---- the device-secret store ----

TEST(OsKeyring, CreatesOnceThenReturnsTheSameSecret) {
  device::OsKeyring keyring(kService);
  const auto first = keyring.get_or_create(device_label(1));
  const Found stored = lookup(kService, device_label(1));
  ASSERT_EQ(stored.secret.size(), 44u);
  EXPECT_EQ(stored.secret.back(), '=');
  EXPECT_EQ(api::base64_decode(stored.secret), yarvo_core::Bytes(first.data(), first.data() + 32));
  EXPECT_EQ(stored.label, device_label(1) + "." + kService);

  const auto second = device::OsKeyring(kService).get_or_create(device_label(1));
  EXPECT_EQ(std::memcmp(first.data(), second.data(), 32), 0);
  EXPECT_EQ(lookup(kService, device_label(1)).secret, stored.secret);
}

TEST(OsKeyring, ReplacesAValueThatCannotBeUsed) {
  const std::string b64_32 = api::base64_encode(yarvo_core::Bytes(32, 9));
  const std::string unusable[] = {
      "not base64!",
      "",
      api::base64_encode(yarvo_core::Bytes(31, 9)),
      api::base64_encode(yarvo_core::Bytes(33, 9)),
      b64_32.substr(0, 43),
      " " + b64_32,
  };
  device::OsKeyring keyring(kService);
  for (const std::string& value : unusable) {
    put(device_label(2), value);
    const auto secret = keyring.get_or_create(device_label(2));
    const std::string now = lookup(kService, device_label(2)).secret;
    EXPECT_NE(now, value);
    EXPECT_EQ(api::base64_decode(now), yarvo_core::Bytes(secret.data(), secret.data() + 32)) << value;
  }
  // A usable value is taken as it is.
  put(device_label(2), b64_32);
  EXPECT_EQ(keyring.get_or_create(device_label(2))[0], 9);
}

TEST(OsKeyring, LabelsThatDifferByATrailingSlashAreTwoSecrets) {
  device::OsKeyring keyring(kService);
  const auto plain = keyring.get_or_create("eva@https://vault.example");
  const auto slash = keyring.get_or_create("eva@https://vault.example/");
  EXPECT_NE(std::memcmp(plain.data(), slash.data(), 32), 0);
  // And never the account-password entry of the same service.
  put("yarvo-account-password", "account password");
  keyring.get_or_create("eva@https://vault.example");
  EXPECT_EQ(lookup(kService, "yarvo-account-password").secret, "account password");
}

class OsKeyringStops : public ::testing::Test {
 protected:
  // A fresh process for every death test: the session bus connection of
  // this one must not be shared by a forked child.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  // Such a child runs the test body again up to its death test; what the
  // parent arranged in the keyring must not be arranged twice.
  static bool in_child() { return !GTEST_FLAG_GET(internal_run_death_test).empty(); }
};

TEST_F(OsKeyringStops, WithoutASessionBus) {
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        device::OsKeyring(kService).get_or_create(device_label(3));
      },
      ::testing::ExitedWithCode(101), "^хранилище ОС недоступно: .+\n$");
}

TEST_F(OsKeyringStops, ForALabelTheStoreRefuses) {
  // What the caller asks first.
  EXPECT_FALSE(device::OsKeyring(kService).admits(std::string(514, 'a') + "@h"));
  EXPECT_FALSE(device::OsKeyring(kService).admits(std::string("a\0@h", 4)));
  EXPECT_TRUE(device::OsKeyring(kService).admits(std::string(511, 'a') + "@h"));
  EXPECT_EXIT(device::OsKeyring(kService).get_or_create(std::string(514, 'a') + "@h"), ::testing::ExitedWithCode(101),
              "^хранилище ОС недоступно: .*513.*\n$");
}

// A locked keyring whose unlock prompt cannot be shown is a store that
// cannot be used: the stored secret stays, and nothing new is written.
TEST_F(OsKeyringStops, WhenTheKeyringIsLockedAndNeverReplaces) {
  device::OsKeyring keyring(kService);
  device::DeviceSecret before;
  std::string stored;
  if (!in_child()) {
    before = keyring.get_or_create(device_label(4));
    stored = lookup(kService, device_label(4)).secret;
    remove_entry(kService, device_label(5));
    lock_default_collection();

    auto entry = Entry::open(kService, device_label(4));
    ASSERT_TRUE(entry);
    auto locked = entry->read();
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error().kind, Kind::Unavailable);
  }

  EXPECT_EXIT(keyring.get_or_create(device_label(4)), ::testing::ExitedWithCode(101),
              "^хранилище ОС недоступно: .+\n$");
  EXPECT_EXIT(keyring.get_or_create(device_label(5)), ::testing::ExitedWithCode(101),
              "^не записать секрет устройства: .+\n$");

  unlock_default_collection();
  EXPECT_EQ(lookup(kService, device_label(4)).secret, stored);
  EXPECT_EQ(lookup(kService, device_label(5)).count, 0u);
  const auto after = keyring.get_or_create(device_label(4));
  EXPECT_EQ(std::memcmp(before.data(), after.data(), 32), 0);
}

// A bus of our own with no services on it, that the test can take away.
struct PrivateBus {
  std::string dir = [] {
    char tmpl[] = "/tmp/yarvo-bus-XXXXXX";
    return std::string(mkdtemp(tmpl));
  }();
  pid_t pid = 0;
  std::string address;

  PrivateBus() {
    const std::string config = dir + "/bus.conf";
    FILE* f = std::fopen(config.c_str(), "w");
    std::fprintf(f,
                 "<busconfig><type>session</type><listen>unix:dir=%s</listen>"
                 "<auth>EXTERNAL</auth><policy context=\"default\">"
                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                 "<allow own=\"*\"/></policy></busconfig>\n",
                 dir.c_str());
    std::fclose(f);
    int out[2];
    if (pipe(out) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      const std::string arg = "--config-file=" + config;
      execlp("dbus-daemon", "dbus-daemon", arg.c_str(), "--nofork", "--print-address=1", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    char buffer[512] = {};
    const ssize_t n = read(out[0], buffer, sizeof buffer - 1);
    close(out[0]);
    if (n > 0) address.assign(buffer, static_cast<std::size_t>(n) - 1);
  }
  void stop() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      pid = 0;
    }
  }
  ~PrivateBus() {
    stop();
    std::filesystem::remove_all(dir);
  }
};

// A closing session bus is a store that cannot be used, reported to the
// caller; it must not end the process (GDBus would raise SIGTERM).
TEST_F(OsKeyringStops, LosingTheSessionBusDoesNotEndTheProcess) {
  EXPECT_EXIT(
      {
        PrivateBus bus;
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
        // The connection stays in use, as the Secret Service proxy keeps it.
        GDBusConnection* held = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        const auto before = Entry::open(kService, "a");  // no Secret Service on this bus
        bus.stop();
        // The closing is seen by GDBus's own thread and then announced on
        // the default main context, which the window's event loop runs: wait
        // for the first (the limit is for a hang), then deliver the second.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!g_dbus_connection_is_closed(held) && std::chrono::steady_clock::now() < give_up) {
          while (g_main_context_iteration(nullptr, FALSE)) {
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const bool closed = g_dbus_connection_is_closed(held);
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        const auto after = Entry::open(kService, "a");
        std::fprintf(stderr, "still running: %d %d %s\n", before ? -1 : static_cast<int>(before.error().kind),
                     after ? -1 : static_cast<int>(after.error().kind), closed ? "closed" : "open");
        std::fflush(stderr);
        g_object_unref(held);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "still running: 0 0 closed");
}

// ---- the flows with the real store ----

using KeyringFlows = Organisation;

TEST_F(KeyringFlows, ADeletedDeviceSecretIsReplacedAndTheUnlockFails) {
  api::Client client = employee("dina");
  const std::string label = "dina@" + server.url();
  device::OsKeyring keyring(kService);
  auto enrolled = flow::enroll_device(client, label, bytes("m"), keyring, kFastKdf);
  ASSERT_TRUE(enrolled);
  ASSERT_TRUE(flow::unlock(client, label, enrolled->local_key, bytes("m"), keyring, kFastKdf));
  const std::string original = lookup(kService, label).secret;

  remove_entry(kService, label);
  EXPECT_EQ(lookup(kService, label).count, 0u);
  EXPECT_EQ(flow::unlock(client, label, enrolled->local_key, bytes("m"), keyring, kFastKdf).error(),
            api::ApiError::failed());
  const std::string replacement = lookup(kService, label).secret;
  EXPECT_EQ(replacement.size(), 44u);
  EXPECT_NE(replacement, original);
  EXPECT_EQ(flow::unlock(client, label, enrolled->local_key, bytes("m"), keyring, kFastKdf).error(),
            api::ApiError::failed());
  EXPECT_EQ(lookup(kService, label).secret, replacement);
}

}  // namespace
}  // namespace yarvo_client
