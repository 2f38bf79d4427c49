// The program end to end, driven as a person would: the real yarvo_client_app in a private X display with a
// window manager and a fresh keyring (window/run.sh --keyring), the reference vault server on loopback, and
// only keystrokes and clicks sent through the X server. What the window shows is read back from the screen
// (text recognition of a screenshot), the rest from the data folder, the keyring, the clipboard and the
// server's request counts. A screenshot of every step is kept in test-artifacts/e2e.
#include <gtest/gtest.h>
#include <gdk/gdk.h>
#include <glib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "window_harness.hpp"
#include "yarvo_client/admin.hpp"
#include "yarvo_client/device.hpp"
#include "yarvo_client/flow.hpp"
#include "yarvo_testing/reference_server.hpp"
#include "yarvo_testing/secret_service.hpp"

namespace {

using namespace yarvo_testing;
namespace fs = std::filesystem;
namespace flow = yarvo_client::flow;
using Clock = std::chrono::steady_clock;

// Typed through xdotool, so ASCII only.
constexpr const char* kLogin = "ivanova";
constexpr const char* kAccountPassword = "konto-Pw-31";
constexpr const char* kWeakSecret = "12345";
constexpr const char* kSecret = "Kedr-Lampa-Sever-2046";
constexpr const char* kWrongSecret = "Kedr-Lampa-Sever-2047";

struct Sample {
  const char* service;
  const char* login;
  const char* password;
};

// Issued in this order; the list shows them so.
constexpr Sample kSamples[] = {
    {"Почта", "ivanova@example.org", "Melnica-5521"},
    {"Gitea", "ivanova", "Vesna-Tropa-8834"},
    {"VPN", "ivanova.vpn", "Luna-Rechka-1290"},
};

const fs::path kArtifacts = fs::path(YARVO_TEST_ARTIFACTS) / "e2e";

// Generous: a slow machine pays for the page's start and for every key derivation of the device's costs.
constexpr auto kScreenTimeout = 120s;

// `text` in lower case (Unicode case folding), for comparing what the screen shows.
std::string folded(std::string_view text) {
  gchar* f = g_utf8_casefold(text.data(), static_cast<gssize>(text.size()));
  std::string out = f;
  g_free(f);
  return out;
}

// The text of the screen between `area`'s corners, as text recognition reads it from a screenshot enlarged
// three times; lower case, runs of white space as one space.
std::string text_in(const Rect& area) {
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, area.x, area.y, area.width, area.height);
  if (shot == nullptr) return {};
  GdkPixbuf* large = gdk_pixbuf_scale_simple(shot, area.width * 3, area.height * 3, GDK_INTERP_BILINEAR);
  g_object_unref(shot);
  const fs::path file = fs::temp_directory_path() / ("yarvo-e2e-reading-" + std::to_string(getpid()) + ".png");
  const bool saved = large != nullptr && gdk_pixbuf_save(large, file.c_str(), "png", nullptr, nullptr);
  if (large != nullptr) g_object_unref(large);
  const std::string raw = saved ? run_tool("tesseract " + file.string() + " stdout -l rus+eng --psm 4") : "";
  fs::remove(file);
  std::string out;
  for (const char c : folded(raw)) {
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') out += c;
    else if (!out.empty() && out.back() != ' ') out += ' ';
  }
  return out;
}

// Screenshots and text recognition read the X screen through GDK. The recognition runs on one thread: a
// thread pool of its own competes with the program on a small machine and only slows both down.
void prepare_screen_reading() {
  ASSERT_TRUE(gdk_init_check(nullptr, nullptr));
  g_setenv("OMP_THREAD_LIMIT", "1", TRUE);
}

// The pixels of `area` as they are now.
std::vector<std::uint8_t> pixels_of(const Rect& area) {
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), area.x, area.y, area.width, area.height);
  if (shot == nullptr) return {};
  std::vector<std::uint8_t> out;
  const int rows = gdk_pixbuf_get_height(shot), stride = gdk_pixbuf_get_rowstride(shot);
  const int row_bytes = gdk_pixbuf_get_width(shot) * gdk_pixbuf_get_n_channels(shot);
  const guchar* data = gdk_pixbuf_read_pixels(shot);
  for (int y = 0; y < rows; ++y) out.insert(out.end(), data + y * stride, data + y * stride + row_bytes);
  g_object_unref(shot);
  return out;
}

std::string clipboard() { return run_tool("xclip -o -selection clipboard"); }

std::vector<std::pair<std::string, std::string>> xdg_of(const fs::path& home) {
  return {{"XDG_CONFIG_HOME", (home / "config").string()},
          {"XDG_DATA_HOME", (home / "data").string()},
          {"XDG_CACHE_HOME", (home / "cache").string()}};
}

// A process with a window: the program, or the demo script that starts it. The process leads a process group
// of its own, as a command started from a terminal does; its standard output and error are kept when asked.
class Program {
 public:
  Program(std::vector<std::string> argv, const std::vector<std::pair<std::string, std::string>>& environment,
          bool keep_output = false) {
    gchar** env = g_get_environ();
    for (const auto& [name, value] : environment) env = g_environ_setenv(env, name.c_str(), value.c_str(), TRUE);
    std::vector<gchar*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    GError* error = nullptr;
    const gboolean ok = g_spawn_async_with_pipes(
        nullptr, args.data(), env, G_SPAWN_DO_NOT_REAP_CHILD,
        [](gpointer join_output) {
          setpgid(0, 0);
          if (join_output != nullptr) dup2(STDOUT_FILENO, STDERR_FILENO);
        },
        keep_output ? this : nullptr, &pid_, nullptr, keep_output ? &out_fd_ : nullptr, nullptr, &error);
    g_strfreev(env);
    EXPECT_TRUE(ok) << (error != nullptr ? error->message : "");
    if (error != nullptr) g_error_free(error);
    if (!ok) {
      exited_ = true;
      return;
    }
    if (out_fd_ >= 0) {
      // Standard error joins standard output in the pipe, as on a terminal.
      out_channel_ = g_io_channel_unix_new(out_fd_);
      g_io_channel_set_flags(out_channel_, G_IO_FLAG_NONBLOCK, nullptr);
    }
    g_child_watch_add(
        pid_,
        [](GPid pid, gint status, gpointer data) {
          auto* self = static_cast<Program*>(data);
          self->exited_ = true;
          self->status_ = status;
          g_spawn_close_pid(pid);
        },
        this);
  }

  // The program with its XDG folders under `home`.
  explicit Program(const fs::path& home) : Program({YARVO_APP_BINARY}, xdg_of(home)) {}

  ~Program() {
    if (!exited_) {
      kill(pid_, SIGTERM);
      pump_until([&] { return exited_; }, 20s);
    }
    if (out_channel_ != nullptr) {
      g_io_channel_shutdown(out_channel_, FALSE, nullptr);
      g_io_channel_unref(out_channel_);
    }
  }

  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  GPid pid() const { return pid_; }
  int status() const { return status_; }

  // What the process wrote so far.
  const std::string& output() {
    if (out_channel_ != nullptr) {
      gchar buffer[4096];
      gsize got = 0;
      while (g_io_channel_read_chars(out_channel_, buffer, sizeof buffer, &got, nullptr) == G_IO_STATUS_NORMAL &&
             got > 0)
        output_.append(buffer, got);
    }
    return output_;
  }

  // Waits for the visible window and takes its place on the screen; false when none came.
  // A script's window belongs to a process it started: found by its title instead.
  bool wait_for_window(bool by_title = false) {
    std::string found;
    pump_until(
        [&] {
          found = run_tool(by_title ? std::string("xdotool search --onlyvisible --name ^Ярво$")
                                    : "xdotool search --onlyvisible --pid " + std::to_string(pid_));
          return !found.empty() || exited_;
        },
        kScreenTimeout);
    if (found.empty() || exited_) return false;
    window_ = found.substr(0, found.find('\n'));
    // The window manager places the window after it maps: wait until its place stays put.
    Rect last;
    return pump_until(
        [&] {
          const Rect now = geometry();
          const bool same = now.width > 0 && now.x == last.x && now.y == last.y && now.width == last.width &&
                            now.height == last.height;
          last = now;
          if (!same) pump_for(200ms);
          return same;
        },
        30s);
  }

  // The window's client area on the screen.
  Rect geometry() const {
    const std::string info = run_tool("xwininfo -id " + window_);
    auto value = [&](const char* name) {
      std::smatch m;
      return std::regex_search(info, m, std::regex(std::string(name) + R"(:\s*(-?\d+))")) ? std::stoi(m[1]) : 0;
    };
    return {value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height")};
  }

  // Brings the window to the front with the keyboard's focus.
  void activate() const { run_tool("xdotool windowactivate --sync " + window_); }

  void type(const std::string& text) const {
    activate();
    run_tool("xdotool type --delay 40 --clearmodifiers -- '" + text + "'");
  }
  void key(const std::string& keys) const {
    activate();
    run_tool("xdotool key --delay 60 --clearmodifiers " + keys);
  }
  // A click at (x, y) of the client area.
  void click(int x, int y) const {
    activate();
    const Rect g = geometry();
    run_tool("xdotool mousemove --sync " + std::to_string(g.x + x) + " " + std::to_string(g.y + y) + " click 1");
  }

  // What the window shows, as text recognition reads it.
  std::string text() const { return text_in(geometry()); }

  // Waits until the window shows every text of `shown` and none of `absent` (compared case-insensitively);
  // gives the last reading, for the failure message.
  bool wait_for(const std::vector<std::string>& shown, const std::vector<std::string>& absent = {},
                std::string* last = nullptr) const {
    std::string reading;
    const bool ok = pump_until(
                        [&] {
                          if (exited_) return true;
                          reading = text();
                          for (const auto& s : shown)
                            if (reading.find(folded(s)) == std::string::npos) return false;
                          for (const auto& s : absent)
                            if (reading.find(folded(s)) != std::string::npos) return false;
                          return true;
                        },
                        kScreenTimeout) &&
                    !exited_;
    if (exited_) reading = "(the process ended, wait status " + std::to_string(status_) + ") " + reading;
    if (last != nullptr) *last = reading;
    return ok;
  }

  // Pixels of the client area once two readings 300 ms apart agree (animations and the caret at rest).
  std::vector<std::uint8_t> settled_pixels() const {
    std::vector<std::uint8_t> last, now;
    pump_until(
        [&] {
          now = pixels_of(geometry());
          const bool same = !now.empty() && now == last;
          last = now;
          if (!same) pump_for(300ms);
          return same;
        },
        30s);
    return now;
  }

  // Closes the window through the window manager and waits for the process to end.
  bool close() {
    key("alt+F4");
    return pump_until([&] { return exited_; }, 60s) && g_spawn_check_wait_status(status_, nullptr);
  }

  bool exited() const { return exited_; }

 private:
  GPid pid_ = 0;
  bool exited_ = false;
  int status_ = 0;
  gint out_fd_ = -1;
  GIOChannel* out_channel_ = nullptr;
  std::string output_;
  std::string window_;
};

void screenshot(const std::string& name) { EXPECT_TRUE(save_screenshot((kArtifacts / (name + ".png")).string())); }

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class EndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { prepare_screen_reading(); }

  void SetUp() override {
    fs::remove_all(kArtifacts);
    fs::create_directories(kArtifacts);
    char path[] = "/tmp/yarvo-e2e.XXXXXX";
    ASSERT_NE(mkdtemp(path), nullptr);
    home = path;
    for (const char* base : {"config", "data", "cache"}) fs::create_directories(home / base);
    data_dir = home / "config" / "ru.zelv.yarvo.client";

    ASSERT_TRUE(flow::bootstrap(admin, "Тест", "root", "root-password", admin_identity.public_key));
    ASSERT_TRUE(flow::login(admin, "root", "root-password"));
    ASSERT_TRUE(flow::create_user(admin, kLogin, "employee", kAccountPassword));

    // The administrator issues the entries as soon as the new device's key is published, before the page's
    // unlock that follows the setup.
    server.on_publish([this](const std::string& who, const yarvo_testing::Key& pub) {
      if (who != kLogin) return;
      const flow::PublicKey recipient = pub;
      std::lock_guard lock(issued_mutex);
      employee_pub = recipient;
      for (const Sample& s : kSamples) {
        const std::string payload =
            nlohmann::json{{"service", s.service}, {"login", s.login}, {"password", s.password}}.dump();
        auto id = flow::create_item(admin, s.service, yarvo_core::bytes_of(payload), std::span(&recipient, 1));
        EXPECT_TRUE(id) << s.service;
        if (id) issued.push_back(*id);
      }
    });
  }

  void TearDown() override { fs::remove_all(home); }

  // Fills the setup form, its server field focused, with this server, the employee's login and account password
  // and `secret`, and sends it.
  void submit_setup(const Program& program, const char* secret) const {
    program.type(server.url());
    program.key("Tab");
    program.type(kLogin);
    program.key("Tab");
    program.type(kAccountPassword);
    program.key("Tab");
    program.type(secret);
    program.key("Return");
  }

  std::vector<std::string> all_services() const {
    std::vector<std::string> out;
    for (const Sample& s : kSamples) out.emplace_back(s.service);
    return out;
  }

  yarvo_testing::ReferenceServer server;
  const yarvo_core::vault::Identity admin_identity = yarvo_core::vault::Identity::generate();
  flow::Client admin{server.url()};
  fs::path home, data_dir;
  std::mutex issued_mutex;
  std::vector<std::int64_t> issued;
  flow::PublicKey employee_pub{};
};

// Where the page puts what the test clicks, from the window's top-left corner: the search field under the
// 46-pixel header, the lock button at the header's right end.
Rect search_field(const Rect& window) { return {window.width / 2, 46 + 12 + 18, 0, 0}; }
Rect lock_button(const Rect& window) { return {window.width - 14 - 15, 23, 0, 0}; }

TEST_F(EndToEnd, SetUpUnlockSearchShowLockCopyRestartAndRevoke) {
  std::string seen;
  const std::size_t logins_before = server.count("POST /api/v1/login");
  auto program = std::make_unique<Program>(home);
  ASSERT_TRUE(program->wait_for_window());

  // The setup screen comes first, its server field focused.
  ASSERT_TRUE(program->wait_for({"Первый вход", "Придумайте мастер-секрет"}, {}, &seen)) << seen;
  screenshot("01-setup");

  // A weak master secret is refused with its message before anything reaches the server.
  submit_setup(*program, kWeakSecret);
  // The message's first line (the window's height cuts off the second): with its full stop, it is not the
  // meter's reading under the field.
  ASSERT_TRUE(program->wait_for({"Мастер-секрет слишком слабый."}, {}, &seen)) << seen;
  screenshot("02-weak-secret");
  EXPECT_EQ(server.count("POST /api/v1/login"), logins_before);
  EXPECT_FALSE(fs::exists(data_dir / "config.json"));

  // A real enrollment; the page unlocks at once and lists what the administrator issued meanwhile.
  program->key("ctrl+a");
  program->type(kSecret);
  program->key("Return");
  ASSERT_TRUE(program->wait_for(all_services(), {"Первый вход"}, &seen)) << seen;
  screenshot("03-enrolled");
  {
    std::lock_guard lock(issued_mutex);
    ASSERT_EQ(issued.size(), 3u);
  }
  EXPECT_EQ(server.count("POST /api/v1/me/pubkey"), 1u);
  EXPECT_GE(server.count("GET /api/v1/me/items"), 1u);

  // The data folder and the keyring hold the device's setup.
  EXPECT_EQ(mode_of(data_dir), 0700u);
  for (const char* file : {"config.json", "key.json"}) {
    EXPECT_TRUE(fs::is_regular_file(data_dir / file)) << file;
    EXPECT_EQ(mode_of(data_dir / file), 0600u) << file;
  }
  EXPECT_EQ(secret_service::lookup("yarvo", "yarvo-account-password").secret, kAccountPassword);
  const secret_service::Found device = secret_service::lookup("yarvo", std::string(kLogin) + "@" + server.url());
  EXPECT_EQ(device.count, 1u);
  EXPECT_FALSE(device.secret.empty());

  const Rect window = program->geometry();

  // Search narrows the list; emptying it brings every row back.
  const Rect search = search_field(window);
  program->click(search.x, search.y);
  program->type("git");
  ASSERT_TRUE(program->wait_for({"Gitea"}, {"Почта", "VPN"}, &seen)) << seen;
  screenshot("04-search");
  program->key("ctrl+a BackSpace");
  ASSERT_TRUE(program->wait_for(all_services(), {}, &seen)) << seen;

  // The first row's show button (next in focus order after the search field) shows its password, and a
  // second press gives the row back as it was.
  program->key("Tab");
  const std::vector<std::uint8_t> before = program->settled_pixels();
  program->key("space");
  ASSERT_TRUE(program->wait_for({kSamples[0].password}, {}, &seen)) << seen;
  screenshot("05-password-shown");
  program->key("space");
  EXPECT_TRUE(pump_until([&] { return pixels_of(program->geometry()) == before; }, 30s));
  EXPECT_TRUE(program->wait_for({}, {kSamples[0].password}, &seen)) << seen;
  screenshot("06-password-hidden");

  // Lock; a wrong master secret shows the page's failure text; the right one opens the list again.
  const Rect lock = lock_button(window);
  program->click(lock.x, lock.y);
  ASSERT_TRUE(program->wait_for({"С возвращением"}, {"Почта"}, &seen)) << seen;
  screenshot("07-locked");
  program->type(kWrongSecret);
  program->key("Return");
  ASSERT_TRUE(program->wait_for({"Неверный мастер-секрет."}, {}, &seen)) << seen;
  screenshot("08-wrong-secret");
  // The failed attempt left the field's text selected: typing replaces it.
  program->type(kSecret);
  program->key("Return");
  ASSERT_TRUE(program->wait_for(all_services(), {"С возвращением"}, &seen)) << seen;
  screenshot("09-unlocked");

  // Copy the first row's password (search field, show, copy in focus order): the clipboard holds it, and
  // about 30 seconds after the copy it is empty again.
  program->key("Tab Tab");
  const auto pressed = Clock::now();
  program->key("space");
  ASSERT_TRUE(pump_until([&] { return clipboard() == kSamples[0].password; }, 60s)) << clipboard();
  screenshot("10-copied");
  ASSERT_TRUE(pump_until([&] { return clipboard().empty(); }, 180s)) << clipboard();
  const auto cleared_after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pressed);
  EXPECT_GE(cleared_after, 29s) << cleared_after.count() << " ms";

  // A restart opens on the unlock screen; the same secret opens the same list.
  ASSERT_TRUE(program->close());
  program = std::make_unique<Program>(home);
  ASSERT_TRUE(program->wait_for_window());
  ASSERT_TRUE(program->wait_for({"С возвращением"}, {"Первый вход"}, &seen)) << seen;
  screenshot("11-restarted");
  program->type(kSecret);
  program->key("Return");
  ASSERT_TRUE(program->wait_for(all_services(), {"С возвращением"}, &seen)) << seen;
  screenshot("12-restarted-unlocked");

  // The administrator revokes the last entry: the next unlock no longer lists it.
  std::int64_t revoked = 0;
  {
    std::lock_guard lock_issued(issued_mutex);
    revoked = issued.at(2);
    ASSERT_TRUE(flow::revoke(admin, revoked, employee_pub));
  }
  program->click(lock.x, lock.y);
  ASSERT_TRUE(program->wait_for({"С возвращением"}, {"Почта"}, &seen)) << seen;
  program->type(kSecret);
  program->key("Return");
  ASSERT_TRUE(program->wait_for({kSamples[0].service, kSamples[1].service}, {kSamples[2].service}, &seen)) << seen;
  screenshot("13-revoked");

  EXPECT_TRUE(program->close());
}

// The server's replies to one request target, held until the test lets them go (at the latest when this goes).
class HeldReplies {
 public:
  HeldReplies(yarvo_testing::ReferenceServer& server, std::string target) : server_(server) {
    server.before_reply([gate = gate_, target = std::move(target)](const yarvo_testing::LoggedRequest& request) {
      if (request.target != target) return;
      std::unique_lock lock(gate->mutex);
      gate->holding = !gate->open;
      gate->changed.wait(lock, [&] { return gate->open; });
    });
  }
  ~HeldReplies() {
    release();
    server_.before_reply(nullptr);
  }
  HeldReplies(const HeldReplies&) = delete;
  HeldReplies& operator=(const HeldReplies&) = delete;

  bool holding() const {
    std::lock_guard lock(gate_->mutex);
    return gate_->holding;
  }
  void release() {
    std::lock_guard lock(gate_->mutex);
    gate_->open = true;
    gate_->changed.notify_all();
  }

 private:
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false, open = false;
  };
  yarvo_testing::ReferenceServer& server_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// How the program is asked to end while its enrollment waits for the server: its window closed through the
// window manager, or SIGTERM.
enum class Ending { Close, Terminate };

class EndingWhileEnrolling : public EndToEnd, public ::testing::WithParamInterface<Ending> {};

TEST_P(EndingWhileEnrolling, EndsOnlyOnceTheDeviceIsSetUpAndTheNextStartUnlocks) {
  std::string seen;
  // The first server-secret reply is the enrollment's: it comes after the new key is published and before the
  // key is wrapped and written.
  HeldReplies held(server, "/api/v1/s-srv");
  auto program = std::make_unique<Program>(home);
  ASSERT_TRUE(program->wait_for_window());
  ASSERT_TRUE(program->wait_for({"Первый вход"}, {}, &seen)) << seen;
  submit_setup(*program, kSecret);
  ASSERT_TRUE(pump_until([&] { return held.holding(); }, kScreenTimeout));

  if (GetParam() == Ending::Close) program->key("alt+F4");
  else ASSERT_EQ(kill(program->pid(), SIGTERM), 0);
  // The window goes at once; the process waits for the enrollment.
  const std::string shown = "xdotool search --onlyvisible --pid " + std::to_string(program->pid());
  EXPECT_TRUE(pump_until([&] { return run_tool(shown).empty(); }, 30s));
  pump_for(2s);
  ASSERT_FALSE(program->exited()) << program->status();
  // The new key is already published; what opens it is not yet written.
  EXPECT_EQ(server.count("POST /api/v1/me/pubkey"), 1u);
  EXPECT_FALSE(fs::exists(data_dir / "key.json"));

  held.release();
  ASSERT_TRUE(pump_until([&] { return program->exited(); }, kScreenTimeout));
  const int status = program->status();
  if (GetParam() == Ending::Close) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  else EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(server.count("POST /api/v1/me/pubkey"), 1u);

  // Both files whole, nothing else beside them, and the key opens with the device secret the program stored.
  EXPECT_EQ(file_text(data_dir / "config.json"), "{\"server\":\"" + server.url() + "\",\"login\":\"" + kLogin + "\"}");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(data_dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"config.json", "key.json"}));
  auto key_value = yarvo_client::api::parse_json(file_text(data_dir / "key.json"));
  ASSERT_TRUE(key_value);
  auto key = flow::LocalKey::from_json(*key_value);
  ASSERT_TRUE(key);
  flow::Client client(server.url());
  ASSERT_TRUE(flow::login(client, kLogin, kAccountPassword));
  yarvo_client::device::OsKeyring keyring("yarvo");
  auto identity = flow::unlock(client, std::string(kLogin) + "@" + server.url(), *key, yarvo_core::bytes_of(kSecret),
                               keyring, flow::KdfParams{262144, 4, 2});
  ASSERT_TRUE(identity);
  {
    std::lock_guard lock(issued_mutex);
    EXPECT_EQ(identity->public_key, employee_pub);
  }

  program = std::make_unique<Program>(home);
  ASSERT_TRUE(program->wait_for_window());
  ASSERT_TRUE(program->wait_for({"С возвращением"}, {"Первый вход"}, &seen)) << seen;
  program->type(kSecret);
  program->key("Return");
  ASSERT_TRUE(program->wait_for(all_services(), {"С возвращением"}, &seen)) << seen;
  EXPECT_TRUE(program->close());
}

INSTANTIATE_TEST_SUITE_P(By, EndingWhileEnrolling, ::testing::Values(Ending::Close, Ending::Terminate),
                         [](const ::testing::TestParamInfo<Ending>& run) {
                           return run.param == Ending::Close ? "ClosingTheWindow" : "Sigterm";
                         });

// ---- the local demo ----

// The demo run as a user runs it, ended by closing its window (after a setup with what it printed) or by
// Ctrl+C at the setup screen (SIGINT to its process group, as the terminal sends it).
class Demo : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() { prepare_screen_reading(); }
  void SetUp() override {
    char path[] = "/tmp/yarvo-demo-test.XXXXXX";
    ASSERT_NE(mkdtemp(path), nullptr);
    tmp = path;
  }
  void TearDown() override { fs::remove_all(tmp); }
  fs::path tmp;
};

TEST_P(Demo, ShowsOnlyItsOwnLinesAndLeavesNothingBehind) {
  const bool ctrl_c = GetParam();
  Program demo({YARVO_DEMO_SCRIPT, YARVO_BUILD_DIR}, {{"TMPDIR", tmp.string()}}, true);
  ASSERT_TRUE(demo.wait_for_window(true)) << demo.output();
  std::string seen;
  ASSERT_TRUE(demo.wait_for({"Первый вход"}, {}, &seen)) << seen;
  screenshot(ctrl_c ? "demo-setup-ctrl-c" : "demo-setup");

  if (!ctrl_c) {
    // What the terminal says to type sets the device up, and the list shows the demo's entries.
    auto said = [&](const std::string& name) {
      std::smatch m;
      const std::string& text = demo.output();
      return std::regex_search(text, m, std::regex("\n  " + name + ": +(\\S+)\n")) ? m[1].str() : std::string();
    };
    demo.type(said("server"));
    demo.key("Tab");
    demo.type(said("login"));
    demo.key("Tab");
    demo.type(said("password"));
    demo.key("Tab");
    demo.type(kSecret);
    demo.key("Return");
    ASSERT_TRUE(demo.wait_for({"Почта", "Git", "VPN"}, {"Первый вход"}, &seen)) << seen << demo.output();
    screenshot("demo-entries");
  }

  if (ctrl_c) {
    ASSERT_EQ(kill(-demo.pid(), SIGINT), 0);
    ASSERT_TRUE(pump_until([&] { return demo.exited(); }, 60s));
    EXPECT_TRUE(WIFEXITED(demo.status()) && WEXITSTATUS(demo.status()) == 130) << demo.status();
  } else {
    EXPECT_TRUE(demo.close());
  }
  // Everything the demo started has ended, and its folder is gone.
  EXPECT_TRUE(pump_until([&] { return kill(-demo.pid(), 0) == -1 && errno == ESRCH; }, 30s));
  EXPECT_TRUE(fs::is_empty(tmp));

  const std::string text = demo.output();
  const std::regex lines(
      "Yarvo demo\\. On the setup screen, type:\n"
      "  server:   http://127\\.0\\.0\\.1:[0-9]+\n"
      "  login:    employee\n"
      "  password: [0-9a-f]{24}\n"
      "and a master secret of your own; the window then unlocks and lists the entries the demo server issued "
      "to you\\.\n"
      "Closing the window \\(or Ctrl\\+C here\\) ends the demo\\. Output of its helpers: " +
      tmp.string() + "/yarvo-demo\\.[A-Za-z0-9]+/demo\\.log\n");
  EXPECT_TRUE(std::regex_match(text, lines)) << text;
}

TEST(DemoWithoutADisplay, SaysSoInOneLineAndFails) {
  Program demo({YARVO_DEMO_SCRIPT, YARVO_BUILD_DIR}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, true);
  ASSERT_TRUE(pump_until([&] { return demo.exited(); }, 60s));
  EXPECT_TRUE(WIFEXITED(demo.status()) && WEXITSTATUS(demo.status()) != 0) << demo.status();
  EXPECT_EQ(demo.output(), "./dev run opens a window: it needs a graphical session (DISPLAY or WAYLAND_DISPLAY).\n");
}

INSTANTIATE_TEST_SUITE_P(EndedBy, Demo, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& run) {
  return run.param ? "CtrlC" : "ClosingTheWindow";
});

}  // namespace
