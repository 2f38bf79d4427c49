// Where the secrets go. The real program, driven through its window with the keyboard (xdotool), enrolls and
// unlocks with marker values for the master secret, the account password and two entry passwords, copies one
// and locks. Then every file of its folders, its standard output and error, the reference server's request
// log and the program's memory after the lock, read as a core dump would hold it, are searched for the markers
// in each form that could carry them. The program makes no core dumps and closes its memory to its own user:
// the memory is read with the privilege to trace (as root). Runs under testing/window/run.sh --keyring.
#include <gtest/gtest.h>
#include <glib.h>
#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "window_harness.hpp"
#include "yarvo_client/admin.hpp"
#include "yarvo_client/base64.hpp"
#include "yarvo_client/flow.hpp"
#include "yarvo_testing/processes.hpp"
#include "yarvo_testing/reference_server.hpp"

namespace {

using namespace yarvo_testing;
namespace fs = std::filesystem;
namespace flow = yarvo_client::flow;
namespace api = yarvo_client::api;
using Json = nlohmann::json;

// A marker: random, typeable on a US keyboard, with a quotation mark so that its JSON form differs.
std::string marker(const char* role) {
  std::uint8_t raw[10];
  randombytes_buf(raw, sizeof raw);
  char hex[sizeof raw * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  return std::string(role) + hex + "\"Q" + std::string(hex).substr(0, 4);
}

struct Form {
  std::string name;
  std::string bytes;
};

std::string base64(std::string_view bytes) {
  return api::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The marker as UTF-8, JSON-escaped, UTF-16LE (plain and escaped) and base64 at each of the three alignments
// it can have inside a longer text (the characters that depend on the neighbours left out).
std::vector<Form> forms_of(const std::string& text) {
  const std::string escaped = Json(text).dump().substr(1, Json(text).dump().size() - 2);
  auto utf16 = [](const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += {c, '\0'};
    return out;
  };
  std::vector<Form> forms{
      {"utf-8", text}, {"json", escaped}, {"utf-16le", utf16(text)}, {"utf-16le json", utf16(escaped)}};
  for (std::size_t shift = 0; shift < 3; ++shift) {
    const std::string padded = std::string(shift, '\0') + text;
    std::string encoded = base64(padded);
    const std::size_t skip = shift == 0 ? 0 : (shift * 8 + 5) / 6;
    const std::size_t keep = (padded.size() * 8) / 6;  // whole characters of the padded text, before "=" and the tail
    encoded = encoded.substr(skip, keep - skip);
    forms.push_back({"base64/" + std::to_string(shift), encoded});
  }
  return forms;
}

std::string read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool holds(std::string_view haystack, const std::string& needle) {
  return memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

// The forms of `text` that `haystack` holds, by name.
std::vector<std::string> found_in(std::string_view haystack, const std::string& text) {
  std::vector<std::string> found;
  for (const Form& f : forms_of(text))
    if (holds(haystack, f.bytes)) found.push_back(f.name);
  return found;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out.empty() ? "-" : out;
}

std::string quoted(const std::string& text) {
  gchar* q = g_shell_quote(text.c_str());
  std::string out = q;
  g_free(q);
  return out;
}

// The program started with its own XDG folders under `home`, its output going to files there.
struct Program {
  GPid pid = 0;
  bool exited = false;
  fs::path out, err;

  Program(const fs::path& home, const std::string& run) : out(home / (run + ".out")), err(home / (run + ".err")) {
    gchar** env = g_get_environ();
    env = g_environ_setenv(env, "XDG_CONFIG_HOME", (home / "config").c_str(), TRUE);
    env = g_environ_setenv(env, "XDG_DATA_HOME", (home / "data").c_str(), TRUE);
    env = g_environ_setenv(env, "XDG_CACHE_HOME", (home / "cache").c_str(), TRUE);
    const std::string script = "exec " + quoted(YARVO_APP_BINARY) + " >" + quoted(out) + " 2>" + quoted(err);
    const gchar* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    GError* error = nullptr;
    const gboolean ok = g_spawn_async(nullptr, const_cast<gchar**>(argv), env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                      nullptr, &pid, &error);
    g_strfreev(env);
    EXPECT_TRUE(ok) << (error ? error->message : "");
    if (ok) {
      g_child_watch_add(
          pid,
          [](GPid child, gint, gpointer data) {
            static_cast<Program*>(data)->exited = true;
            g_spawn_close_pid(child);
          },
          this);
    }
  }
  ~Program() {
    if (pid > 0 && !exited) {
      kill(pid, SIGKILL);
      pump_until([this] { return exited; });
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Its window, shown and given the keyboard; empty when none appears.
  std::string window() {
    std::string id;
    pump_until([&] {
      id = run_tool("xdotool search --onlyvisible --pid " + std::to_string(pid));
      return !id.empty() || exited;
    });
    id = id.substr(0, id.find('\n'));
    if (!id.empty()) run_tool("xdotool windowactivate --sync " + id + " windowfocus --sync " + id);
    return id;
  }
};

void keys(const std::string&, const std::string& names) { run_tool("xdotool key --clearmodifiers " + names); }
void type(const std::string&, const std::string& text) {
  run_tool("xdotool type --clearmodifiers --delay 20 " + quoted(text));
}
std::string clipboard() { return run_tool("xclip -o -selection clipboard"); }

std::size_t count(const yarvo_testing::ReferenceServer& server, const char* method, const char* target) {
  std::size_t n = 0;
  for (const auto& r : server.requests()) n += r.method == method && r.target == target;
  return n;
}

// The memory of a process as a core dump holds it: every resident page of its readable mappings, read through
// /proc while the process is stopped, in runs of consecutive pages. (A dump of the whole address space would be
// many gigabytes: the web view reserves tens of gigabytes it never touches.) None when it cannot be read (without
// the privilege to trace).
std::optional<std::vector<std::string>> resident_memory(GPid pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const int mem = open((proc + "/mem").c_str(), O_RDONLY);
  const int pagemap = open((proc + "/pagemap").c_str(), O_RDONLY);
  std::optional<std::vector<std::string>> runs;
  if (mem >= 0 && pagemap >= 0 && kill(pid, SIGSTOP) == 0) {
    pump_until([&] { return read_whole(proc + "/stat").find(") T ") != std::string::npos; });
    runs.emplace();
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::istringstream maps(read_whole(proc + "/maps"));
    std::string line;
    while (std::getline(maps, line)) {
      std::istringstream fields(line);
      std::string range, perms;
      fields >> range >> perms;
      if (perms.empty() || perms[0] != 'r') continue;
      const std::uint64_t from = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
      const std::uint64_t to = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
      std::string run;
      std::vector<std::uint64_t> entries(4096);
      for (std::uint64_t at = from; at < to; at += entries.size() * page) {
        const std::size_t n = std::min<std::size_t>(entries.size(), (to - at) / page);
        if (pread(pagemap, entries.data(), n * 8, static_cast<off_t>(at / page * 8)) != static_cast<ssize_t>(n * 8))
          break;
        for (std::size_t i = 0; i < n; ++i) {
          const bool present = (entries[i] >> 63) & 1, swapped = (entries[i] >> 62) & 1;
          std::string bytes(page, '\0');
          if ((present || swapped) &&
              pread(mem, bytes.data(), page, static_cast<off_t>(at + i * page)) == static_cast<ssize_t>(page)) {
            run += bytes;
          } else if (!run.empty()) {
            runs->push_back(std::move(run));
            run.clear();
          }
        }
      }
      if (!run.empty()) runs->push_back(std::move(run));
    }
    kill(pid, SIGCONT);
  }
  if (mem >= 0) close(mem);
  if (pagemap >= 0) close(pagemap);
  return runs;
}

// Whether the process has a mapping of the key derivation's working memory (256 MiB) just now.
bool derivation_memory(GPid pid) {
  std::istringstream maps(read_whole("/proc/" + std::to_string(pid) + "/maps"));
  std::string line;
  while (std::getline(maps, line)) {
    const std::string range = line.substr(0, line.find(' '));
    const std::uint64_t from = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
    const std::uint64_t to = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
    if (to - from >= (256u << 20) && to - from <= (257u << 20)) return true;
  }
  return false;
}

TEST(Trace, SecretsStayWhereTheDesignKeepsThem) {
  ASSERT_GE(sodium_init(), 0);
  const std::string master = marker("ms"), account = marker("ap"), copied = marker("e1"), other = marker("e2");
  const std::string payload_copied = Json{{"password", copied}, {"service", "почта"}, {"login", "ivan"}}.dump();
  const std::string payload_other = Json{{"password", other}, {"service", "git"}, {"note", "вторая"}}.dump();

  yarvo_testing::ReferenceServer server;
  api::Client admin(server.url());
  const auto admin_identity = yarvo_core::vault::Identity::generate();
  ASSERT_TRUE(flow::bootstrap(admin, "Тест", "root", "root-password", admin_identity.public_key));
  ASSERT_TRUE(flow::login(admin, "root", "root-password"));
  ASSERT_TRUE(flow::create_user(admin, "ivan", "employee", account));
  // The entries are issued to the key the program publishes, before it lists its items.
  server.on_publish([&](const std::string&, const yarvo_testing::Key& pub) {
    for (const std::string* payload : {&payload_copied, &payload_other})
      EXPECT_TRUE(flow::create_item(admin, "t", yarvo_core::bytes_of(*payload), std::span(&pub, 1)));
  });
  const std::size_t admin_requests = server.requests().size();

  // Under the wrapper's runtime folder, which goes with the wrapper even when the test stops early.
  const fs::path home = fs::path(g_get_user_runtime_dir()) / ("yarvo-trace-" + std::to_string(getpid()));
  fs::remove_all(home);
  fs::create_directories(home);

  // First start: the setup form, filled field by field. The server field is read back through the clipboard
  // before going on, which also shows that the page is ready for keys.
  {
    Program p(home, "enroll");
    const std::string window = p.window();
    ASSERT_FALSE(window.empty()) << read_whole(p.err);
    ASSERT_TRUE(pump_until([&] {
      keys(window, "ctrl+a");
      type(window, server.url());
      keys(window, "ctrl+a ctrl+c");
      pump_for(300ms);
      return clipboard() == server.url();
    }));
    keys(window, "Tab");
    type(window, "ivan");
    keys(window, "Tab");
    type(window, account);
    keys(window, "Tab");
    type(window, master);
    keys(window, "Return");
    ASSERT_TRUE(pump_until([&] { return count(server, "GET", "/api/v1/me/items") == 1; }, 120s));
    pump_for(1s);
    keys(window, "alt+F4");
    ASSERT_TRUE(pump_until([&] { return p.exited; }));
  }

  // Second start: unlock, copy the first entry's password, lock.
  Program p(home, "unlock");
  const std::string window = p.window();
  ASSERT_FALSE(window.empty()) << read_whole(p.err);
  // Keys typed before the page listens are lost: an attempt that sends no login is typed again over the
  // selection, and so is one that does not open (a secret typed in part).
  ASSERT_TRUE(pump_until(
      [&] {
        if (count(server, "GET", "/api/v1/me/items") == 2) return true;
        const std::size_t logins = count(server, "POST", "/api/v1/login");
        keys(window, "ctrl+a");
        type(window, master);
        keys(window, "Return");
        if (!pump_until([&] { return count(server, "POST", "/api/v1/login") > logins; }, 10s)) return false;
        return pump_until([&] { return count(server, "GET", "/api/v1/me/items") == 2; }, 60s);
      },
      180s));
  pump_for(3s);                    // the page's pause before it shows the list and puts the search field in focus
  keys(window, "Tab Tab Return");  // the search field, the first row's "show", its "copy"
  ASSERT_TRUE(pump_until([&] { return clipboard() == copied; }, 20s)) << "the copy did not reach the clipboard";
  // Back to the lock button in the header, and then on the unlock screen an empty secret sent: its login shows
  // that the lock took place and the unlock form has the keyboard.
  const std::size_t logins = count(server, "POST", "/api/v1/login");
  const std::size_t s_srv = count(server, "POST", "/api/v1/s-srv");
  keys(window, "shift+Tab shift+Tab shift+Tab Return");
  pump_for(1s);
  keys(window, "Return");
  ASSERT_TRUE(pump_until([&] { return count(server, "POST", "/api/v1/s-srv") == s_srv + 1; }, 60s))
      << "no unlock after the lock";
  EXPECT_EQ(count(server, "POST", "/api/v1/login"), logins + 1);
  // The key derivation of that attempt follows in its 256 MiB working memory; once that memory is gone, the
  // attempt has ended.
  pump_until([&] { return derivation_memory(p.pid); }, 10s);
  ASSERT_TRUE(pump_until([&] { return !derivation_memory(p.pid); }, 120s));
  pump_for(1s);  // its answer reaches the page

  const auto memory = resident_memory(p.pid);
  std::vector<std::pair<std::string, std::vector<std::string>>> helpers;  // name and memory
  if (memory) {
    for (GPid child : yarvo_testing::children_of(p.pid)) {
      std::string name = read_whole("/proc/" + std::to_string(child) + "/comm");
      if (auto held = resident_memory(child)) helpers.emplace_back(name.substr(0, name.find('\n')), std::move(*held));
    }
  }
  kill(p.pid, SIGTERM);
  ASSERT_TRUE(pump_until([&] { return p.exited; }));

  struct Secret {
    const char* what;
    const std::string& text;
  } secrets[] = {{"master secret", master},
                 {"account password", account},
                 {"copied entry password", copied},
                 {"other entry password", other}};

  // Files: the data folder, the web view's profile and cache, and the program's own output.
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    if (!entry.is_regular_file()) continue;
    const std::string content = read_whole(entry.path());
    for (const Secret& s : secrets)
      EXPECT_EQ(joined(found_in(content, s.text)), "-") << s.what << " in " << entry.path();
  }
  EXPECT_EQ(read_whole(p.out), "");
  EXPECT_EQ(read_whole(p.err), "");

  // The program's requests: the account password in the body of its logins and nowhere else.
  const auto requests = server.requests();
  for (std::size_t i = admin_requests; i < requests.size(); ++i) {
    const auto& r = requests[i];
    const std::string seen = r.method + " " + r.target + "\n" + r.body;
    for (const Secret& s : secrets) {
      const bool allowed = &s.text == &account && r.method == "POST" && r.target == "/api/v1/login";
      if (!allowed) {
        EXPECT_EQ(joined(found_in(seen, s.text)), "-") << s.what << " in " << r.method << " " << r.target;
      }
    }
    if (r.target == "/api/v1/login") {
      EXPECT_NE(joined(found_in(r.body, account)), "-") << r.body;
    }
  }

  // The memory after the lock. The decrypted contents are wiped by design, so no payload may be found whole;
  // the texts the commands release without wiping are reported.
  auto in_memory = [](const std::vector<std::string>& runs, const std::string& text) {
    std::vector<std::string> found;
    for (const Form& f : forms_of(text))
      for (const std::string& run : runs)
        if (holds(run, f.bytes)) {
          found.push_back(f.name);
          break;
        }
    return joined(found);
  };
  auto size_of = [](const std::vector<std::string>& runs) {
    std::size_t n = 0;
    for (const auto& r : runs) n += r.size();
    return n / (1024 * 1024);
  };
  if (!memory) {
    std::cout << "[ trace ] the program's memory cannot be read here\n";
  } else {
    std::cout << "[ trace ] the program's resident memory after the lock, " << size_of(*memory) << " MiB:\n";
    for (const Secret& s : secrets) std::cout << "[ trace ]   " << s.what << ": " << in_memory(*memory, s.text) << "\n";
    for (const std::string* payload : {&payload_copied, &payload_other}) {
      std::cout << "[ trace ]   decrypted content of " << (payload == &payload_copied ? "the copied" : "the other")
                << " entry: " << in_memory(*memory, *payload) << "\n";
      EXPECT_EQ(in_memory(*memory, *payload), "-") << "a decrypted item content: " << *payload;
    }
    for (const auto& [name, held] : helpers) {
      std::cout << "[ trace ] helper process " << name << ", " << size_of(held) << " MiB:\n";
      for (const Secret& s : secrets) std::cout << "[ trace ]   " << s.what << ": " << in_memory(held, s.text) << "\n";
    }
  }
  fs::remove_all(home);
}

}  // namespace
