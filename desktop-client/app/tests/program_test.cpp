// The program as a process: its window seen through the X server, closing it, its core dumps, and a start that
// fails.
#include <gtest/gtest.h>
#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "window_harness.hpp"
#include "yarvo_testing/processes.hpp"
#include "yarvo_shell/context.hpp"

namespace yarvo_client_app {
std::expected<yarvo_shell::Context, std::string> generate_context();
}

namespace {

using namespace yarvo_testing;
namespace fs = std::filesystem;

// A started program, watched from the event loop. Leaving the scope before it has ended (a failed check) stops
// it and waits for the watch, so that neither the process nor the watch outlives the test.
struct Started {
  GPid pid = 0;
  bool exited = false;
  int status = 0;
  gint err_fd = -1;

  Started() = default;
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  ~Started() {
    if (pid > 0 && !exited) {
      kill(pid, SIGKILL);
      pump_until([this] { return exited; });
    }
    if (err_fd >= 0) close(err_fd);
  }
};

void started_exit(GPid pid, gint status, gpointer data) {
  auto* s = static_cast<Started*>(data);
  s->exited = true;
  s->status = status;
  g_spawn_close_pid(pid);
}

// Starts the program with its own XDG folders under `home`, watched into `s`.
void start_program(Started& s, const fs::path& home, bool with_display) {
  gchar** env = g_get_environ();
  env = g_environ_setenv(env, "XDG_CONFIG_HOME", (home / "config").c_str(), TRUE);
  env = g_environ_setenv(env, "XDG_DATA_HOME", (home / "data").c_str(), TRUE);
  env = g_environ_setenv(env, "XDG_CACHE_HOME", (home / "cache").c_str(), TRUE);
  if (!with_display) {
    env = g_environ_unsetenv(env, "DISPLAY");
    env = g_environ_unsetenv(env, "WAYLAND_DISPLAY");
  }
  const gchar* argv[] = {YARVO_APP_BINARY, nullptr};
  GError* error = nullptr;
  gboolean ok = g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                         nullptr, &s.pid, nullptr, nullptr, &s.err_fd, &error);
  g_strfreev(env);
  ASSERT_TRUE(ok) << (error ? error->message : "");
  g_child_watch_add(s.pid, started_exit, &s);
}

std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(got));
  return out;
}

std::vector<long long> numbers_after(const std::string& text, const std::string& marker) {
  std::vector<long long> out;
  auto at = text.find(marker);
  if (at == std::string::npos) return out;
  std::istringstream in(text.substr(at + marker.size()));
  std::string token;
  while (in >> token) {
    try {
      out.push_back(std::stoll(token));
    } catch (...) {
      break;
    }
  }
  return out;
}

long long field(const std::string& text, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(name + R"(:\s*(-?\d+))"))) return -1;
  return std::stoll(m[1]);
}

fs::path fresh_home(const char* name) {
  fs::path home = fs::temp_directory_path() / (std::string("yarvo-program-") + name + "-" + std::to_string(getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  return home;
}

TEST(Program, OpensItsWindowAsConfiguredAndEndsWhenItCloses) {
  fs::path home = fresh_home("window");
  Started s;
  ASSERT_NO_FATAL_FAILURE(start_program(s, home, true));

  std::string window;
  ASSERT_TRUE(pump_until([&] {
    window = run_tool("xdotool search --onlyvisible --pid " + std::to_string(s.pid));
    return !window.empty() || s.exited;
  }));
  ASSERT_FALSE(s.exited) << read_all(s.err_fd);
  window = window.substr(0, window.find('\n'));

  std::string screen = run_tool("xwininfo -root");
  const long long centre_x = (field(screen, "Width") - 460) / 2, centre_y = (field(screen, "Height") - 640) / 2;
  // The window manager's frame may shift the client by its border and title bar.
  auto placed = [&](const std::string& info) {
    return field(info, "Width") == 460 && field(info, "Height") == 640 &&
           std::llabs(field(info, "Absolute upper-left X") - centre_x) <= 12 &&
           std::llabs(field(info, "Absolute upper-left Y") - centre_y) <= 40;
  };
  // Shown is not yet placed: the window manager may still be framing it.
  std::string info;
  pump_until([&] {
    info = run_tool("xwininfo -id " + window);
    return placed(info) || s.exited;
  });
  EXPECT_TRUE(placed(info)) << info;
  EXPECT_EQ(run_tool("xdotool getwindowname " + window), "Ярво\n");

  std::string hints = run_tool("xprop -id " + window + " WM_NORMAL_HINTS");
  EXPECT_NE(hints.find("minimum size: 380 by 520"), std::string::npos) << hints;

  // The icon: 16x16, the context's pixels as ARGB.
  std::vector<long long> icon = numbers_after(run_tool("xprop -id " + window + " -notype 32c _NET_WM_ICON"), "=");
  auto context = yarvo_client_app::generate_context();
  ASSERT_TRUE(context.has_value());
  const auto& rgba = context->icon.rgba;
  ASSERT_EQ(icon.size(), 2u + 256u);
  EXPECT_EQ(icon[0], 16);
  EXPECT_EQ(icon[1], 16);
  for (std::size_t i = 0; i < 256; ++i) {
    const long long argb = (static_cast<long long>(rgba[i * 4 + 3]) << 24) | (rgba[i * 4] << 16) |
                           (rgba[i * 4 + 1] << 8) | rgba[i * 4 + 2];
    ASSERT_EQ(icon[2 + i], argb) << "pixel " << i;
  }
  EXPECT_EQ(rgba[3], 0);                        // a transparent corner
  EXPECT_EQ(rgba[(8 * 16 + 2) * 4 + 2], 0x6B);  // the blue field beside the emblem

  // Closing the window through the window manager ends the process, and nothing was put in the data folder.
  run_tool("xdotool windowactivate --sync " + window);
  run_tool("xdotool key --clearmodifiers alt+F4");
  EXPECT_TRUE(pump_until([&] { return s.exited; }));
  EXPECT_TRUE(g_spawn_check_wait_status(s.status, nullptr));
  EXPECT_FALSE(fs::exists(home / "config" / "ru.zelv.yarvo.client"));
  // The web view keeps its profile under the data home and its cache under the cache home.
  EXPECT_TRUE(fs::is_directory(home / "data" / "ru.zelv.yarvo.client"));
  EXPECT_TRUE(fs::is_directory(home / "cache" / "ru.zelv.yarvo.client"));
  for (const char* base : {"data", "cache"}) {
    EXPECT_EQ(fs::status(home / base / "ru.zelv.yarvo.client").permissions(), fs::perms::owner_all) << base;
  }
  fs::remove_all(home);
}

// An unlocked program holds the decrypted entries in its memory: neither it nor its web view's processes may
// leave a core dump of it, and it is closed to a debugger of its own user. (The web view's processes get only the
// limit: starting a program makes it dumpable again.)
TEST(Program, LeavesNoCoreDumpsNorDoItsWebViewProcesses) {
  fs::path home = fresh_home("dumps");
  Started s;
  ASSERT_NO_FATAL_FAILURE(start_program(s, home, true));
  std::vector<pid_t> tree;
  auto has = [&](const std::string& name) {
    return std::ranges::any_of(tree, [&](pid_t p) { return yarvo_testing::process_name(p) == name; });
  };
  // The kernel keeps the first 15 bytes of a name.
  ASSERT_TRUE(pump_until([&] {
    tree = yarvo_testing::descendants_of(s.pid);
    return (has("WebKitWebProces") && has("WebKitNetworkPr")) || s.exited;
  }));
  ASSERT_FALSE(s.exited) << read_all(s.err_fd);

  EXPECT_EQ(yarvo_testing::core_file_limit(s.pid), "0 0");
  for (pid_t p : tree) EXPECT_EQ(yarvo_testing::core_file_limit(p), "0 0") << yarvo_testing::process_name(p);
  EXPECT_FALSE(yarvo_testing::inspectable_by_its_user(s.pid));
  EXPECT_TRUE(yarvo_testing::inspectable_by_its_user(getpid()));  // the question itself can be answered yes
  fs::remove_all(home);
}

TEST(Program, WithoutADisplayItStopsWithItsMessage) {
  fs::path home = fresh_home("nodisplay");
  Started s;
  ASSERT_NO_FATAL_FAILURE(start_program(s, home, false));
  ASSERT_TRUE(pump_until([&] { return s.exited; }));
  EXPECT_TRUE(WIFEXITED(s.status));
  EXPECT_EQ(WEXITSTATUS(s.status), 101);
  EXPECT_EQ(read_all(s.err_fd), "не удалось запустить Ярво: cannot open the display\n");
  fs::remove_all(home);
}

}  // namespace
