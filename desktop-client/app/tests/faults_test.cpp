// Enrollment and unlock when something around them fails: a server that breaks off, stalls, answers garbage or
// shows a certificate that does not verify; a full disk; a Secret Service that is missing or locked. Each ends in
// the fixed message or stop, loses nothing stored, and the next unlock against the working server succeeds.
// Runs under with-keyring.sh, against the reference server behind a relay that misbehaves on request.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "data_folder.hpp"
#include "enroll.hpp"
#include "settings.hpp"
#include "unlock.hpp"
#include "yarvo_testing/flow_fixture.hpp"
#include "yarvo_testing/secret_service.hpp"
#include "yarvo_testing/self_signed.hpp"
#include "yarvo_testing/temp_folder.hpp"

namespace {

using namespace yarvo_testing;
namespace session = yarvo_client_app::session;
using namespace std::chrono_literals;
using yarvo_testing::FileSizeLimit;

constexpr const char* kSecret = "Ель-шишка-7-Коридор";
constexpr const char* kAccountPassword = "account-pw";

enum class Fault {
  None,
  BreakOff,      // a reply announced with its length, broken off after a few bytes
  Stall,         // a few bytes of the reply, then nothing for longer than the client waits
  Garbage,       // 10 MiB of bytes that are no JSON, status 200
  UntrustedTls,  // a redirect to an HTTPS server whose certificate does not verify
};

// An HTTPS server with a self-signed certificate; counts the requests that got through the handshake.
class UntrustedServer {
 public:
  UntrustedServer() : http_(tls_.cert, tls_.key) {
    http_.Post(".*", [this](const httplib::Request&, httplib::Response& res) {
      ++reached_;
      res.set_content("{}", "application/json");
    });
    port_ = http_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { http_.listen_after_bind(); });
    while (!http_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~UntrustedServer() {
    http_.stop();
    thread_.join();
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  int reached() const { return reached_; }

 private:
  yarvo_testing::SelfSigned tls_;
  httplib::SSLServer http_;
  int port_ = 0;
  std::atomic<int> reached_ = 0;
  std::thread thread_;
};

// Forwards every request to the reference server, except the path that is told to fail; after forwarding a
// path with a hook, runs the hook before the reply leaves.
class Relay {
 public:
  explicit Relay(int upstream_port) : upstream_(upstream_port) {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
    http_.Get(".*", handle);
    http_.Post(".*", handle);
    port_ = http_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { http_.listen_after_bind(); });
    while (!http_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~Relay() {
    heal();
    http_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void fail(const std::string& path, Fault fault) {
    std::lock_guard lock(mutex_);
    faults_[path] = fault;
  }
  void after(const std::string& path, std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hooks_[path] = std::move(hook);
  }
  // Every path forwarded again; a stalled reply ends.
  void heal() {
    std::lock_guard lock(mutex_);
    faults_.clear();
    hooks_.clear();
    healed_ = true;
    wake_.notify_all();
  }

 private:
  void serve(const httplib::Request& req, httplib::Response& res) {
    Fault fault = Fault::None;
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      if (auto it = faults_.find(req.path); it != faults_.end()) fault = it->second;
      if (auto it = hooks_.find(req.path); it != hooks_.end()) hook = it->second;
      if (fault == Fault::Stall) healed_ = false;
    }
    switch (fault) {
      case Fault::None: {
        httplib::Client upstream("127.0.0.1", upstream_);
        httplib::Headers headers;
        if (req.has_header("Authorization")) headers.emplace("Authorization", req.get_header_value("Authorization"));
        auto reply = req.method == "GET" ? upstream.Get(req.path, headers)
                                         : upstream.Post(req.path, headers, req.body, "application/json");
        if (!reply) {
          res.status = 502;
          return;
        }
        res.status = reply->status;
        res.set_content(reply->body, "application/json");
        if (hook) hook();
        return;
      }
      case Fault::BreakOff:
        res.set_content_provider(1000, "application/json", [](std::size_t, std::size_t, httplib::DataSink& sink) {
          sink.write("{\"token\":\"", 10);
          return false;  // the connection closes here
        });
        return;
      case Fault::Stall:
        res.set_content_provider(1000, "application/json", [this](std::size_t, std::size_t, httplib::DataSink& sink) {
          sink.write("{\"token\":\"", 10);
          std::unique_lock lock(mutex_);
          wake_.wait_for(lock, 120s, [this] { return healed_; });
          return false;
        });
        return;
      case Fault::Garbage: {
        static const std::string garbage = [] {
          std::string bytes(yarvo_client::api::kMaxReplyBytes, '\0');
          std::uint32_t x = 0x9e3779b9;
          for (char& c : bytes) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            c = static_cast<char>(x);
          }
          return bytes;
        }();
        res.set_content(garbage, "application/json");
        return;
      }
      case Fault::UntrustedTls: res.set_redirect(untrusted_.url() + req.path, 307); return;
    }
  }

  int upstream_;
  UntrustedServer untrusted_;
  httplib::Server http_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool healed_ = true;
  std::map<std::string, Fault> faults_;
  std::map<std::string, std::function<void()>> hooks_;
};

// What the device keeps: both files and both credential-store entries.
struct Stored {
  std::optional<std::string> config, key;
  secret_service::Found account_password, device_secret;
  bool operator==(const Stored& o) const {
    return config == o.config && key == o.key && account_password.count == o.account_password.count &&
           account_password.secret == o.account_password.secret && device_secret.count == o.device_secret.count &&
           device_secret.secret == o.device_secret.secret;
  }
};

class Faults : public Organisation {
 protected:
  void SetUp() override {
    Organisation::SetUp();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }

  // A child of a death test runs the test body again up to its own statement; what the parent arranged (in the
  // keyring above all) must not be arranged twice, and the child must not touch the session bus before it.
  static bool in_child() { return !GTEST_FLAG_GET(internal_run_death_test).empty(); }

  // Enrolls a new employee through the relay into `dir`; gives the login.
  std::string enrolled() {
    const std::string login = "emp" + std::to_string(++users);
    EXPECT_TRUE(flow::create_user(admin, login, "employee", kAccountPassword));
    EXPECT_EQ(session::enroll(dir, relay.url(), login, kAccountPassword, kSecret, kFastKdf),
              (std::expected<void, std::string>{}));
    auto pub = flow::user_pub(admin, login);
    EXPECT_TRUE(pub);
    EXPECT_TRUE(flow::create_item(admin, "t", bytes(R"({"service":"git","login":"l","password":"p"})"),
                                  std::span(&*pub, 1)));
    return login;
  }

  Stored stored(const std::string& login) const {
    return {session::read_file(dir / "config.json"), session::read_file(dir / "key.json"),
            secret_service::lookup("yarvo", "yarvo-account-password"),
            secret_service::lookup("yarvo", login + "@" + relay.url())};
  }

  // The unlock of the enrolled device works and opens its one entry. After an enrollment that failed once it
  // had published a new key, the server lists what is granted to that key, which is nothing.
  void unlocks(std::size_t entries = 1) const {
    auto opened = session::unlock(dir, kSecret, kFastKdf);
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_EQ(opened->entries.size(), entries);
    if (entries == 1) {
      EXPECT_EQ(opened->entries[0].password, "p");
    }
  }

  Relay relay{server.port()};
  yarvo_testing::TempFolder temp{"yarvo-faults"};
  const std::filesystem::path root = temp.path();
  std::filesystem::path dir = root / "ru.zelv.yarvo.client";
  int users = 0;
};

TEST_F(Faults, AServerThatFailsAtAnyStepLeavesTheDeviceAsItWas) {
  const std::string login = enrolled();
  const Stored before = stored(login);
  ASSERT_TRUE(before.config && before.key);
  ASSERT_EQ(before.device_secret.count, 1u);
  unlocks();

  struct Case {
    const char* path;
    Fault fault;
    const char* message;
  } cases[] = {
      {"/api/v1/login", Fault::BreakOff, "Сервер недоступен или учётные данные изменились."},
      {"/api/v1/login", Fault::Garbage, "Сервер недоступен или учётные данные изменились."},
      {"/api/v1/login", Fault::UntrustedTls, "Сервер недоступен или учётные данные изменились."},
      {"/api/v1/s-srv", Fault::BreakOff, "Неверный мастер-секрет."},
      {"/api/v1/s-srv", Fault::Garbage, "Неверный мастер-секрет."},
      {"/api/v1/me/items", Fault::BreakOff, "Не удалось получить записи."},
      {"/api/v1/me/items", Fault::Garbage, "Не удалось получить записи."},
      // The one case that waits for the client's stall limit (api::kStallSeconds).
      {"/api/v1/me/items", Fault::Stall, "Не удалось получить записи."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " fault " + std::to_string(static_cast<int>(c.fault)));
    relay.fail(c.path, c.fault);
    auto failed = session::unlock(dir, kSecret, kFastKdf);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), c.message);
    relay.heal();
    EXPECT_EQ(stored(login), before);
    unlocks();
  }
}

TEST_F(Faults, AnEnrollmentThatMeetsAFailingServerStoresNothingNew) {
  const std::string login = enrolled();
  const Stored before = stored(login);
  const std::size_t published = server.count("POST /api/v1/me/pubkey");
  struct Case {
    const char* path;
    Fault fault;
    const char* message;
  } cases[] = {
      {"/api/v1/login", Fault::BreakOff, "Не удалось войти: проверьте сервер, логин и пароль."},
      {"/api/v1/login", Fault::Garbage, "Не удалось войти: проверьте сервер, логин и пароль."},
      {"/api/v1/login", Fault::UntrustedTls, "Не удалось войти: проверьте сервер, логин и пароль."},
      {"/api/v1/me/pubkey", Fault::BreakOff, "Не удалось настроить устройство."},
      {"/api/v1/s-srv", Fault::Garbage, "Не удалось настроить устройство."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " fault " + std::to_string(static_cast<int>(c.fault)));
    relay.fail(c.path, c.fault);
    EXPECT_EQ(session::enroll(dir, relay.url(), login, kAccountPassword, kSecret, kFastKdf),
              std::unexpected(std::string(c.message)));
    relay.heal();
    EXPECT_EQ(stored(login), before);
    unlocks(server.count("POST /api/v1/me/pubkey") == published ? 1 : 0);
  }
  // The s-srv case published its key before it failed; the others did not get that far.
  EXPECT_EQ(server.count("POST /api/v1/me/pubkey"), published + 1);

  // An address whose certificate does not verify, named directly: nothing at all is stored.
  UntrustedServer untrusted;
  const std::filesystem::path elsewhere = root / "other";
  EXPECT_EQ(session::enroll(elsewhere, untrusted.url(), login, kAccountPassword, kSecret, kFastKdf),
            std::unexpected(std::string("Не удалось войти: проверьте сервер, логин и пароль.")));
  EXPECT_EQ(untrusted.reached(), 0);
  EXPECT_FALSE(std::filesystem::exists(elsewhere));
  EXPECT_EQ(secret_service::lookup("yarvo", login + "@" + untrusted.url()).count, 0u);
}

// An enrollment for another account that fails after the account password was stored leaves the device that
// was enrolled before as it was: its config.json, key.json and account password together, so that its next
// unlock goes to its own server with its own password and opens its entries. On a device never enrolled, such
// a failure leaves no account password.
TEST_F(Faults, AFailedEnrollmentOfAnotherAccountLeavesTheEnrolledDeviceAsItWas) {
  const std::string login = enrolled();
  const Stored before = stored(login);
  struct Case {
    const char* what;
    const char* path;  // fails with `fault`, or null
    Fault fault;
    rlim_t file_size;  // a file-size limit during the enrollment, or 0
    const char* message;
  } cases[] = {
      {"POST /me/pubkey broken off", "/api/v1/me/pubkey", Fault::BreakOff, 0, "Не удалось настроить устройство."},
      {"POST /s-srv after the key is published", "/api/v1/s-srv", Fault::Garbage, 0,
       "Не удалось настроить устройство."},
      {"config.json cannot be written", nullptr, Fault::None, 10, "Не сохранить настройку."},
      {"config.json fits, key.json does not", nullptr, Fault::None, 100, "Не сохранить ключ."},
  };
  // The other account: another login on this server, or the same login on another server.
  ReferenceServer elsewhere;
  api::Client elsewhere_admin(elsewhere.url());
  ASSERT_TRUE(flow::bootstrap(elsewhere_admin, "Другая", "root", "root-password", admin_identity.public_key));
  ASSERT_TRUE(flow::login(elsewhere_admin, "root", "root-password"));
  ASSERT_TRUE(flow::create_user(elsewhere_admin, login, "employee", "other-pw"));
  Relay elsewhere_relay(elsewhere.port());
  for (const bool same_server : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (same_server ? ", another login" : ", the same login elsewhere"));
      Relay& via = same_server ? relay : elsewhere_relay;
      std::string other = login;
      if (same_server) {
        other = "other" + std::to_string(++users);
        ASSERT_TRUE(flow::create_user(admin, other, "employee", "other-pw"));
      }
      if (c.path != nullptr) via.fail(c.path, c.fault);
      {
        std::optional<FileSizeLimit> limit;
        if (c.file_size != 0) limit.emplace(c.file_size);
        EXPECT_EQ(session::enroll(dir, via.url(), other, "other-pw", kSecret, kFastKdf),
                  std::unexpected(std::string(c.message)));
      }
      via.heal();
      EXPECT_EQ(stored(login), before);
      unlocks();
    }
  }

  secret_service::remove_entry("yarvo", "yarvo-account-password");
  const std::filesystem::path fresh = root / "fresh";
  const std::string other = "other" + std::to_string(++users);
  ASSERT_TRUE(flow::create_user(admin, other, "employee", "other-pw"));
  relay.fail("/api/v1/s-srv", Fault::Garbage);
  EXPECT_EQ(session::enroll(fresh, relay.url(), other, "other-pw", kSecret, kFastKdf),
            std::unexpected(std::string("Не удалось настроить устройство.")));
  EXPECT_EQ(secret_service::lookup("yarvo", "yarvo-account-password").count, 0u);
  EXPECT_FALSE(session::is_enrolled(fresh));
}

// A data folder on a file system of 4 KiB, mounted in a mount namespace of a child process and reached through
// that process's root. Needs the right to mount; skipped without it.
class SmallDisk {
 public:
  SmallDisk(const std::filesystem::path& mount_point, const char* size) {
    std::filesystem::create_directories(mount_point);
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      dup2(ready[1], STDOUT_FILENO);
      const std::string script = "mount -t tmpfs -o size=" + std::string(size) + ",mode=0700 tmpfs '" +
                                 mount_point.string() + "' && echo ready && exec sleep 600";
      execlp("unshare", "unshare", "--mount", "--propagation", "private", "sh", "-c", script.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ready[1]);
    char buffer[8] = {};
    mounted_ = pid_ > 0 && read(ready[0], buffer, 5) == 5 && std::string(buffer) == "ready";
    close(ready[0]);
    if (mounted_) path_ = "/proc/" + std::to_string(pid_) + "/root" + mount_point.string();
  }
  ~SmallDisk() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  pid_t pid_ = -1;
  bool mounted_ = false;
  std::filesystem::path path_;
};

TEST_F(Faults, AFullDiskLeavesTheEarlierFilesWhole) {
  {
    // One page: config.json fits, key.json does not, and neither is renamed into place.
    SmallDisk disk(root / "one-page", "4k");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a file system here (needs root and unshare)";
    const std::filesystem::path data = disk.path() / "ru.zelv.yarvo.client";
    const std::string login = "emp" + std::to_string(++users);
    ASSERT_TRUE(flow::create_user(admin, login, "employee", kAccountPassword));
    EXPECT_EQ(session::enroll(data, relay.url(), login, kAccountPassword, kSecret, kFastKdf),
              std::unexpected(std::string("Не сохранить ключ.")));
    EXPECT_FALSE(session::is_enrolled(data));
    EXPECT_TRUE(std::filesystem::is_empty(data));  // no temporary file left
  }
  // Two pages, both taken by an enrolled device: a new enrollment cannot even write config.json.
  SmallDisk disk(root / "two-pages", "8k");
  ASSERT_TRUE(disk.mounted());
  dir = disk.path() / "ru.zelv.yarvo.client";
  const std::string login = enrolled();
  const Stored before = stored(login);
  ASSERT_TRUE(before.key);
  EXPECT_EQ(session::enroll(dir, relay.url(), login, kAccountPassword, kSecret, kFastKdf),
            std::unexpected(std::string("Не сохранить настройку.")));
  EXPECT_EQ(stored(login), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2);
  unlocks(0);
}

TEST_F(Faults, ALockedCollectionIsAStoreThatCannotBeUsed) {
  const std::string login = enrolled();
  const Stored before = stored(login);
  const std::size_t logins = server.count("POST /api/v1/login");
  const std::size_t published = server.count("POST /api/v1/me/pubkey");
  secret_service::lock_default_collection();
  EXPECT_EQ(session::unlock(dir, kSecret, kFastKdf).error(), "Не найдены учётные данные устройства.");
  EXPECT_EQ(server.count("POST /api/v1/login"), logins);
  EXPECT_EQ(session::enroll(dir, relay.url(), login, kAccountPassword, kSecret, kFastKdf),
            std::unexpected(std::string("Не сохранить учётные данные в хранилище ОС.")));
  EXPECT_EQ(server.count("POST /api/v1/me/pubkey"), published);
  secret_service::unlock_default_collection();
  EXPECT_EQ(stored(login), before);
  unlocks();
}

TEST_F(Faults, WithoutASessionBusUnlockAndEnrollmentAnswerTheirMessages) {
  std::string login;
  Stored before;
  std::size_t logins = 0, published = 0;
  if (!in_child()) {
    login = enrolled();
    before = stored(login);
    logins = server.count("POST /api/v1/login");
    published = server.count("POST /api/v1/me/pubkey");
    setenv("YARVO_FAULTS_DATA_DIR", dir.c_str(), 1);
    setenv("YARVO_FAULTS_LOGIN", login.c_str(), 1);
  }
  // The child talks to this process's relay and server; it is the one without a bus.
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        const std::filesystem::path data = std::getenv("YARVO_FAULTS_DATA_DIR");
        const auto config = session::read_config(session::read_file(data / "config.json").value_or(""));
        auto unlocked = session::unlock(data, kSecret, kFastKdf);
        auto enrolled = session::enroll(data, config ? config->server : "", std::getenv("YARVO_FAULTS_LOGIN"),
                                        kAccountPassword, kSecret, kFastKdf);
        std::fprintf(stderr, "%s|%s\n", unlocked ? "unlocked" : unlocked.error().c_str(),
                     enrolled ? "enrolled" : enrolled.error().c_str());
        std::fflush(stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      "^Не найдены учётные данные устройства.\\|Не сохранить учётные данные в хранилище ОС.\n$");
  // Unlock sent nothing; enrollment logged in, then stopped before it published a key.
  EXPECT_EQ(server.count("POST /api/v1/login"), logins + 1);
  EXPECT_EQ(server.count("POST /api/v1/me/pubkey"), published);
  EXPECT_EQ(stored(login), before);
  unlocks();
}

// The collection locks between the account password and the device secret: the device-secret store stops the
// program, and replaces nothing.
TEST_F(Faults, ACollectionLockedUnderTheDeviceSecretStopsTheProgramAndReplacesNothing) {
  std::string login;
  Stored before;
  if (!in_child()) {
    login = enrolled();
    before = stored(login);
    setenv("YARVO_FAULTS_DATA_DIR", dir.c_str(), 1);
    setenv("YARVO_FAULTS_LOGIN", login.c_str(), 1);
    relay.after("/api/v1/login", [] { secret_service::lock_default_collection(); });
  }
  EXPECT_EXIT((void)session::unlock(std::getenv("YARVO_FAULTS_DATA_DIR"), kSecret, kFastKdf),
              ::testing::ExitedWithCode(101), "^хранилище ОС недоступно: .+\n$");
  if (!in_child()) {
    relay.heal();
    secret_service::unlock_default_collection();
    EXPECT_EQ(stored(login), before);
    unlocks();
    // Enrolling again: the key is published, then the collection locks before the device secret is read.
    server.on_publish([](const std::string&, const yarvo_testing::Key&) { secret_service::lock_default_collection(); });
  }
  EXPECT_EXIT((void)session::enroll(
                  std::getenv("YARVO_FAULTS_DATA_DIR"),
                  session::read_config(*session::read_file(std::filesystem::path(std::getenv("YARVO_FAULTS_DATA_DIR")) /
                                                           "config.json"))
                      ->server,
                  std::getenv("YARVO_FAULTS_LOGIN"), kAccountPassword, kSecret, kFastKdf),
              ::testing::ExitedWithCode(101), "^хранилище ОС недоступно: .+\n$");
  server.on_publish(nullptr);
  secret_service::unlock_default_collection();
  EXPECT_EQ(stored(login), before);
  unlocks(0);
}

}  // namespace
