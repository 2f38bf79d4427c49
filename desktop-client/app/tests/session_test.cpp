// Enrollment and unlock end to end: the reference vault server on loopback, the real Secret Service of a
// private D-Bus session (with-keyring.sh) and a temporary data folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "data_folder.hpp"
#include "enroll.hpp"
#include "settings.hpp"
#include "unlock.hpp"
#include "yarvo_platform/credential_store.hpp"
#include "yarvo_testing/flow_fixture.hpp"
#include "yarvo_testing/secret_service.hpp"
#include "yarvo_testing/temp_folder.hpp"

namespace {

using namespace yarvo_client_app;
using namespace yarvo_testing;
using yarvo_client_app::session::Config;
using yarvo_testing::FileSizeLimit;
namespace session = yarvo_client_app::session;

// Default master secret for every enroll and unlock below; enrollment accepts it, unlike the blank
// and login-plus-digits secrets refused in the refusal test.
constexpr const char* kSecret = "Ель-шишка-7-Коридор";

// Each test gets its own temporary root; the data folder lies two levels under it, so enrollment
// has to create both `config` and the folder itself. `server` and `admin` are used here but not
// declared here.
class Session : public Organisation {
 protected:
  // The Secret Service session outlives a single test, so the fixed account-password entry is
  // removed first; tests that expect a count of 0 after a refusal would otherwise see an earlier
  // test's entry.
  void SetUp() override {
    Organisation::SetUp();
    secret_service::remove_entry("yarvo", "yarvo-account-password");
  }

  // A new employee with a fresh login and password; gives the login.
  std::string new_employee(const std::string& password = "account-pw") {
    // Pre-increment makes the first login "emp1", then "emp2", and so on, unique within a test.
    std::string login = "emp" + std::to_string(++users);
    // EXPECT rather than ASSERT, so a failed creation still returns the login and the later enroll
    // shows the failure through its own message.
    EXPECT_TRUE(flow::create_user(admin, login, "employee", password));
    return login;
  }

  std::expected<void, std::string> enroll(const std::string& login, const std::string& password = "account-pw",
                                          const std::string& secret = kSecret) {
    // The same kFastKdf argument is passed to unlock below, so enroll and unlock run with matching
    // derivation settings.
    return session::enroll(dir, server.url(), login, password, secret, kFastKdf);
  }

  std::expected<session::Unlocked, std::string> unlock(const std::string& secret = kSecret) {
    return session::unlock(dir, secret, kFastKdf);
  }

  // Issues `payload` to the employee's published key.
  std::int64_t issue(const std::string& login, const std::string& payload) {
    // The item is encrypted to exactly one recipient, the key the server holds for `login` after
    // enrollment published it.
    auto pub = flow::user_pub(admin, login);
    EXPECT_TRUE(pub);
    auto id = flow::create_item(admin, "t", bytes(payload), std::span(&*pub, 1));
    EXPECT_TRUE(id);
    // On a failed creation the id is 0, so the test goes on and fails at its comparisons.
    return id.value_or(0);
  }

  // The device secret's label joins login and server URL as given: for "emp1" it is "emp1@"
  // followed by the URL. A trailing slash therefore names another entry (last test).
  std::string account_label(const std::string& login) const { return login + "@" + server.url(); }
  // Counts key publications seen by the server; tests compare it before and after to prove a
  // refusal published nothing.
  std::size_t published() const { return server.count("POST /api/v1/me/pubkey"); }

  yarvo_testing::TempFolder temp{"yarvo-session"};
  const std::filesystem::path root = temp.path();
  const std::filesystem::path dir = root / "config" / "ru.zelv.yarvo.client";
  int users = 0;
};

// Checks the whole chain: files with private modes, both Secret Service entries, one publication,
// then unlocks with no items and with two.
TEST_F(Session, EnrollsStoresWhatUnlockNeedsAndUnlocks) {
  const std::string login = new_employee();
  ASSERT_EQ(enroll(login), (std::expected<void, std::string>{}));
  EXPECT_TRUE(session::is_enrolled(dir));
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(root / "config"), 0700u);
  EXPECT_EQ(mode_of(dir / "config.json"), 0600u);
  EXPECT_EQ(mode_of(dir / "key.json"), 0600u);
  // config.json is compact, with server before login and nothing else.
  EXPECT_EQ(session::read_file(dir / "config.json"),
            R"({"server":")" + server.url() + R"(","login":")" + login + "\"}");
  auto key = session::read_key_file(session::read_file(dir / "key.json").value_or(""));
  ASSERT_TRUE(key && flow::LocalKey::from_json(*key));
  // The account password sits under a fixed label and the device secret under the per-account
  // label; the latter has exactly one entry.
  EXPECT_EQ(secret_service::lookup("yarvo", "yarvo-account-password").secret, "account-pw");
  EXPECT_EQ(secret_service::lookup("yarvo", account_label(login)).count, 1u);
  EXPECT_EQ(published(), 1u);

  // Unlocking before anything is issued succeeds with an empty list rather than failing.
  auto empty = unlock();
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->entries.empty());

  const std::int64_t a = issue(login, R"({"service":"почта","login":"ivan","password":"p1"})");
  const std::int64_t b = issue(login, "bare-password");
  auto opened = unlock();
  ASSERT_TRUE(opened) << opened.error();
  // Entries come back in issue order: a JSON payload is split into its members, while a payload
  // that is not JSON becomes the password with empty service and login.
  EXPECT_EQ(opened->entries, (std::vector<EntryView>{{a, "почта", "ivan", "p1"}, {b, "", "", "bare-password"}}));
  // The identity opened from key.json is the one the server published, so unlock decrypts with the
  // enrolled key.
  EXPECT_EQ(opened->identity.public_key, flow::user_pub(admin, login).value());
}

TEST_F(Session, EnrollmentRefusalsLeaveNothingPublished) {
  const std::string login = new_employee();
  // A secret of spaces and one built from the login are both refused before any network step, as
  // the next count shows.
  EXPECT_EQ(enroll(login, "account-pw", "      ").error(),
            "Мастер-секрет слишком слабый. Сделайте длиннее и не используйте очевидное.");
  EXPECT_EQ(enroll(login, "account-pw", login + "123").error(),
            "Мастер-секрет слишком слабый. Сделайте длиннее и не используйте очевидное.");
  // Only one login request in total: neither weak-secret attempt reached the server.
  EXPECT_EQ(server.count("POST /api/v1/login"), 1u);  // the administrator's own
  EXPECT_EQ(enroll(login, "wrong").error(), "Не удалось войти: проверьте сервер, логин и пароль.");
  // An address where the reference server does not listen gets the same message as a wrong
  // password, so the user is not told which of the two went wrong.
  EXPECT_EQ(session::enroll(dir, "http://127.0.0.1:9", login, "account-pw", kSecret, kFastKdf).error(),
            "Не удалось войти: проверьте сервер, логин и пароль.");
  // No refusal created even the parent folder: the checks happen before anything touches the disk.
  EXPECT_FALSE(std::filesystem::exists(root / "config"));
  EXPECT_EQ(published(), 0u);
  EXPECT_EQ(secret_service::lookup("yarvo", "yarvo-account-password").count, 0u);
  EXPECT_EQ(secret_service::lookup("yarvo", account_label(login)).count, 0u);
}

TEST_F(Session, LocalFailuresComeBeforeTheKeyIsPublishedAndASecondEnrollmentWorks) {
  const std::string login = new_employee();
  // A data folder under a file cannot be created.
  std::ofstream(root / "config").flush();
  EXPECT_EQ(enroll(login).error(), "Нет доступа к каталогу данных.");
  EXPECT_EQ(published(), 0u);
  EXPECT_EQ(secret_service::lookup("yarvo", "yarvo-account-password").count, 0u);
  EXPECT_FALSE(session::is_enrolled(dir));
  // Removed so the final enrollment in this test can create the folder.
  std::filesystem::remove(root / "config");

  // An account password longer than the store takes (1280 UTF-16 code units).
  const std::string long_password(1281, 'p');
  // The server accepts this password; only the credential store refuses it.
  const std::string other = new_employee(long_password);
  EXPECT_EQ(enroll(other, long_password).error(), "Не сохранить учётные данные в хранилище ОС.");
  EXPECT_EQ(published(), 0u);
  EXPECT_FALSE(session::is_enrolled(dir));
  // The store refusal wrote no files, so unlock sees an unenrolled device.
  EXPECT_EQ(unlock().error(), "Устройство не настроено.");

  // The first employee enrolls now, and the count of 1 shows that the two failures above published
  // nothing.
  ASSERT_TRUE(enroll(login));
  EXPECT_EQ(published(), 1u);
  EXPECT_TRUE(unlock());
}

// A data folder that exists already: the user's own is set to 0700 and keeps the user's files beside the two
// (backups under names a person would choose), the folders above it as they were; another user's is refused
// before anything is stored or published, and left as it is.
TEST_F(Session, AnExistingDataFolderIsMadeTheUsersAloneOrRefusedBeforeAnythingIsPublished) {
  const std::string login = new_employee();
  std::filesystem::create_directories(dir);
  ASSERT_EQ(::chmod((root / "config").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  ASSERT_TRUE(enroll(login));
  // Only the data folder is tightened to 0700; its parent keeps the 0755 set above.
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(root / "config"), 0755u);
  const std::string config = *session::read_file(dir / "config.json");
  const std::string key = *session::read_file(dir / "key.json");
  for (const char* name : {".key.json.backup", ".config.json.before", ".key.json.a1B2c3", "key.json.old"})
    std::filesystem::copy_file(dir / (name[1] == 'c' ? "config.json" : "key.json"), dir / name);
  // A second enrollment over existing files must leave the user's copies byte for byte.
  ASSERT_TRUE(enroll(login));
  EXPECT_EQ(session::read_file(dir / ".key.json.backup"), key);
  EXPECT_EQ(session::read_file(dir / ".key.json.a1B2c3"), key);
  EXPECT_EQ(session::read_file(dir / "key.json.old"), key);
  EXPECT_EQ(session::read_file(dir / ".config.json.before"), config);
  // Six entries: the two files plus four copies, so no temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 6);
  EXPECT_TRUE(unlock());

  // Changing a folder's owner needs root; the rest of the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  const std::filesystem::path theirs = root / "theirs";
  std::filesystem::create_directory(theirs);
  ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  const std::string other = new_employee("other-pw");
  // The earlier enrollment in this test stored the account password; it is removed so the count
  // check below proves the refusal stored nothing.
  secret_service::remove_entry("yarvo", "yarvo-account-password");
  // Taken as a baseline because this test has already published once.
  const std::size_t before = published();
  EXPECT_EQ(session::enroll(theirs, server.url(), other, "other-pw", kSecret, kFastKdf).error(),
            "Нет доступа к каталогу данных.");
  EXPECT_EQ(published(), before);
  EXPECT_EQ(secret_service::lookup("yarvo", "yarvo-account-password").count, 0u);
  EXPECT_EQ(secret_service::lookup("yarvo", account_label(other)).count, 0u);
  // The refused folder is neither written into nor re-moded.
  EXPECT_TRUE(std::filesystem::is_empty(theirs));
  EXPECT_EQ(mode_of(theirs), 0777u);
}

TEST_F(Session, AFailedFileWriteLeavesTheDeviceToSetUpAgainAndTheEarlierKeyWhole) {
  const std::string login = new_employee();
  {
    // The limit applies only while it is in scope; the first file written is already too big, so
    // the config message comes back.
    FileSizeLimit limit(10);
    EXPECT_EQ(enroll(login).error(), "Не сохранить настройку.");
  }
  EXPECT_FALSE(session::is_enrolled(dir));
  {
    // config.json fits, key.json does not: neither is renamed into place.
    FileSizeLimit limit(100);
    EXPECT_EQ(enroll(login).error(), "Не сохранить ключ.");
  }
  EXPECT_FALSE(session::is_enrolled(dir));
  // The folder was created, but no temporary file was left in it.
  EXPECT_TRUE(std::filesystem::is_empty(dir));  // no temporary file left

  ASSERT_TRUE(enroll(login));
  const auto earlier = session::read_file(dir / "key.json");
  ASSERT_TRUE(earlier);
  {
    FileSizeLimit limit(100);
    EXPECT_EQ(enroll(login).error(), "Не сохранить ключ.");
  }
  // A failed re-enrollment keeps the earlier key.json unchanged.
  EXPECT_EQ(session::read_file(dir / "key.json"), earlier);
  ASSERT_TRUE(enroll(login));
  // A successful re-enrollment writes a different key, and the unlock that follows shows the
  // stored credentials match it.
  EXPECT_NE(session::read_file(dir / "key.json"), earlier);
  EXPECT_TRUE(unlock());
}

TEST_F(Session, UnlockRefusesWhatItCannotReadBeforeAnyRequest) {
  const std::string login = new_employee();
  EXPECT_EQ(unlock().error(), "Устройство не настроено.");
  ASSERT_TRUE(enroll(login));
  // Baseline for proving that none of the unreadable cases below sent a login request.
  const std::size_t logins = server.count("POST /api/v1/login");
  const std::string config = *session::read_file(dir / "config.json");
  const std::string key = *session::read_file(dir / "key.json");

  struct Case {
    std::string config, key, message;
  } cases[] = {
      {"", key, "Повреждена настройка."},
      {R"({"server":null,"login":"l"})", key, "Повреждена настройка."},
      {config, "", "Повреждён ключ."},
      {config, R"({"ct":"","nonce":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","salt":"AAAAAAAAAAAAAAAAAAAA"})",
       "Повреждён ключ."},  // a salt of 15 bytes
  };
  // Each case rewrites both files, so the message depends only on that case; damage to config.json
  // and to key.json give different messages.
  for (const auto& k : cases) {
    ASSERT_TRUE(write_text(dir / "config.json", k.config));
    ASSERT_TRUE(write_text(dir / "key.json", k.key));
    EXPECT_EQ(unlock().error(), k.message) << k.config << " " << k.key;
  }
  // Both files are restored before key.json is replaced by a folder, so that is the only fault.
  ASSERT_TRUE(write_text(dir / "config.json", config));
  ASSERT_TRUE(write_text(dir / "key.json", key));
  std::filesystem::remove(dir / "key.json");
  std::filesystem::create_directory(dir / "key.json");
  // A folder in place of key.json yields no content when read, which unlock reports as not set up
  // rather than as a damaged key.
  EXPECT_EQ(unlock().error(), "Устройство не настроено.");
  std::filesystem::remove(dir / "key.json");
  ASSERT_TRUE(write_text(dir / "key.json", key));

  // A FIFO in place of either file is answered at once, and the next unlock works again.
  for (const char* name : {"config.json", "key.json"}) {
    const std::string content = *session::read_file(dir / name);
    std::filesystem::remove(dir / name);
    ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0);
    EXPECT_EQ(yarvo_testing::without_waiting_on(dir / name, [&] { return unlock(); }).error(),
              "Устройство не настроено.")
        << name;
    // The original content is written back so the next iteration and the final unlock start from
    // good files.
    std::filesystem::remove(dir / name);
    ASSERT_TRUE(write_text(dir / name, content));
  }
  // Every failure so far was found locally, before any request.
  EXPECT_EQ(server.count("POST /api/v1/login"), logins);
  // A successful unlock does log in; its count becomes the new baseline.
  ASSERT_TRUE(unlock());
  const std::size_t after = server.count("POST /api/v1/login");

  secret_service::remove_entry("yarvo", "yarvo-account-password");
  EXPECT_EQ(unlock().error(), "Не найдены учётные данные устройства.");
  // A missing account password stops unlock before it logs in.
  EXPECT_EQ(server.count("POST /api/v1/login"), after);
}

TEST_F(Session, UnlockFailuresAfterLogin) {
  const std::string login = new_employee();
  ASSERT_TRUE(enroll(login));
  const std::size_t s_srv = server.count("POST /api/v1/s-srv");
  EXPECT_EQ(unlock("Другой-мастер-секрет-9").error(), "Неверный мастер-секрет.");
  // A wrong master secret is found only after exactly one server-secret request, so that request
  // comes before the key is opened.
  EXPECT_EQ(server.count("POST /api/v1/s-srv"), s_srv + 1);

  // The account password no longer matches the server's.
  auto entry = yarvo_platform::credential_store::Entry::open("yarvo", "yarvo-account-password");
  // Overwrites the stored account password through the platform store, so the server rejects the
  // next login.
  ASSERT_TRUE(entry && entry->write("changed-on-the-server"));
  EXPECT_EQ(unlock().error(), "Сервер недоступен или учётные данные изменились.");
  // Putting the right password back makes unlock succeed again, so the failure above depended only
  // on that password.
  ASSERT_TRUE(entry->write("account-pw"));
  ASSERT_TRUE(unlock());

  // A deleted device secret is replaced by a new one, which the wrapped key does not open.
  secret_service::remove_entry("yarvo", account_label(login));
  EXPECT_EQ(unlock().error(), "Неверный мастер-секрет.");
  // The failed unlock created exactly one new device-secret entry.
  EXPECT_EQ(secret_service::lookup("yarvo", account_label(login)).count, 1u);
  // A second unlock still fails the same way; the replaced device secret does not bring back the
  // old one.
  EXPECT_EQ(unlock().error(), "Неверный мастер-секрет.");
}

// Every text of the setup form as the shell hands it over (its escapes decoded: a NUL, non-characters), empty,
// very long and at the credential store's limits: each ends in success or in a step's message, never in a stop.
// A label the store cannot keep fails the device step before anything is stored or published.
TEST_F(Session, NothingTypedIntoTheSetupFormStopsTheProgram) {
  // The length argument keeps the NUL; the one-argument constructor would stop at it and give an
  // empty string.
  const std::string nul("\0", 1);
  const std::string non_characters = "\xEF\xBF\xBE\xEF\xB7\x90\xF4\x8F\xBF\xBF";  // U+FFFE U+FDD0 U+10FFFF
  const std::string url = server.url();
  auto fresh = [&](const std::string& rest = "") { return "emp" + std::to_string(++users) + rest; };
  // A login whose label (login "@" server) has exactly `bytes` bytes.
  auto label_of = [&](std::size_t bytes) {
    std::string login = fresh();
    login.resize(bytes - 1 - url.size(), 'x');
    return login;
  };
  std::string cyrillic = fresh();
  // Each "л" takes two bytes in UTF-8, so the login is over 600 bytes and its label exceeds the
  // store's 513.
  for (int i = 0; i < 300; ++i) cyrillic += "л";
  constexpr const char* kLogin = "Не удалось войти: проверьте сервер, логин и пароль.";
  constexpr const char* kDevice = "Не удалось настроить устройство.";
  constexpr const char* kStore = "Не сохранить учётные данные в хранилище ОС.";
  constexpr const char* kWeak = "Мастер-секрет слишком слабый. Сделайте длиннее и не используйте очевидное.";
  const std::string pw = "account-pw", ms = kSecret;
  struct Case {
    const char* what;
    std::string server, login, password, secret;
    const char* message;    // null: enrolled, and the same secret unlocks
    bool on_server = true;  // the server knows the login
  } cases[] = {
      {"empty server", "", fresh(), pw, ms, kLogin},
      {"server with a NUL", url + nul, fresh(), pw, ms, kLogin},
      {"server with non-characters", url + "/" + non_characters, fresh(), pw, ms, kLogin},
      {"server made long by trailing slashes", url + std::string(600, '/'), fresh(), pw, ms, kDevice},
      {"server of 100,000 trailing slashes", url + std::string(100000, '/'), fresh(), pw, ms, kDevice},
      {"empty login", url, "", pw, ms, kLogin, false},
      {"label at the store's 513 bytes", url, label_of(513), pw, ms, nullptr},
      {"label one byte over", url, label_of(514), pw, ms, kDevice},
      {"long Cyrillic login", url, cyrillic, pw, ms, kDevice},
      {"login with a NUL", url, fresh(nul + "x"), pw, ms, kDevice},
      {"login of non-characters", url, fresh(non_characters), pw, ms, nullptr},
      {"empty account password", url, fresh(), "", ms, kLogin},
      {"account password of the store's 1280 units", url, fresh(), std::string(1278, 'p') + "\xF0\x9F\x94\x91", ms,
       nullptr},
      {"account password of 100,000 bytes", url, fresh(), std::string(100000, 'p'), ms, kStore},
      {"account password with a NUL", url, fresh(), "pw" + nul + "x", ms, nullptr},
      {"account password of non-characters", url, fresh(), non_characters, ms, nullptr},
      {"empty master secret", url, fresh(), pw, "", kWeak},
      {"master secret of 100,000 bytes", url, fresh(), pw, ms + std::string(100000, 'z'), nullptr},
      {"master secret with a NUL", url, fresh(), pw, ms + nul + "x", nullptr},
      {"master secret of non-characters", url, fresh(), pw, ms + non_characters, nullptr},
  };
  // For each case: create the server user, clear the account password, enroll, then check either a
  // refusal that left nothing behind or a round trip through config.json and unlock.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty password the server does not take: that employee signs up with another.
    if (c.on_server) {
      ASSERT_TRUE(flow::create_user(admin, c.login, "employee", c.password.empty() ? "other" : c.password));
    }
    // A successful earlier case stored an account password; without this the zero-count check
    // after a refusal would fail.
    secret_service::remove_entry("yarvo", "yarvo-account-password");
    const std::size_t before = published();
    auto enrolled = session::enroll(dir, c.server, c.login, c.password, c.secret, kFastKdf);
    if (c.message != nullptr) {
      ASSERT_FALSE(enrolled);
      EXPECT_EQ(enrolled.error(), c.message);
      EXPECT_EQ(published(), before);
      EXPECT_FALSE(std::filesystem::exists(dir / "config.json"));
      EXPECT_EQ(secret_service::lookup("yarvo", "yarvo-account-password").count, 0u);
      const std::string label = c.login + "@" + c.server;
      // A label holding a NUL is not looked up; only the NUL-free labels are checked for absence.
      if (label.find('\0') == std::string::npos) {
        EXPECT_EQ(secret_service::lookup("yarvo", label).count, 0u);
      }
      // Each case starts with no data folder, which the config.json existence check above relies
      // on.
      std::filesystem::remove_all(dir);
      continue;
    }
    ASSERT_EQ(enrolled, (std::expected<void, std::string>{}));
    EXPECT_EQ(published(), before + 1);
    // Server and login are kept exactly as typed, including non-characters.
    EXPECT_EQ(session::read_config(*session::read_file(dir / "config.json")), (Config{c.server, c.login}));
    auto opened = unlock(c.secret);
    EXPECT_TRUE(opened) << opened.error();
    if (const std::size_t cut = c.secret.find('\0'); cut != std::string::npos) {
      // The secret is taken whole: its part before the NUL is another secret.
      EXPECT_EQ(unlock(c.secret.substr(0, cut)).error(), "Неверный мастер-секрет.");
    }
    std::filesystem::remove_all(dir);
  }
}

// A label the credential store cannot keep may still stand in a config.json written by hand: unlock answers the
// device step's message after logging in, asks for no server secret and creates no device secret. The master
// secret, the one text unlock takes, gives the same message whatever it holds.
TEST_F(Session, AStoredLabelTheStoreCannotKeepFailsItsUnlockStep) {
  ASSERT_TRUE(enroll(new_employee()));
  const std::string config = *session::read_file(dir / "config.json");
  const std::string url = server.url();
  // The three-byte constructor keeps the NUL inside the second login.
  for (const std::string& login : {std::string(600, 'x'), std::string("a\0b", 3)}) {
    ASSERT_TRUE(flow::create_user(admin, login, "employee", "account-pw"));
    // Writes a config.json by hand with a login that enrollment would refuse.
    ASSERT_TRUE(write_text(dir / "config.json", session::write_config({url, login})));
    const std::size_t logins = server.count("POST /api/v1/login"), s_srv = server.count("POST /api/v1/s-srv");
    // Unlock logs in (one more request) but sends no server-secret request before failing.
    EXPECT_EQ(unlock().error(), "Неверный мастер-секрет.");
    EXPECT_EQ(server.count("POST /api/v1/login"), logins + 1);
    EXPECT_EQ(server.count("POST /api/v1/s-srv"), s_srv);
  }
  // No device-secret entry was created for the over-long label.
  EXPECT_EQ(secret_service::lookup("yarvo", std::string(600, 'x') + "@" + url).count, 0u);

  // The original config.json is restored, so only the master secret varies in the loop below.
  ASSERT_TRUE(write_text(dir / "config.json", config));
  for (const std::string& secret :
       {std::string(), std::string(100000, 's'), std::string(kSecret) + '\0', std::string(kSecret) + "\xEF\xBF\xBF"}) {
    EXPECT_EQ(unlock(secret).error(), "Неверный мастер-секрет.");
  }
  // The right secret still unlocks, so none of the wrong attempts changed what is stored.
  EXPECT_TRUE(unlock());
}

TEST_F(Session, TrailingSlashNamesAnotherDeviceSecret) {
  const std::string login = new_employee();
  // The URL with a trailing slash is stored as typed and used in the device-secret label.
  ASSERT_TRUE(session::enroll(dir, server.url() + "/", login, "account-pw", kSecret, kFastKdf));
  EXPECT_EQ(session::read_config(*session::read_file(dir / "config.json")), (Config{server.url() + "/", login}));
  EXPECT_EQ(secret_service::lookup("yarvo", account_label(login) + "/").count, 1u);
  // The label without the slash has no entry; the two URLs are not treated as the same.
  EXPECT_EQ(secret_service::lookup("yarvo", account_label(login)).count, 0u);
  // Unlock takes the server from config.json, so it finds the entry whose label ends in the slash.
  EXPECT_TRUE(unlock());
}

}  // namespace
