// One whole unlock as the window's command runs it (session::unlock at the program's costs: the two files, the
// credential store, the login, the derivation, the listing of 1,000 entries and their views) against the
// reference server on loopback, beside one derivation of the wrapping key at the same costs in the same run;
// and the peak resident memory of one unlock and of one derivation, each in a fresh process of its own.
//
// The same unlock of a device enrolled at the smallest costs measures what the unlock adds beyond the
// derivation on its own, many times over: on a loaded machine that is steadier than the difference of two
// runs of several seconds each.
//
// Each is repeated 5 times unless --benchmark_repetitions says otherwise, and the repetitions of all of them
// are interleaved at random, so that a machine whose load changes during the run weighs on both sides of the
// ratio alike. The summary at the end gives medians.
//
// It stores an account password and a device secret in the Secret Service, so it runs only inside the private
// D-Bus session of testing/with-keyring.sh (./dev bench runs every benchmark there).

#include <benchmark/benchmark.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "enroll.hpp"
#include "session.hpp"
#include "unlock.hpp"
#include "yarvo_client/admin.hpp"
#include "yarvo_client/flow.hpp"
#include "yarvo_testing/reference_server.hpp"

namespace {

namespace session = yarvo_client_app::session;
namespace flow = yarvo_client::flow;
namespace vault = yarvo_core::vault;
namespace keywrap = yarvo_core::keywrap;

constexpr std::size_t kEntries = 1000;
constexpr const char* kSecret = "Ель-шишка-7-Коридор";
constexpr const char* kLogin = "employee";
constexpr const char* kAccountPassword = "account-password";
// The first argument of the bench started again as a fresh process that measures one operation.
constexpr std::string_view kOnceFlag = "--measure-once";

// A device enrolled at `params` in a temporary data folder, on a server of its own, for an employee who holds
// kEntries items of about 100 bytes each. Every device's employee has the same account password, since the
// credential store holds one.
struct Device {
  explicit Device(const session::KdfParams& costs) : params(costs) {}

  const session::KdfParams params;
  yarvo_testing::ReferenceServer server;
  std::filesystem::path dir;

  ~Device() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  // An empty text when all is set up, else what failed.
  std::string set_up() {
    char path[] = "/tmp/yarvo-unlock-bench.XXXXXX";
    if (::mkdtemp(path) == nullptr) return "no temporary folder";
    dir = std::filesystem::path(path) / "data";

    flow::Client admin(server.url());
    const vault::Identity admin_identity = vault::Identity::generate();
    if (!flow::bootstrap(admin, "Бенчмарк", "root", "root-password", admin_identity.public_key) ||
        !flow::login(admin, "root", "root-password") ||
        !flow::create_user(admin, kLogin, "employee", kAccountPassword)) {
      return "organisation set-up";
    }
    if (auto enrolled = session::enroll(dir, server.url(), kLogin, kAccountPassword, kSecret, params); !enrolled) {
      return "enrollment: " + enrolled.error();
    }
    const auto pub = flow::user_pub(admin, kLogin);
    if (!pub) return "no published key";
    for (std::size_t i = 0; i < kEntries; ++i) {
      const std::string payload = nlohmann::json{{"service", "Сервис " + std::to_string(i)},
                                                 {"login", "employee" + std::to_string(i) + "@example.org"},
                                                 {"password", yarvo_testing::random_hex(10)}}
                                      .dump();
      auto created = vault::Item::create(yarvo_core::bytes_of(payload), std::span(&*pub, 1));
      if (!created) return "item creation";
      if (server.add_item(yarvo_testing::item_record("item " + std::to_string(i), created->first)) == 0) {
        return "item storing";
      }
    }
    return {};
  }
};

Device* device = nullptr;        // at kDeviceKdf
Device* cheap_device = nullptr;  // at kCheapKdf
constexpr session::KdfParams kCheapKdf{8, 1, 1};

bool unlock_once(const std::filesystem::path& dir, const session::KdfParams& params = session::kDeviceKdf) {
  auto unlocked = session::unlock(dir, kSecret, params);
  return unlocked && unlocked->entries.size() == kEntries;
}

bool derive_once() {
  std::array<std::uint8_t, 16> salt{};
  std::array<std::uint8_t, 32> device_secret{}, s_srv{};
  randombytes_buf(salt.data(), salt.size());
  randombytes_buf(device_secret.data(), device_secret.size());
  randombytes_buf(s_srv.data(), s_srv.size());
  auto key = keywrap::wrapping_key(yarvo_core::bytes_of(kSecret), salt, device_secret, s_srv, session::kDeviceKdf);
  benchmark::DoNotOptimize(key);
  return key.has_value();
}

void BM_WrappingKey(benchmark::State& state) {
  for (auto _ : state) {
    if (!derive_once()) state.SkipWithError("wrapping_key failed");
  }
}
BENCHMARK(BM_WrappingKey)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Unlock(benchmark::State& state) {
  for (auto _ : state) {
    if (!unlock_once(device->dir)) state.SkipWithError("unlock failed");
  }
}
BENCHMARK(BM_Unlock)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_UnlockBeyondDerivation(benchmark::State& state) {
  for (auto _ : state) {
    if (!unlock_once(cheap_device->dir, kCheapKdf)) state.SkipWithError("unlock failed");
  }
}
BENCHMARK(BM_UnlockBeyondDerivation)->Unit(benchmark::kMillisecond)->Iterations(10);

// ---- one operation in a fresh process ----

// A "VmRSS:"-style field of /proc/self/status in KiB, or -1.
long status_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return std::strtol(line.c_str() + field.size(), nullptr, 10);
  }
  return -1;
}

// The fresh process: resets its resident high-water mark (/proc/self/clear_refs "5"), runs `what` once and
// prints the resident memory before it, the high-water mark after it (both KiB) and its time (ms).
int measure_once(std::string_view what, const char* dir) {
  bool reset = false;
  {
    std::ofstream clear("/proc/self/clear_refs");
    reset = static_cast<bool>(clear << "5" << std::flush);
  }
  const long before = status_kib("VmRSS:");
  const auto start = std::chrono::steady_clock::now();
  const bool ok = what == "unlock" ? unlock_once(dir) : what == "wrapping_key" && derive_once();
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  const long peak = status_kib("VmHWM:");
  std::printf("%ld %ld %.3f %d\n", before, peak, took.count(), reset ? 1 : 0);
  return ok && before > 0 && peak > 0 ? 0 : 1;
}

struct Measured {
  double before_kib = 0, peak_kib = 0, ms = 0;
  bool reset = false;
};

// Starts this program again to measure `what` once; none when the process fails.
std::optional<Measured> measure_in_fresh_process(const char* what) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string name("unlock_bench"), flag(kOnceFlag), mode(what), dir = device->dir.string();
  char* argv[] = {name.data(), flag.data(), mode.data(), dir.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  Measured m;
  int reset = 0;
  if (std::sscanf(text.c_str(), "%lf %lf %lf %d", &m.before_kib, &m.peak_kib, &m.ms, &reset) != 4) {
    return std::nullopt;
  }
  m.reset = reset == 1;
  return m;
}

// Time is that of the operation alone, measured in the fresh process (its start-up left out).
void BM_FreshProcess(benchmark::State& state, const char* what) {
  for (auto _ : state) {
    const auto m = measure_in_fresh_process(what);
    if (!m) {
      state.SkipWithError("the measuring process failed");
      break;
    }
    state.SetIterationTime(m->ms / 1000.0);
    state.counters["peak_MiB"] = m->peak_kib / 1024.0;
    state.counters["added_MiB"] = (m->peak_kib - m->before_kib) / 1024.0;
    if (!m->reset) state.SetLabel("high-water mark since process start");
  }
}
BENCHMARK_CAPTURE(BM_FreshProcess, unlock, "unlock")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_FreshProcess, wrapping_key, "wrapping_key")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// ---- the summary ----

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Prints the usual table and, at the end, the medians of the repetitions of this run and the ratio of the
// unlock to the derivation.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      Series& s = series_[r.run_name.function_name];
      s.ms.push_back(r.GetAdjustedRealTime());
      for (const auto& [name, counter] : r.counters) s.counters[name].push_back(counter.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const double derive = ms("BM_WrappingKey"), unlock = ms("BM_Unlock");
    std::printf("\nmedians of this run (unlock with %zu entries, costs %u KiB, %u passes, %u lanes):\n", kEntries,
                session::kDeviceKdf.m_cost, session::kDeviceKdf.t_cost, session::kDeviceKdf.p_cost);
    if (derive > 0 && unlock > 0) {
      std::printf("  wrapping_key %.1f ms, unlock %.1f ms, unlock / wrapping_key %.3f (goal <= 1.10)\n", derive, unlock,
                  unlock / derive);
    }
    if (const double beyond = ms("BM_UnlockBeyondDerivation"); derive > 0 && beyond > 0) {
      std::printf("  the unlock beyond its derivation %.1f ms: (wrapping_key + that) / wrapping_key %.3f\n", beyond,
                  (derive + beyond) / derive);
    }
    const double fresh_derive = ms("BM_FreshProcess/wrapping_key"), fresh_unlock = ms("BM_FreshProcess/unlock");
    if (fresh_derive > 0 && fresh_unlock > 0) {
      std::printf("  in a fresh process: wrapping_key %.1f ms, unlock %.1f ms, ratio %.3f\n", fresh_derive,
                  fresh_unlock, fresh_unlock / fresh_derive);
    }
    for (const char* what : {"unlock", "wrapping_key"}) {
      const std::string name = std::string("BM_FreshProcess/") + what;
      if (counter(name, "peak_MiB") > 0) {
        std::printf("  peak resident memory of one %s in a fresh process: %.1f MiB, %.1f MiB above its start\n", what,
                    counter(name, "peak_MiB"), counter(name, "added_MiB"));
      }
    }
  }

 private:
  struct Series {
    std::vector<double> ms;
    std::map<std::string, std::vector<double>> counters;
  };
  double ms(const std::string& name) const {
    auto it = series_.find(name);
    return it == series_.end() ? 0 : median(it->second.ms);
  }
  double counter(const std::string& name, const std::string& counter_name) const {
    auto it = series_.find(name);
    if (it == series_.end()) return 0;
    auto c = it->second.counters.find(counter_name);
    return c == it->second.counters.end() ? 0 : median(c->second);
  }
  std::map<std::string, Series> series_;
};

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("YARVO_KEYRING_SESSION") == nullptr) {
    std::fprintf(stderr, "unlock_bench writes to the Secret Service: run it under testing/with-keyring.sh\n");
    return 2;
  }
  if (sodium_init() < 0) return 1;
  if (argc == 4 && argv[1] == kOnceFlag) return measure_once(argv[2], argv[3]);

  Device the_device(session::kDeviceKdf), the_cheap_device(kCheapKdf);
  for (Device* d : {&the_device, &the_cheap_device}) {
    if (const std::string failed = d->set_up(); !failed.empty()) {
      std::fprintf(stderr, "unlock_bench: set-up failed: %s\n", failed.c_str());
      return 1;
    }
  }
  device = &the_device;
  cheap_device = &the_cheap_device;

  // Five interleaved repetitions unless the command line says otherwise (a later flag wins).
  std::vector<char*> args(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=5";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, {repetitions, interleave});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
